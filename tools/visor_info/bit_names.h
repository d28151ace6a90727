// Names for the numbers of the HMD descriptor and the tracking snapshot: the
// headset kind, the capability words and the tracking status bits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace LVR::VisorInfo {

// One named bit, or one named group of bits that is set only as a whole.
struct NamedBits {
    const char* name;
    uint32_t mask;
};

struct DecodedBits {
    std::vector<std::string> names; // the names whose bits are all set, in table order
    uint32_t unnamed = 0;           // set bits that no listed name covers
};

DecodedBits decodeBits(uint32_t value, std::span<const NamedBits> table);

// The constant names of the public header.
extern const std::span<const NamedBits> HmdCapabilityNames;
extern const std::span<const NamedBits> TrackingCapabilityNames;
extern const std::span<const NamedBits> DistortionCapabilityNames;
// The tracking status bits, in short readable names.
extern const std::span<const NamedBits> TrackingStatusNames;

// "HmdKind_HX2" and so on; null for a kind the header does not name.
const char* hmdKindName(int32_t kind);

// "0x1289" style: upper-case hex digits, at least `digits` of them.
std::string hexText(uint32_t value, int digits = 4);

} // namespace LVR::VisorInfo
