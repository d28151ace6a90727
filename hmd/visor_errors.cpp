#include "hmd/visor_errors.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace LVR::CAPI {

namespace {

struct LastResult {
    VisorResult result = VisorResult_Ok;
    char message[192] = "ok";
};

// Trivially destructible, so a thread's copy needs no clean-up at its end
// or when the library is unloaded.
thread_local LastResult last;

} // namespace

void setLastResult(VisorResult result, const char* format, ...)
{
    last.result = result;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(last.message, sizeof last.message, format, arguments);
    va_end(arguments);
    if (char* newline = std::strpbrk(last.message, "\r\n"))
        *newline = '\0';
}

void clearLastResult()
{
    if (last.result != VisorResult_Ok)
        setLastResult(VisorResult_Ok, "ok");
}

} // namespace LVR::CAPI

extern "C" VisorResult visorLastError(char* message, size_t size)
{
    using LVR::CAPI::last;
    if (message && size > 0) {
        const size_t length = std::min(std::strlen(last.message), size - 1);
        std::memcpy(message, last.message, length);
        message[length] = '\0';
    }
    return last.result;
}
