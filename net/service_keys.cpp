/*
 * Tells whether the service answers a key, by its prefix or by a fixed table of names per row.
 */
#include "net/service_keys.h"

namespace LVR::Service {

namespace {

constexpr int32_t RowCount = 10;
constexpr std::string_view ServerPrefix = "server:";

// Each row's names; an empty entry is no name.
constexpr std::string_view ServiceKeys[RowCount][2] = {
    {"CameraSerial", "CameraUUID"},
    {"ReleaseHX2Sensors", "ReleaseLegacySensors"},
    {},
    {"CenterPupilDepth"},
    {"NeckModelVector3f"},
    {},
    {"ReleaseHX2Sensors", "ReleaseLegacySensors"},
    {},
    {"CenterPupilDepth"},
    {"NeckModelVector3f"},
};

} // namespace

bool isServiceKey(int32_t row, std::string_view key)
{
    if (key.starts_with(ServerPrefix))
        return true;
    // Bounds the index into the table; row -1 with "server:x" was already accepted above.
    if (row < 0 || row >= RowCount)
        return false;
    for (std::string_view name : ServiceKeys[row]) {
        // Unused places are empty views, which an empty key would otherwise match.
        if (!name.empty() && name == key)
            return true;
    }
    return false;
}

} // namespace LVR::Service
