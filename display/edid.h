// The hardware id of a monitor from its EDID: the maker's three letters and
// the product code as four upper-case hex digits ("LVR0003").
#pragma once

#include <cstddef>
#include <cstdint>

namespace LVR::Win32 {

// Room for a hardware id and its terminating NUL.
constexpr size_t EdidHardwareIdSize = 8;

// Writes the hardware id of the EDID block into `out` and returns true.
// `size` covers whole 128-byte blocks: the base block and any extension
// blocks. False, with `out` empty, when there is no whole block or a partial
// one, a block's bytes do not add up to 0 modulo 256 (its checksum), the base
// block lacks the EDID header or it names a maker letter outside A to Z.
bool edidHardwareId(const uint8_t* edid, size_t size, char (&out)[EdidHardwareIdSize]);

} // namespace LVR::Win32
