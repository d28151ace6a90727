// Conversions between the runtime's UTF-8 strings and 16-bit text.
//
// UTF-8 to UTF-16 decodes sequences of 1 to 6 bytes. A malformed sequence (a
// lead byte of no known form, a missing continuation byte), an over-long
// encoding, and any value of U+FFFF or above become U+FFFD; no surrogate
// pairs are produced. UTF-16 to UTF-8 encodes each 16-bit unit on its own in
// 1, 2 or 3 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace LVR {

// Decodes one character starting at *cursor (at most `end` - *cursor bytes),
// advances *cursor past the bytes it used and returns the UTF-16 unit it
// becomes. *cursor must be before `end`.
char16_t decodeUtf8Char(const char** cursor, const char* end);

// The number of UTF-16 units the first `bytes` bytes of `utf8` decode to.
size_t utf16LengthOf(const char* utf8, size_t bytes);

// Decodes the first `bytes` bytes of `utf8` into `out`, which must hold
// utf16LengthOf(utf8, bytes) + 1 units (bytes + 1 always suffice), and
// terminates it with a 0 unit. Returns the number of units written before the
// terminator.
size_t decodeUtf8(char16_t* out, const char* utf8, size_t bytes);
// The same for a NUL-terminated text.
size_t decodeUtf8(char16_t* out, const char* utf8);

// Writes one code point below 0x200000 as 1 to 4 bytes of UTF-8 at `out`
// (unterminated) and returns the position after them.
char* encodeUtf8Char(char* out, uint32_t codePoint);

// Bytes of UTF-8 the 16-bit text takes (1, 2 or 3 per unit).
size_t utf8LengthOf(const char16_t* utf16, size_t units);

// Encodes `units` units of `utf16` into `out`, which must hold
// utf8LengthOf(utf16, units) + 1 bytes (3 × units + 1 always suffice), and
// terminates it with a NUL. Returns the number of bytes before the NUL.
size_t encodeUtf8(char* out, const char16_t* utf16, size_t units);
// The same for a 0-terminated 16-bit text.
size_t encodeUtf8(char* out, const char16_t* utf16);

} // namespace LVR
