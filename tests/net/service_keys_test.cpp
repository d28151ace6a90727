/*
 * Holds isServiceKey to one table of row, key and expected answer. A listed name counts just on
 * its own rows, while a key that starts with "server:" counts on whichever row is tried, -1 and 12
 * included.
 */
#include "net/service_keys.h"

#include <gtest/gtest.h>

namespace LVR::Test {
namespace {

using LVR::Service::isServiceKey;

TEST(ServiceKeysTest, RowsListExactNamesAndTheServerPrefixAlwaysCounts)
{
    // The refused entries sit close to accepted ones: "NeckModelVector3f" counts on rows 4 and 9
    // but not on 3, and other letter case, a trailing space or a shortened name also fail.
    const struct {
        int32_t row;
        const char* key;
        bool service;
    } cases[] = {
        {0, "CameraSerial", true},
        {0, "CameraUUID", true},
        {1, "ReleaseHX2Sensors", true},
        {1, "ReleaseLegacySensors", true},
        {3, "CenterPupilDepth", true},
        {4, "NeckModelVector3f", true},
        {6, "ReleaseLegacySensors", true},
        {8, "CenterPupilDepth", true},
        {9, "NeckModelVector3f", true},
        {2, "server:anything", true},
        {2, "server:", true},
        {12, "server:EyeHeight", true},
        {-1, "server:EyeHeight", true},
        {2, "CenterPupilDepth", false},
        {2, "", false},
        {5, "", false},
        {3, "NeckModelVector3f", false},
        {3, "centerpupildepth", false},
        {3, "CenterPupilDepth ", false},
        {3, "CenterPupil", false},
        {0, "Server:CameraUUID", false},
        {12, "CameraSerial", false},
        {10, "CameraSerial", false},
        {-1, "CameraSerial", false},
        {7, "ReleaseHX2Sensors", false},
        {3, "serve:CenterPupilDepth", false},
    };
    // The key is printed in quotes so that an empty key or a trailing space shows in a failure.
    for (const auto& c : cases)
        EXPECT_EQ(isServiceKey(c.row, c.key), c.service) << "row " << c.row << " key \"" << c.key << "\"";
}

} // namespace
} // namespace LVR::Test
