/*
 * Packs values into a growing buffer at bit granularity, highest bit of each byte first, and reads
 * them back in the same order. Writes advance bitsUsed and reads advance readPosition, so one
 * stream can do both. Numbers pass through putOrdered and takeOrdered, which fix the byte order,
 * while strings are a 16-bit length followed by byte-aligned text. Reads must mirror the writes in
 * type, order and padding, since the stream stores no type information.
 */
#include "net/bit_stream.h"

#include "kernel/allocator.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

namespace LVR::Net {

namespace {

constexpr uint32_t InlineBits = BitStream::InlineBytes * 8;
constexpr uint32_t DoublingLimitBits = 1048576;

} // namespace

// htonl leaves a value unchanged only on a big-endian host; the answer is worked out once and
// kept.
bool isNetworkOrder()
{
    static const bool networkOrder = htonl(12345) == 12345;
    return networkOrder;
}

BitStream::BitStream() : bitsAllocated(InlineBits), data(inlineBuffer), ownsStorage(true) {}

// Wraps the caller's bytes without copying them, so they must outlive the stream. The buffer
// starts full, and reserveBits refuses to grow storage the stream does not own.
BitStream::BitStream(const uint8_t* bytes, uint32_t length)
    : bitsUsed(length * 8), bitsAllocated(length * 8), data(const_cast<uint8_t*>(bytes)), ownsStorage(false)
{
}

BitStream::~BitStream()
{
    if (ownsStorage && data != inlineBuffer)
        memFree(data);
}

// Makes room for n more bits without moving bitsUsed; on false the contents and the old buffer
// stay in place.
bool BitStream::reserveBits(uint32_t n)
{
    const uint64_t needed = uint64_t(bitsUsed) + n;
    if (needed == 0)
        return true;
    // Compares the index of the last byte needed with that of the last byte held, so spare bits in
    // a partly counted byte are used before growing.
    if (bitsAllocated != 0 && (needed - 1) / 8 <= (bitsAllocated - 1) / 8)
        return true;
    // Small buffers double and large ones grow by a fixed step: 3000 bits needed reserve 6000, or
    // 750 bytes, while 2000000 reserve 3048576. The 64-bit sum cannot wrap before the limit check.
    const uint64_t capacity = needed <= DoublingLimitBits ? needed * 2 : needed + DoublingLimitBits;
    if (!ownsStorage || capacity > UINT32_MAX)
        return false;
    const size_t byteSize = size_t((capacity + 7) / 8);
    if (data != inlineBuffer) {
        auto* grown = static_cast<uint8_t*>(memRealloc(data, byteSize));
        if (!grown)
            return false;
        data = grown;
    } else if (byteSize > InlineBytes) {
        auto* block = static_cast<uint8_t*>(memAlloc(byteSize));
        if (!block)
            return false;
        std::memcpy(block, inlineBuffer, InlineBytes);
        data = block;
    }
    bitsAllocated = std::max(bitsAllocated, uint32_t(capacity));
    return true;
}

// With rightAligned, a final partial byte holds its bits at the low end; otherwise at the high
// end. Writing 3 bits of value 5 at bit 6 shifts them to 0xA0, puts the first two in the current
// byte and spills 0x80 into the next, leaving bitsUsed at 9. Nothing is written if room cannot be
// reserved.
void BitStream::putBits(const uint8_t* bytes, uint32_t n, bool rightAligned)
{
    if (n == 0 || !reserveBits(n))
        return;
    if (bitsUsed % 8 == 0 && n % 8 == 0) {
        std::memcpy(data + bitsUsed / 8, bytes, n / 8);
        bitsUsed += n;
        return;
    }
    const uint32_t o = bitsUsed % 8;
    for (; n > 0; ++bytes) {
        uint8_t b = *bytes;
        if (n < 8)
            b = rightAligned ? uint8_t(b << (8 - n)) : uint8_t(b & (0xFF << (8 - n)));
        uint8_t* current = data + bitsUsed / 8;
        if (o == 0) {
            *current = b;
        } else {
            *current |= uint8_t(b >> o);
            // The spill assigns rather than ORs, which clears whatever the fresh byte held, so
            // later writes can OR into its unused low bits.
            if (8 - o < n)
                current[1] = uint8_t(b << (8 - o));
        }
        if (n >= 8) {
            bitsUsed += 8;
            n -= 8;
        } else {
            bitsUsed += n;
            n = 0;
        }
    }
}

void BitStream::putBytes(const uint8_t* bytes, uint32_t count)
{
    // A larger count would wrap when multiplied by 8: 536870912 bytes would become 0 bits.
    if (count > UINT32_MAX / 8)
        return;
    putBits(bytes, count * 8, true);
}

// Rounds the write position up, such as 13 to 16, and leaves it alone when already on a byte
// boundary.
void BitStream::padWriteToByte()
{
    const uint32_t padded = (bitsUsed + 7) & ~7u;
    if (padded != bitsUsed && reserveBits(padded - bitsUsed))
        bitsUsed = padded;
}

void BitStream::putAlignedBytes(const uint8_t* bytes, uint32_t count)
{
    padWriteToByte();
    putBytes(bytes, count);
}

bool BitStream::takeBits(uint8_t* destination, uint32_t n, bool rightAligned)
{
    // A read is all or nothing: if fewer than n bits remain, neither the destination nor the
    // position changes. A request for 0 bits also returns false.
    if (n == 0 || uint64_t(readPosition) + n > bitsUsed)
        return false;
    if (readPosition % 8 == 0 && n % 8 == 0) {
        std::memcpy(destination, data + readPosition / 8, n / 8);
        readPosition += n;
        return true;
    }
    // Cleared first because the loop ORs each byte together from two source bytes.
    std::memset(destination, 0, (n + 7) / 8);
    const uint32_t o = readPosition % 8;
    for (; n > 0; ++destination) {
        const uint8_t* source = data + readPosition / 8;
        *destination |= uint8_t(source[0] << o);
        // The second source byte is touched only when the bits wanted extend into it, so a read
        // ending in the last byte does not run past the data.
        if (o != 0 && 8 - o < n)
            *destination |= uint8_t(source[1] >> (8 - o));
        if (n >= 8) {
            readPosition += 8;
            n -= 8;
        } else {
            *destination = rightAligned ? uint8_t(*destination >> (8 - n)) : uint8_t(*destination & (0xFF << (8 - n)));
            readPosition += n;
            n = 0;
        }
    }
    return true;
}

void BitStream::padReadToByte()
{
    readPosition = (readPosition + 7) & ~7u;
}

// Moves up to n unread bits, consuming them from the other stream. If both positions are
// byte-aligned, 19 bits go as two copied bytes and three single bits; otherwise every bit goes
// through the loop.
void BitStream::appendBits(BitStream& other, uint32_t n)
{
    n = std::min(n, other.unreadBits());
    if (n == 0 || !reserveBits(n))
        return;
    if (other.readPosition % 8 == 0 && bitsUsed % 8 == 0) {
        const uint32_t whole = n / 8;
        std::memcpy(data + bitsUsed / 8, other.data + other.readPosition / 8, whole);
        bitsUsed += whole * 8;
        other.readPosition += whole * 8;
        n %= 8;
    }
    for (; n > 0; --n) {
        const bool bit = other.data[other.readPosition / 8] & (0x80 >> (other.readPosition % 8));
        uint8_t& target = data[bitsUsed / 8];
        // The first bit of a byte overwrites it whole, so old buffer contents cannot leak into the
        // bits that follow.
        if (bitsUsed % 8 == 0)
            target = bit ? 0x80 : 0;
        else if (bit)
            target |= uint8_t(0x80 >> (bitsUsed % 8));
        ++bitsUsed;
        ++other.readPosition;
    }
}

// Sends the most significant byte first on every host, so the 32-bit value 1 is written as 00 00
// 00 01. The size must not exceed the 8-byte scratch buffer.
void BitStream::putOrdered(const void* value, uint32_t size)
{
    uint8_t bytes[8];
    std::memcpy(bytes, value, size);
    if (!isNetworkOrder())
        std::reverse(bytes, bytes + size);
    putBits(bytes, size * 8, true);
}

bool BitStream::takeOrdered(void* value, uint32_t size)
{
    // Reading into scratch space leaves the caller's value untouched when too few bits remain.
    uint8_t bytes[8];
    if (!takeBits(bytes, size * 8, true))
        return false;
    if (!isNetworkOrder())
        std::reverse(bytes, bytes + size);
    std::memcpy(value, bytes, size);
    return true;
}

void BitStream::putUInt16(uint16_t value) { putOrdered(&value, 2); }
void BitStream::putInt32(int32_t value) { putOrdered(&value, 4); }
void BitStream::putFloat(float value) { putOrdered(&value, 4); }
void BitStream::putDouble(double value) { putOrdered(&value, 8); }
void BitStream::putUInt64(uint64_t value) { putOrdered(&value, 8); }

bool BitStream::takeUInt16(uint16_t& value) { return takeOrdered(&value, 2); }
bool BitStream::takeInt32(int32_t& value) { return takeOrdered(&value, 4); }
bool BitStream::takeFloat(float& value) { return takeOrdered(&value, 4); }
bool BitStream::takeDouble(double& value) { return takeOrdered(&value, 8); }
bool BitStream::takeUInt64(uint64_t& value) { return takeOrdered(&value, 8); }

void BitStream::putString(std::string_view text)
{
    // A longer text would announce fewer bytes than follow and corrupt every
    // value after it; it is cut to what the length field can carry.
    const auto length = uint16_t(std::min<size_t>(text.size(), 0xFFFF));
    // Starting at bit 3, the text "abc" puts its length in bits 3 to 18, pads to 24 and ends at
    // bit 48.
    putUInt16(length);
    putAlignedBytes(reinterpret_cast<const uint8_t*>(text.data()), length);
}

bool BitStream::takeString(String& text)
{
    const uint32_t start = readPosition;
    uint16_t length = 0;
    if (!takeUInt16(length)) {
        padReadToByte();
        return false;
    }
    padReadToByte();
    if (length == 0)
        return true;
    if (uint64_t(readPosition) + uint64_t(length) * 8 > bitsUsed) {
        // The announced text is not all there, so the position goes back to before the length
        // field.
        readPosition = start;
        return false;
    }
    text = String(reinterpret_cast<const char*>(data + readPosition / 8), length);
    readPosition += uint32_t(length) * 8;
    return true;
}

} // namespace LVR::Net
