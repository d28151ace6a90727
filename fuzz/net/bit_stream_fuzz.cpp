// Typed reads over arbitrary bytes: a failed read never moves the read
// position (a string whose length cannot be read pads it to a byte); every
// value that was read, written back into a new stream and appended at any bit
// offset, reads back the same.
#include "fuzz_runtime.h"
#include "net/bit_stream.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using LVR::String;
using LVR::Net::BitStream;

namespace {

enum Op : uint8_t { Byte, UInt16, Int32, Float, Double, UInt64, Text, Bits, Pad, OpCount };

struct Value {
    Op op;
    uint8_t bytes[8] = {};
    uint32_t bits = 0;
    bool rightAligned = true;
    String text;
};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Reads one value of the op's kind; false when the read failed.
bool readValue(BitStream& in, Value& v)
{
    switch (v.op) {
    case Byte: return in.takeByte(v.bytes[0]);
    case UInt16: {
        uint16_t x;
        if (!in.takeUInt16(x))
            return false;
        std::memcpy(v.bytes, &x, sizeof x);
        return true;
    }
    case Int32: {
        int32_t x;
        if (!in.takeInt32(x))
            return false;
        std::memcpy(v.bytes, &x, sizeof x);
        return true;
    }
    case Float: {
        float x;
        if (!in.takeFloat(x))
            return false;
        std::memcpy(v.bytes, &x, sizeof x);
        return true;
    }
    case Double: {
        double x;
        if (!in.takeDouble(x))
            return false;
        std::memcpy(v.bytes, &x, sizeof x);
        return true;
    }
    case UInt64: {
        uint64_t x;
        if (!in.takeUInt64(x))
            return false;
        std::memcpy(v.bytes, &x, sizeof x);
        return true;
    }
    case Text: return in.takeString(v.text);
    case Bits: return in.takeBits(v.bytes, v.bits, v.rightAligned);
    default: in.padReadToByte(); return true;
    }
}

void writeValue(BitStream& out, const Value& v)
{
    switch (v.op) {
    case Byte: out.putByte(v.bytes[0]); break;
    case UInt16: {
        uint16_t x;
        std::memcpy(&x, v.bytes, sizeof x);
        out.putUInt16(x);
        break;
    }
    case Int32: {
        int32_t x;
        std::memcpy(&x, v.bytes, sizeof x);
        out.putInt32(x);
        break;
    }
    case Float: {
        float x;
        std::memcpy(&x, v.bytes, sizeof x);
        out.putFloat(x);
        break;
    }
    case Double: {
        double x;
        std::memcpy(&x, v.bytes, sizeof x);
        out.putDouble(x);
        break;
    }
    case UInt64: {
        uint64_t x;
        std::memcpy(&x, v.bytes, sizeof x);
        out.putUInt64(x);
        break;
    }
    case Text: out.putString(v.text.view()); break;
    case Bits: out.putBits(v.bytes, v.bits, v.rightAligned); break;
    default: out.padWriteToByte(); break;
    }
}

bool sameValue(const Value& a, const Value& b)
{
    if (a.op == Text)
        return a.text == b.text;
    return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LVR::Fuzz::ensureRuntime();
    if (size < 2)
        return 0;
    const size_t opCount = std::min<size_t>(data[0] % 48, size - 2);
    const uint8_t lead = data[1] % 8;
    const uint8_t* ops = data + 2;
    const uint8_t* bytes = ops + opCount;
    const uint32_t length = uint32_t(size - 2 - opCount);

    // Reads over the fuzzer's bytes.
    BitStream in(bytes, length);
    std::vector<Value> values;
    for (size_t i = 0; i < opCount; ++i) {
        Value v;
        v.op = Op(ops[i] % OpCount);
        v.bits = (ops[i] >> 4) + 1u;
        v.rightAligned = ops[i] & 0x08;
        const uint32_t before = in.readBitPosition();
        const bool ok = readValue(in, v);
        check(in.readBitPosition() <= in.bitLength());
        if (ok)
            values.push_back(v);
        else if (v.op == Text) // an unreadable length pads to a byte, a short text moves nothing
            check(in.readBitPosition() == before || in.readBitPosition() == ((before + 7) & ~7u));
        else
            check(in.readBitPosition() == before);
    }

    // Written back after `lead` bits, appended to another stream at another
    // offset, and read again.
    BitStream out;
    const uint8_t ones = 0xFF;
    if (lead)
        out.putBits(&ones, lead, true);
    for (const Value& v : values)
        writeValue(out, v);
    check(out.byteLength() == (out.bitLength() + 7) / 8);

    BitStream joined;
    const uint8_t shift = (lead * 5) % 8;
    if (shift)
        joined.putBits(&ones, shift, true);
    joined.appendStream(out);
    check(joined.bitLength() == out.bitLength() + shift);

    // The appended copy starts `shift` bits in, so the padding of strings and
    // pads falls elsewhere: read each back from the original and compare the
    // copy bit for bit.
    BitStream back(out.bytes(), out.byteLength());
    uint8_t skipped;
    if (lead)
        check(back.takeBits(&skipped, lead, true));
    for (const Value& v : values) {
        Value again;
        again.op = v.op;
        again.bits = v.bits;
        again.rightAligned = v.rightAligned;
        check(readValue(back, again));
        check(sameValue(v, again));
    }
    check(back.readBitPosition() == out.bitLength());

    BitStream copy(joined.bytes(), joined.byteLength());
    BitStream original(out.bytes(), out.byteLength());
    if (shift)
        check(copy.takeBits(&skipped, shift, true));
    for (uint32_t i = 0; i < out.bitLength(); ++i) {
        uint8_t a = 0, b = 0;
        check(copy.takeBits(&a, 1, true) && original.takeBits(&b, 1, true) && a == b);
    }
    return 0;
}
