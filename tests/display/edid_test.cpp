/*
 * Builds 128-byte EDID blocks in memory and checks which ones edidHardwareId turns into a
 * seven-character id such as LVR0003. The block helper encodes the maker and product and finishes
 * with sealBlock, so a test can damage one property and keep the others right. Refused input must
 * give false and also leave an empty string in the caller's buffer.
 */
#include "display/edid.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using namespace LVR::Win32;

// Sets the block's last byte so that its 128 bytes add up to 0 modulo 256.
template <class Bytes>
void sealBlock(Bytes& bytes, size_t start = 0)
{
    unsigned sum = 0;
    for (size_t i = start; i < start + 127; ++i)
        sum += bytes[i];
    // The subtraction gives 1 to 256; for a sum that is already a multiple of 256 the cast turns
    // 256 into 0, which is the right checksum.
    bytes[start + 127] = uint8_t(256 - sum % 256);
}

// A 128-byte base block with the header, a maker code built from three
// 5-bit letter numbers, a little-endian product code and a right checksum.
std::array<uint8_t, 128> block(unsigned first, unsigned second, unsigned third, uint16_t product)
{
    std::array<uint8_t, 128> edid{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    // First letter in the highest bits, A being 1. L, V, R are 12, 22, 18: 12288 + 704 + 18 =
    // 0x32D2, stored high byte first as 0x32, 0xD2, unlike the product code below.
    unsigned maker = (first << 10) | (second << 5) | third;
    edid[8] = uint8_t(maker >> 8);
    edid[9] = uint8_t(maker);
    edid[10] = uint8_t(product);
    edid[11] = uint8_t(product >> 8);
    edid[18] = 1; // version 1.3
    edid[19] = 3;
    // Must stay last: a byte changed after this breaks the sum.
    sealBlock(edid);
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
        // The old text shows that the call replaces the buffer's content.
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
    // Sealed again so that the header is the one thing wrong; otherwise the checksum could cause
    // the refusal.
    sealBlock(badHeader);
    struct Case {
        const char* what;
        std::array<uint8_t, 128> edid;
        // The size passed to the call, not the array's: the 127-byte case hands over a good block
        // and merely claims less.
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

// A monitor's EDID whose bytes were damaged on the way must not name a
// monitor: the checksum of every 128-byte block is checked.
TEST(EdidHardwareId, EveryBlockMustAddUpToZero)
{
    const std::array<uint8_t, 128> good = block(12, 22, 18, 3);
    auto withExtension = [&](bool extensionSealed) {
        std::vector<uint8_t> bytes(good.begin(), good.end());
        bytes.resize(256, 0);
        bytes[126] = 1; // one extension block follows
        // The extension count in byte 126 is part of the sum, so the base block is sealed again
        // after it is set.
        sealBlock(bytes);
        bytes[128] = 0x02; // a CEA extension
        bytes[129] = 0x03;
        sealBlock(bytes, 128);
        // Flipped after sealing, so the second block's sum is off by 16 while the base block stays
        // right.
        if (!extensionSealed)
            bytes[200] ^= 0x10;
        return bytes;
    };
    // Leaves the checksum as it was on purpose. Product byte 3 changed to 4 makes the sum 1, and
    // the call must refuse rather than answer LVR0004.
    auto changed = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> bytes(good.begin(), good.end());
        bytes[at] = value;
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> edid;
        // May be less than the vector's length: 200 of 256 bytes is one whole block and 72 bytes
        // of the next.
        size_t size;
        bool accepted;
    } cases[] = {
        {"good base block", {good.begin(), good.end()}, 128, true},
        {"checksum byte off by one", changed(127, uint8_t(good[127] + 1)), 128, false},
        {"damaged product code", changed(10, 0x04), 128, false},
        {"short: 127 bytes", {good.begin(), good.end()}, 127, false},
        {"short: 8 bytes", {good.begin(), good.end()}, 8, false},
        {"good base and extension block", withExtension(true), 256, true},
        {"damaged extension block", withExtension(false), 256, false},
        {"base block and a partial block", withExtension(true), 200, false},
    };
    for (const Case& c : cases) {
        char id[EdidHardwareIdSize] = "junk";
        EXPECT_EQ(edidHardwareId(c.edid.data(), c.size, id), c.accepted) << c.what;
        EXPECT_EQ(std::string(id), c.accepted ? "LVR0003" : "") << c.what;
    }
}

} // namespace
