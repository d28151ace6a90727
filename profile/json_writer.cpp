/*
 * Appends single JSON tokens to a caller's buffer, numbers through std::to_chars and strings byte
 * by byte; commas, colons and brackets are left to the caller.
 */
#include "profile/json_writer.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace LVR {

bool appendJsonNumber(JsonText& out, double x)
{
    if (!std::isfinite(x))
        return false;
    // The longest shortest form: "-2.2250738585072014e-308".
    char text[32];
    // Unlike printf, to_chars ignores the locale, so the decimal point stays a point.
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, x);
    out.insert(out.end(), text, written.ptr);
    return true;
}

void appendJsonString(JsonText& out, std::string_view text)
{
    out.push_back('"');
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (uint8_t(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(uint8_t(c)));
            out.insert(out.end(), escape, escape + 6);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

} // namespace LVR
