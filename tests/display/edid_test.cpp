#include "display/edid.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

namespace {

using namespace LVR::Win32;

// A 128-byte base block with the header, a maker code built from three
// 5-bit letter numbers and a little-endian product code.
std::array<uint8_t, 128> block(unsigned first, unsigned second, unsigned third, uint16_t product)
{
    std::array<uint8_t, 128> edid{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    unsigned maker = (first << 10) | (second << 5) | third;
    edid[8] = uint8_t(maker >> 8);
    edid[9] = uint8_t(maker);
    edid[10] = uint8_t(product);
    edid[11] = uint8_t(product >> 8);
    return edid;
}

TEST(EdidHardwareId, MakerLettersAndProductCodeInUpperCaseHex)
{
    struct Case {
        unsigned a, b, c;
        uint16_t product;
        const char* id;
    } cases[] = {
        {12, 22, 18, 0x0003, "LVR0003"}, // L V R
        {1, 1, 1, 0x0000, "AAA0000"},
        {26, 26, 26, 0xFFFF, "ZZZFFFF"},
        {4, 5, 12, 0x4062, "DEL4062"},
        {18, 20, 4, 0xAB1C, "RTDAB1C"}, // low byte first: 0x1C, 0xAB
    };
    for (const Case& c : cases) {
        std::array<uint8_t, 128> edid = block(c.a, c.b, c.c, c.product);
        char id[EdidHardwareIdSize] = "junk";
        EXPECT_TRUE(edidHardwareId(edid.data(), edid.size(), id)) << c.id;
        EXPECT_EQ(std::string(id), c.id);
    }
}

TEST(EdidHardwareId, NoIdFromShortBlocksWrongHeadersOrLettersOutsideTheAlphabet)
{
    std::array<uint8_t, 128> good = block(12, 22, 18, 3);
    std::array<uint8_t, 128> badHeader = good;
    badHeader[7] = 0xFF;
    struct Case {
        const char* what;
        std::array<uint8_t, 128> edid;
        size_t size;
    } cases[] = {
        {"127 bytes", good, 127},
        {"header", badHeader, 128},
        {"letter 0", block(0, 22, 18, 3), 128},
        {"letter 27", block(12, 27, 18, 3), 128},
        {"letter 31", block(12, 22, 31, 3), 128},
    };
    for (const Case& c : cases) {
        char id[EdidHardwareIdSize] = "junk";
        EXPECT_FALSE(edidHardwareId(c.edid.data(), c.size, id)) << c.what;
        EXPECT_EQ(std::string(id), "") << c.what;
    }
    char id[EdidHardwareIdSize];
    EXPECT_FALSE(edidHardwareId(nullptr, 128, id));
}

} // namespace
