/*
 * Turns numeric words of the headset interface into text for people to read. The tables pair a
 * name with a mask and are private to this file; the spans expose them, and a caller passes one to
 * decodeBits with the value to explain. Bits that the table does not account for are handed back
 * as a number, so nothing set in the value is lost.
 */
#include "tools/visor_info/bit_names.h"

#include "lvr/visor.h"

#include <cstdio>

namespace LVR::VisorInfo {

namespace {

// HmdCap_Enableable and HmdCap_ServiceForwarded are masks of what a request
// may hold, not capabilities, so they are not listed.
constexpr NamedBits HmdCapabilities[] = {
    {"HmdCap_AlwaysReported", HmdCap_AlwaysReported},
    {"HmdCap_ExtendedDesktop", HmdCap_ExtendedDesktop},
    {"HmdCap_HX2ServiceOnly", HmdCap_HX2ServiceOnly},
    {"HmdCap_HX2FrameClockReset", HmdCap_HX2FrameClockReset},
    {"HmdCap_NoWaitForSync", HmdCap_NoWaitForSync},
    {"HmdCap_NoMirrorToWindow", HmdCap_NoMirrorToWindow},
};

constexpr NamedBits TrackingCapabilities[] = {
    {"TrackingCap_AlwaysOffered", TrackingCap_AlwaysOffered},
    {"TrackingCap_HX2Offered", TrackingCap_HX2Offered},
};

constexpr NamedBits DistortionCapabilities[] = {
    {"DistortionCap_AlwaysOffered", DistortionCap_AlwaysOffered},
    {"DistortionCap_HX2Offered", DistortionCap_HX2Offered},
};

constexpr NamedBits TrackingStatusBits[] = {
    {"orientation-tracked", TrackingStatus_OrientationTracked},
    {"position-tracked", TrackingStatus_PositionTracked},
    {"camera-pose-tracked", TrackingStatus_CameraPoseTracked},
    {"hmd-lost", TrackingStatus_HmdLost},
    {"position-connected", TrackingStatus_PositionConnected},
    {"hmd-connected", TrackingStatus_HmdConnected},
};

} // namespace

// The extern declarations in the header give these const objects external linkage; without them
// each would be local to this file.
const std::span<const NamedBits> HmdCapabilityNames{HmdCapabilities};
const std::span<const NamedBits> TrackingCapabilityNames{TrackingCapabilities};
const std::span<const NamedBits> DistortionCapabilityNames{DistortionCapabilities};
const std::span<const NamedBits> TrackingStatusNames{TrackingStatusBits};

// An entry matches only when its whole mask is set. With a mask of 0x6, the value 0x5 gives no
// name and leaves 0x5 unnamed, while 0x7 gives the name and leaves 0x1. Masks may overlap, but a
// zero mask would match every value.
DecodedBits decodeBits(uint32_t value, std::span<const NamedBits> table)
{
    DecodedBits decoded;
    uint32_t covered = 0;
    for (const NamedBits& entry : table) {
        if ((value & entry.mask) == entry.mask) {
            decoded.names.emplace_back(entry.name);
            covered |= entry.mask;
        }
    }
    decoded.unnamed = value & ~covered;
    return decoded;
}

const char* hmdKindName(int32_t kind)
{
    switch (kind) {
    case HmdKind_HX1: return "HmdKind_HX1";
    case HmdKind_HX2: return "HmdKind_HX2";
    case HmdKind_Other: return "HmdKind_Other";
    }
    return nullptr;
}

std::string hexText(uint32_t value, int digits)
{
    // The longest value takes 11 characters with its prefix and terminator. The digit count is a
    // minimum: at 4, the value 0x5 becomes "0x0005" and 0x12345 keeps its five digits.
    char text[16];
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

} // namespace LVR::VisorInfo
