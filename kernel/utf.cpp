/*
 * Converts between UTF-8 and 16-bit text one character at a time. Both the measuring and the
 * writing of UTF-16 go through decodeUtf8Char, so their counts agree even on malformed input. In
 * the other direction each unit is encoded separately, and utf8LengthOf uses the same size
 * thresholds as encodeUtf8Char. The NUL-terminated overloads measure their input and pass it to
 * the counted ones.
 */
#include "kernel/utf.h"

#include <cstdint>

namespace LVR {

namespace {

constexpr char16_t Replacement = 0xFFFD;

} // namespace

// The lead byte gives the number of continuation bytes, its own payload bits and the smallest
// value that needs that length. Each continuation byte then adds six bits: E2 82 AC starts at
// 0x02, becomes 0x82, then 0x20AC. The first byte is read without a check against end.
char16_t decodeUtf8Char(const char** cursor, const char* end)
{
    const auto* p = reinterpret_cast<const unsigned char*>(*cursor);
    const auto* stop = reinterpret_cast<const unsigned char*>(end);
    const unsigned lead = *p++;

    int following;
    uint32_t value;
    uint32_t minimum;
    if (lead < 0x80) {
        *cursor = reinterpret_cast<const char*>(p);
        return static_cast<char16_t>(lead);
    } else if ((lead & 0xE0) == 0xC0) {
        following = 1;
        value = lead & 0x1F;
        minimum = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        following = 2;
        value = lead & 0x0F;
        minimum = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        following = 3;
        value = lead & 0x07;
        minimum = 0x10000;
    } else if ((lead & 0xFC) == 0xF8) {
        following = 4;
        value = lead & 0x03;
        minimum = 0x200000;
    } else if ((lead & 0xFE) == 0xFC) {
        following = 5;
        value = lead & 0x01;
        minimum = 0x4000000;
    } else {
        // A continuation byte or 0xFE / 0xFF where a lead byte belongs.
        *cursor = reinterpret_cast<const char*>(p);
        return Replacement;
    }

    for (int i = 0; i < following; ++i) {
        if (p >= stop || (*p & 0xC0) != 0x80) {
            // Missing continuation: the byte that broke the sequence starts
            // the next character.
            *cursor = reinterpret_cast<const char*>(p);
            return Replacement;
        }
        value = (value << 6) | (*p++ & 0x3F);
    }
    *cursor = reinterpret_cast<const char*>(p);
    // The whole sequence is consumed even when its value is refused. C0 80 gives 0, below the
    // minimum of 0x80, and F0 9F 98 80 gives 0x1F600, too large for one unit; each becomes a
    // single U+FFFD.
    if (value < minimum || value >= 0xFFFF)
        return Replacement;
    return static_cast<char16_t>(value);
}

size_t utf16LengthOf(const char* utf8, size_t bytes)
{
    const char* end = utf8 + bytes;
    size_t units = 0;
    // Each call consumes at least one byte, so the loop ends and units never exceeds bytes.
    while (utf8 < end) {
        decodeUtf8Char(&utf8, end);
        ++units;
    }
    return units;
}

size_t decodeUtf8(char16_t* out, const char* utf8, size_t bytes)
{
    const char* end = utf8 + bytes;
    size_t units = 0;
    while (utf8 < end)
        out[units++] = decodeUtf8Char(&utf8, end);
    out[units] = 0;
    return units;
}

size_t decodeUtf8(char16_t* out, const char* utf8)
{
    size_t bytes = 0;
    while (utf8[bytes])
        ++bytes;
    return decodeUtf8(out, utf8, bytes);
}

size_t utf8LengthOf(const char16_t* utf16, size_t units)
{
    size_t bytes = 0;
    for (size_t i = 0; i < units; ++i)
        bytes += utf16[i] < 0x80 ? 1 : utf16[i] < 0x800 ? 2 : 3;
    return bytes;
}

// The caller provides the room, up to 4 bytes. 0x20AC takes the three-byte branch and gives E2 82
// AC.
char* encodeUtf8Char(char* out, uint32_t c)
{
    if (c < 0x80) {
        *out++ = static_cast<char>(c);
    } else if (c < 0x800) {
        *out++ = static_cast<char>(0xC0 | (c >> 6));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        *out++ = static_cast<char>(0xE0 | (c >> 12));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    } else {
        *out++ = static_cast<char>(0xF0 | (c >> 18));
        *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

size_t encodeUtf8(char* out, const char16_t* utf16, size_t units)
{
    // Each 16-bit unit on its own, so 1 to 3 bytes each.
    char* end = out;
    // A unit is below 0x10000, so the four-byte branch is not reached from here. The surrogate
    // pair D83D DE00 comes out as two three-byte sequences, ED A0 BD and ED B8 80.
    for (size_t i = 0; i < units; ++i)
        end = encodeUtf8Char(end, utf16[i]);
    *end = '\0';
    return static_cast<size_t>(end - out);
}

size_t encodeUtf8(char* out, const char16_t* utf16)
{
    size_t units = 0;
    while (utf16[units])
        ++units;
    return encodeUtf8(out, utf16, units);
}

} // namespace LVR
