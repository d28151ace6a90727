/*
 * Checks a bit-level stream by writing values and comparing either its raw bytes or what a second
 * stream reads back from them. The wire holds no type marks, so take calls must follow the order
 * and widths of the put calls. Leading bits push values off byte boundaries, where shifting and
 * padding mistakes show. Other cases fix what happens to the read position and the output variable
 * when a read fails, and how growth, clearing and appending treat the bits already there.
 */
#include "net/bit_stream.h"
#include "net_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace LVR::Test {
namespace {

using Net::BitStream;

// Whole bytes only: a partly filled last byte is included with its padding, so 11 written bits
// compare as two bytes.
Bytes contents(const BitStream& s) { return Bytes(s.bytes(), s.bytes() + s.byteLength()); }

using BitStreamTest = RuntimeTest;

TEST_F(BitStreamTest, TypedValuesAreBigEndianOnTheWire)
{
    struct Case {
        const char* what;
        std::function<void(BitStream&)> write;
        Bytes expected;
    };
    const Case cases[] = {
        {"uint16", [](BitStream& s) { s.putUInt16(0x1234); }, bytesOf({0x12, 0x34})},
        {"int32", [](BitStream& s) { s.putInt32(-2); }, bytesOf({0xFF, 0xFF, 0xFF, 0xFE})},
        {"float", [](BitStream& s) { s.putFloat(1.0f); }, bytesOf({0x3F, 0x80, 0, 0})},
        {"double", [](BitStream& s) { s.putDouble(-2.5); }, bytesOf({0xC0, 0x04, 0, 0, 0, 0, 0, 0})},
        {"uint64", [](BitStream& s) { s.putUInt64(0x0102030405060708ull); }, bytesOf({1, 2, 3, 4, 5, 6, 7, 8})},
        {"3 bits then a byte",
         [](BitStream& s) {
             // With true, the low bits of the source byte are taken, highest first: 0x05 gives
             // 101. The byte's eight ones follow at once, making 10111111 111 and five padding
             // zeros, or BF E0.
             const uint8_t three = 0x05;
             s.putBits(&three, 3, true);
             s.putByte(0xFF);
         },
         bytesOf({0xBF, 0xE0})},
        {"string", [](BitStream& s) { s.putString("LentisVR_Hello"); },
         bytesOf({0x00, 0x0E}) + textBytes("LentisVR_Hello")},
        {"3 bits then a string",
         [](BitStream& s) {
             // The 16-bit length is not aligned, but the text is. After 111 the length 2 fills E0
             // 00 and leaves 010, which is padded to 0x40 so that 'a' starts on a byte boundary.
             const uint8_t three = 0x07;
             s.putBits(&three, 3, true);
             s.putString("ab");
         },
         bytesOf({0xE0, 0x00, 0x40, 'a', 'b'})},
    };
    for (const Case& c : cases) {
        BitStream s;
        c.write(s);
        EXPECT_EQ(contents(s), c.expected) << c.what;
    }
    BitStream s;
    const uint8_t three = 0x05;
    s.putBits(&three, 3, true);
    s.putByte(0xFF);
    // The byte comparison cannot tell 11 bits from 16, so the exact length is checked separately.
    EXPECT_EQ(s.bitLength(), 11u);
}

TEST_F(BitStreamTest, ValuesReadBackAtEveryBitOffset)
{
    // Offsets 0 to 7 are all the possible positions within a byte; 8 would repeat 0.
    for (uint32_t offset = 0; offset < 8; ++offset) {
        BitStream w;
        const uint8_t lead = 0xFF;
        if (offset)
            w.putBits(&lead, offset, true);
        w.putByte(0xA5);
        w.putUInt16(0xBEEF);
        w.putInt32(-123456789);
        w.putFloat(-0.375f);
        w.putDouble(3.141592653589793);
        w.putString("name");
        const uint8_t tail = 0x03;
        w.putBits(&tail, 2, true);

        BitStream r(w.bytes(), w.byteLength());
        uint8_t skipped[1];
        if (offset) {
            ASSERT_TRUE(r.takeBits(skipped, offset, true));
        }
        uint8_t b = 0;
        uint16_t u = 0;
        int32_t i = 0;
        float f = 0;
        double d = 0;
        String text;
        uint8_t t = 0;
        ASSERT_TRUE(r.takeByte(b) && r.takeUInt16(u) && r.takeInt32(i) && r.takeFloat(f) && r.takeDouble(d) &&
                    r.takeString(text) && r.takeBits(&t, 2, true))
            << "offset " << offset;
        EXPECT_EQ(b, 0xA5);
        EXPECT_EQ(u, 0xBEEF);
        EXPECT_EQ(i, -123456789);
        EXPECT_EQ(f, -0.375f);
        EXPECT_EQ(d, 3.141592653589793);
        EXPECT_EQ(text, "name");
        EXPECT_EQ(t, 3);
        // Equal positions prove that the reader skips the same padding before the text as the
        // writer added. At offset 3 the length ends at bit 171, the text runs from 176 to 208, and
        // the two tail bits end at 210.
        EXPECT_EQ(r.readBitPosition(), w.bitLength()) << "offset " << offset;
    }
}

TEST_F(BitStreamTest, StringReadsTheNameAndStopsAfterIt)
{
    const Bytes wire = bytesOf({0x00, 0x0E}) + textBytes("LentisVR_Hello");
    BitStream r(wire.data(), uint32_t(wire.size()));
    String text;
    ASSERT_TRUE(r.takeString(text));
    EXPECT_EQ(text, "LentisVR_Hello");
    // 16 length bits plus 14 characters of 8 bits.
    EXPECT_EQ(r.readBitPosition(), 128u);
}

TEST_F(BitStreamTest, ZeroLengthStringKeepsThePreviousText)
{
    const Bytes wire = bytesOf({0, 0, 0x41});
    BitStream r(wire.data(), uint32_t(wire.size()));
    String text("before");
    EXPECT_TRUE(r.takeString(text));
    EXPECT_EQ(text, "before");
    // Only the length is consumed; the 0x41 behind it stays unread. Success therefore does not
    // mean that the text was replaced.
    EXPECT_EQ(r.readBitPosition(), 16u);
}

TEST_F(BitStreamTest, ReadsPastTheEndFailAndLeaveThePositionAlone)
{
    // 31 bits after one leading bit: a 32-bit read must fail.
    const Bytes four = bytesOf({1, 2, 3, 4});
    BitStream r(four.data(), 4);
    uint8_t bit;
    ASSERT_TRUE(r.takeBits(&bit, 1, true));
    int32_t value = 7;
    EXPECT_FALSE(r.takeInt32(value));
    EXPECT_EQ(value, 7);
    EXPECT_EQ(r.readBitPosition(), 1u);
    // Asking for zero bits counts as a failure, which is why the other tests skip the call when
    // their offset is 0.
    EXPECT_FALSE(r.takeBits(&bit, 0, true));

    // A string whose length announces more bytes than remain fails whole.
    const Bytes shortString = bytesOf({0x00, 0x05, 'a', 'b'});
    BitStream s(shortString.data(), uint32_t(shortString.size()));
    String text("kept");
    EXPECT_FALSE(s.takeString(text));
    EXPECT_EQ(text, "kept");
    // The length itself was readable, yet the position returns to 0, not 16.
    EXPECT_EQ(s.readBitPosition(), 0u);

    // A length that cannot be read pads the read position to a byte.
    const Bytes one = bytesOf({0x80});
    BitStream t(one.data(), 1);
    ASSERT_TRUE(t.takeBits(&bit, 1, true));
    EXPECT_FALSE(t.takeString(text));
    // Unlike the case above, this failure moves the position: from bit 1 to 8, the end of the only
    // byte.
    EXPECT_EQ(t.readBitPosition(), 8u);
}

TEST_F(BitStreamTest, GrowsOntoTheHeapKeepingItsContents)
{
    BitStream s;
    for (int i = 0; i < 256; ++i)
        s.putByte(uint8_t(i));
    EXPECT_FALSE(s.isOnHeap()) << "256 bytes fit the inline buffer";
    s.putByte(0xAA);
    ASSERT_TRUE(s.isOnHeap());
    // Past the doubling limit (128 KiB) growth goes on in steps.
    for (int i = 0; i < 300000; ++i)
        s.putByte(uint8_t(i * 7));
    const Bytes all = contents(s);
    // 300257 bytes in all, well past 131072, so both ways of growing have had to carry the earlier
    // bytes along.
    ASSERT_EQ(all.size(), 256u + 1 + 300000);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(all[i], uint8_t(i));
    EXPECT_EQ(all[256], 0xAA);
    for (int i = 0; i < 300000; ++i)
        ASSERT_EQ(all[257 + i], uint8_t(i * 7)) << i;
}

TEST_F(BitStreamTest, AppendCopiesUnreadBitsAtAnyAlignment)
{
    BitStream source;
    source.putUInt16(0xF0F1);
    source.putByte(0x5A);
    uint8_t bits;
    for (uint32_t skip : {0u, 3u}) {
        for (uint32_t lead : {0u, 5u}) {
            source.rewind();
            if (skip)
                source.takeBits(&bits, skip, true);
            BitStream target;
            const uint8_t ones = 0x1F;
            if (lead)
                target.putBits(&ones, lead, true);
            // Copying starts at the source's read position and advances it. With skip 3 and lead
            // 5, source bits 3 to 15 (1000011110001) land behind five ones, so the target starts
            // FC 3C and ends in the bits 01.
            target.appendBits(source, 13);
            EXPECT_EQ(target.bitLength(), lead + 13);
            EXPECT_EQ(source.readBitPosition(), skip + 13);

            // Compare bit by bit with the source's bits.
            BitStream check(target.bytes(), target.byteLength());
            BitStream original(source.bytes(), source.byteLength());
            if (lead)
                check.takeBits(&bits, lead, true);
            if (skip)
                original.takeBits(&bits, skip, true);
            for (int i = 0; i < 13; ++i) {
                uint8_t a = 0, b = 0;
                ASSERT_TRUE(check.takeBits(&a, 1, true));
                ASSERT_TRUE(original.takeBits(&b, 1, true));
                ASSERT_EQ(a, b) << "skip " << skip << " lead " << lead << " bit " << i;
            }
        }
    }
    // Asking for more than is unread copies only what there is.
    source.rewind();
    BitStream target;
    target.appendBits(source, 1000);
    // The source holds a 16-bit value and one byte, 24 bits, all unread again after the rewind.
    EXPECT_EQ(target.bitLength(), 24u);
}

TEST_F(BitStreamTest, ClearKeepsStorageAndWritesCleanBits)
{
    BitStream s;
    s.putUInt16(0xFFFF);
    s.clear();
    const uint8_t one = 1;
    s.putBits(&one, 1, true);
    s.putBits(&one, 1, true);
    // Two single ones give 11000000. Ones left over from the earlier 0xFFFF would show up in the
    // low six bits.
    EXPECT_EQ(contents(s), bytesOf({0xC0}));
}

TEST_F(BitStreamTest, OverlongStringIsCutToWhatTheLengthCarries)
{
    const std::string text(70000, 'x');
    BitStream w;
    w.putString(text);
    w.putByte(0x42);
    BitStream r(w.bytes(), w.byteLength());
    String back;
    uint8_t after = 0;
    ASSERT_TRUE(r.takeString(back));
    // 65535 is the largest 16-bit length. A length that merely wrapped would announce 70000 -
    // 65536 = 4464 characters, and the next read would then land inside the text.
    EXPECT_EQ(back.size(), 65535u);
    ASSERT_TRUE(r.takeByte(after));
    EXPECT_EQ(after, 0x42) << "the value after the text must still read back";
}

} // namespace
} // namespace LVR::Test
