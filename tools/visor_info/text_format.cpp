/*
 * Formatting and output helpers shared by visor-info's reports.
 */
#include "tools/visor_info/text_format.h"

#include "lvr/visor.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace LVR::VisorInfo {

std::string formatText(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring call uses up args, so the second call needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text(length > 0 ? size_t(length) : 0, '\0');
    if (length > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    return text;
}

bool writeText(FILE* out, const std::string& text)
{
    return std::fwrite(text.data(), 1, text.size(), out) == text.size() && std::fflush(out) == 0;
}

std::string printable(const char* text)
{
    if (!text)
        return "(none)";
    std::string shown(text);
    // Bytes from 0x80 up are kept, so UTF-8 names survive.
    for (char& c : shown)
        if ((unsigned char)c < 0x20 || c == 0x7F)
            c = '?';
    return shown;
}

double tidy(double value, int decimals)
{
    const double scale = std::pow(10.0, decimals);
    // Adding 0.0 turns -0.0 into 0.0: -0.000001 at 5 decimals rounds to -0.0 and comes back as
    // 0.0.
    return std::round(value * scale) / scale + 0.0;
}

std::string libraryVersionText()
{
    const uint32_t v = visorVersion();
    // The version packs minor and patch into one byte each: 0x010203 reads "1.2.3".
    return formatText("%u.%u.%u", unsigned(v >> 16), unsigned((v >> 8) & 0xFF), unsigned(v & 0xFF));
}

} // namespace LVR::VisorInfo
