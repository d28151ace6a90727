// Test support: the 35 wire fields of a hardware description (and the display
// shim's fifth value, which does not travel) as named texts, so two
// descriptions compare field by field with exact floats.
#pragma once

#include "stereo/optics_layout.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace LVR::Test {

using NamedFields = std::vector<std::pair<std::string, std::string>>;

// Hexadecimal notation writes out the binary value without decimal rounding, so two floats that
// differ only in their last bit give different texts. It also tells -0 from 0, which == would
// treat as equal.
inline std::string exact(float value)
{
    char text[48];
    std::snprintf(text, sizeof text, "%a", double(value));
    return text;
}

// The order is fixed, so two lists can be compared entry by entry and a mismatch carries the
// field's name. Texts are copied out of the description, so the list stays valid after info is
// gone. A new field needs an entry here and a distinct value in distinctInfo, or its loss goes
// unnoticed.
inline NamedFields fieldsOf(const HmdHardwareInfo& info)
{
    // Widening to 64 bits lets one helper print signed and unsigned fields alike, keeping the sign
    // of a negative desktop position.
    auto n = [](int64_t value) { return std::to_string(value); };
    return {
        {"productName", std::string(info.productName.view())},
        {"manufacturer", std::string(info.manufacturer.view())},
        {"version", n(info.version)},
        {"hardwareType", n(info.hardwareType)},
        {"resolution.width", n(info.resolution.width)},
        {"resolution.height", n(info.resolution.height)},
        {"displayShimSettings[0]", n(info.displayShimSettings[0])},
        {"displayShimSettings[1]", n(info.displayShimSettings[1])},
        {"displayShimSettings[2]", n(info.displayShimSettings[2])},
        {"displayShimSettings[3]", n(info.displayShimSettings[3])},
        {"screenSize.x", exact(info.screenSize.x)},
        {"screenSize.y", exact(info.screenSize.y)},
        {"screenGap", exact(info.screenGap)},
        {"lensHeightFromTop", exact(info.lensHeightFromTop)},
        {"lensSeparation", exact(info.lensSeparation)},
        {"desktopPosition.x", n(info.desktopPosition.x)},
        {"desktopPosition.y", n(info.desktopPosition.y)},
        {"shutter.kind", n(info.shutter.kind)},
        {"shutter.vsyncToNextVsync", exact(info.shutter.vsyncToNextVsync)},
        {"shutter.firstLineDelay", exact(info.shutter.firstLineDelay)},
        {"shutter.scanDuration", exact(info.shutter.scanDuration)},
        {"shutter.settleTime", exact(info.shutter.settleTime)},
        {"shutter.pixelPersistence", exact(info.shutter.pixelPersistence)},
        {"displayDeviceName", std::string(info.displayDeviceName.view())},
        {"displayId", n(info.displayId)},
        {"serialNumber", std::string(info.serialNumber.view())},
        {"extendedDesktop", info.extendedDesktop ? "true" : "false"},
        {"vendorId", n(info.vendorId)},
        {"productId", n(info.productId)},
        {"cameraFrustumFarZ", exact(info.cameraFrustumFarZ)},
        {"cameraFrustumHFov", exact(info.cameraFrustumHFov)},
        {"cameraFrustumNearZ", exact(info.cameraFrustumNearZ)},
        {"cameraFrustumVFov", exact(info.cameraFrustumVFov)},
        {"firmwareMajor", n(info.firmwareMajor)},
        {"firmwareMinor", n(info.firmwareMinor)},
        {"displayShimSettings[4] (not on the wire)", n(info.displayShimSettings[4])},
    };
}

// A description in which every field differs from its default and from the
// fields around it, so a field read into the wrong place shows.
inline HmdHardwareInfo distinctInfo()
{
    HmdHardwareInfo info;
    info.productName = "Lentis Visor HX2";
    info.manufacturer = "Lentis";
    info.version = 2;
    info.hardwareType = 11;
    info.resolution = {1920, 1080};
    // Consecutive but different values: a read that slips by one element turns 21, 22, 23, 24 into
    // another sequence.
    info.displayShimSettings[0] = 21;
    info.displayShimSettings[1] = 22;
    info.displayShimSettings[2] = 23;
    info.displayShimSettings[3] = 24;
    // fieldsOf lists this value as well, so whole lists match only if the other description also
    // holds 0 here.
    info.displayShimSettings[4] = 0; // stays the receiver's own
    info.screenSize = {0.12576f, 0.07074f};
    info.screenGap = 0.0005f;
    info.lensHeightFromTop = 0.0354f;
    info.lensSeparation = 0.0635f;
    // The negative x shows whether the sign survives the trip.
    info.desktopPosition = {-1920, 300};
    info.shutter.kind = ShutterKind_RollingRightToLeft;
    // 1/75 has no exact binary form, so the comparison depends on every bit of the float being
    // carried over.
    info.shutter.vsyncToNextVsync = 1.0f / 75.0f;
    info.shutter.firstLineDelay = 0.0002f;
    info.shutter.scanDuration = 0.0131f;
    info.shutter.settleTime = 0.0001f;
    info.shutter.pixelPersistence = 0.0019f;
    info.displayDeviceName = ":0.HDMI-1";
    info.displayId = 77;
    info.serialNumber = "HX2-000123";
    info.extendedDesktop = true;
    // The two bytes differ, so swapped byte order shows: 0x4C56 is listed as 19542, but 0x564C
    // would be 22092.
    info.vendorId = 0x4C56;
    info.productId = 0x0021;
    info.cameraFrustumFarZ = 2.5f;
    info.cameraFrustumHFov = 1.292f;
    info.cameraFrustumNearZ = 0.4f;
    info.cameraFrustumVFov = 0.942f;
    // Major repeats the 2 used for version, which is harmless because the two are far apart in the
    // list; its neighbours hold other values.
    info.firmwareMajor = 2;
    info.firmwareMinor = 12;
    return info;
}

} // namespace LVR::Test
