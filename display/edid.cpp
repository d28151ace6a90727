#include "display/edid.h"

#include <cstring>

namespace LVR::Win32 {

namespace {

constexpr size_t BlockSize = 128;
constexpr uint8_t Header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};

// Every block's last byte makes the bytes of the block add up to 0 modulo 256.
bool checksumsHold(const uint8_t* edid, size_t size)
{
    for (size_t block = 0; block < size; block += BlockSize) {
        uint8_t sum = 0;
        for (size_t i = 0; i < BlockSize; ++i)
            sum = uint8_t(sum + edid[block + i]);
        if (sum != 0)
            return false;
    }
    return true;
}

} // namespace

bool edidHardwareId(const uint8_t* edid, size_t size, char (&out)[EdidHardwareIdSize])
{
    out[0] = '\0';
    if (!edid || size < BlockSize || size % BlockSize != 0 || std::memcmp(edid, Header, sizeof Header) != 0 ||
        !checksumsHold(edid, size))
        return false;

    // Bytes 8-9, big-endian: three 5-bit letters, 1 = 'A'. Bytes 10-11,
    // little-endian: the maker's product code.
    unsigned maker = (unsigned(edid[8]) << 8) | edid[9];
    unsigned product = unsigned(edid[10]) | (unsigned(edid[11]) << 8);
    static const char hex[] = "0123456789ABCDEF";
    char id[EdidHardwareIdSize];
    for (int i = 0; i < 3; ++i) {
        unsigned letter = (maker >> (10 - 5 * i)) & 0x1F;
        if (letter < 1 || letter > 26)
            return false;
        id[i] = char('A' + letter - 1);
    }
    for (int i = 0; i < 4; ++i)
        id[3 + i] = hex[(product >> (12 - 4 * i)) & 0xF];
    id[7] = '\0';
    std::memcpy(out, id, sizeof id);
    return true;
}

} // namespace LVR::Win32
