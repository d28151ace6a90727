// A growable buffer addressed in bits: values are packed at the current bit
// position, most significant bit first, multi-byte numbers big-endian.
#pragma once

#include "kernel/string.h"

#include <cstdint>
#include <string_view>

namespace LVR::Net {

// True on big-endian hosts; typed values are reversed when it is false.
bool isNetworkOrder();

class BitStream {
public:
    static constexpr uint32_t InlineBytes = 256;

    // An empty writer over the inline buffer.
    BitStream();
    // A reader over bytes owned elsewhere (not copied, never written or freed).
    BitStream(const uint8_t* bytes, uint32_t length);
    ~BitStream();
    BitStream(const BitStream&) = delete;
    BitStream& operator=(const BitStream&) = delete;

    // Makes room for n more bits; false (nothing changed) when the stream
    // cannot grow that far.
    bool reserveBits(uint32_t n);
    void putBits(const uint8_t* bytes, uint32_t n, bool rightAligned);
    void putBytes(const uint8_t* bytes, uint32_t count);
    void padWriteToByte();
    void putAlignedBytes(const uint8_t* bytes, uint32_t count);
    // Reads n bits; false (nothing moved) when n is 0 or fewer remain.
    bool takeBits(uint8_t* destination, uint32_t n, bool rightAligned);
    void padReadToByte();
    void skipBytes(uint32_t count) { readPosition += count * 8; }
    // Copies up to n unread bits of `other` onto this stream; both advance.
    void appendBits(BitStream& other, uint32_t n);
    void appendStream(BitStream& other) { appendBits(other, other.unreadBits()); }
    void clear() { bitsUsed = readPosition = 0; }
    void rewind() { readPosition = 0; }

    uint32_t byteLength() const { return (bitsUsed + 7) / 8; }
    uint32_t bitLength() const { return bitsUsed; }
    uint32_t readBitPosition() const { return readPosition; }
    uint32_t unreadBits() const { return readPosition < bitsUsed ? bitsUsed - readPosition : 0; }
    const uint8_t* bytes() const { return data; }
    bool isOnHeap() const { return data != inlineBuffer; }

    void putByte(uint8_t value) { putBits(&value, 8, true); }
    void putUInt16(uint16_t value);
    void putInt32(int32_t value);
    void putFloat(float value);
    void putDouble(double value);
    void putUInt64(uint64_t value);
    // A 16-bit length, padding to a byte boundary, then the bytes; a text
    // longer than 65535 bytes is cut to 65535.
    void putString(std::string_view text);

    bool takeByte(uint8_t& value) { return takeBits(&value, 8, true); }
    bool takeUInt16(uint16_t& value);
    bool takeInt32(int32_t& value);
    bool takeFloat(float& value);
    bool takeDouble(double& value);
    bool takeUInt64(uint64_t& value);
    // A zero length keeps `text` as it was. Fails, leaving the read position
    // where it was, when fewer bytes remain than the length announces.
    bool takeString(String& text);

private:
    void putOrdered(const void* value, uint32_t size);
    bool takeOrdered(void* value, uint32_t size);

    uint32_t bitsUsed = 0;
    uint32_t bitsAllocated;
    uint32_t readPosition = 0;
    uint8_t* data;
    bool ownsStorage;
    uint8_t inlineBuffer[InlineBytes];
};

} // namespace LVR::Net
