/*
 * Turns a C string into a twoCall of characters: "abc" counts 4, its terminating zero copied like
 * the rest.
 */
#include "openxr/validation.h"

namespace LVR::OpenXR {

XrResult twoCallString(uint32_t capacity, uint32_t* countOutput, char* buffer, const char* text)
{
    const uint32_t count = uint32_t(std::strlen(text) + 1);
    return twoCall(capacity, countOutput, count, buffer != nullptr, [&](uint32_t i) { buffer[i] = text[i]; });
}

} // namespace LVR::OpenXR
