// Checks every entry point makes of what the application hands in.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "openxr/xr_headers.h"

namespace LVR::OpenXR {

// A structure the application passes: present and of the expected type.
template <class Record>
bool hasType(const Record* record, XrStructureType type)
{
    return record && record->type == type;
}

// Walks a `next` chain for a structure of the given type (null when absent).
template <class Record>
const Record* findInChain(const void* next, XrStructureType type)
{
    for (auto* base = static_cast<const XrBaseInStructure*>(next); base; base = base->next)
        if (base->type == type)
            return reinterpret_cast<const Record*>(base);
    return nullptr;
}

// OpenXR's two-call idiom: the count is always written; with a capacity of
// 0 nothing else is; a capacity that is too small is
// XR_ERROR_SIZE_INSUFFICIENT; otherwise `write(i)` fills element i.
template <class Write>
XrResult twoCall(uint32_t capacity, uint32_t* countOutput, uint32_t count, bool outputPresent, Write&& write)
{
    if (!countOutput)
        return XR_ERROR_VALIDATION_FAILURE;
    if (capacity != 0 && !outputPresent)
        return XR_ERROR_VALIDATION_FAILURE;
    *countOutput = count;
    if (capacity == 0)
        return XR_SUCCESS;
    if (capacity < count)
        return XR_ERROR_SIZE_INSUFFICIENT;
    for (uint32_t i = 0; i < count; ++i)
        write(i);
    return XR_SUCCESS;
}

// The two-call idiom for arrays of typed records: every element the
// application passes must carry the expected type.
template <class Record, class Write>
XrResult twoCallRecords(uint32_t capacity, uint32_t* countOutput, Record* records, XrStructureType type,
                        uint32_t count, Write&& write)
{
    if (countOutput && capacity >= count && records)
        for (uint32_t i = 0; i < count; ++i)
            if (records[i].type != type)
                return XR_ERROR_VALIDATION_FAILURE;
    return twoCall(capacity, countOutput, count, records != nullptr, [&](uint32_t i) { write(records[i]); });
}

// A string result written through the two-call idiom (count includes the
// terminating zero).
XrResult twoCallString(uint32_t capacity, uint32_t* countOutput, char* buffer, const char* text);

// A fixed-size name field (application name, action name...): terminated
// within its array and not empty.
template <size_t N>
bool isTerminatedName(const char (&name)[N])
{
    return name[0] != '\0' && std::memchr(name, '\0', N) != nullptr;
}

} // namespace LVR::OpenXR
