// xrResultToString and xrStructureTypeToString for every value OpenXR's
// headers name; other values get OpenXR's "unknown" forms.
#include <cstdio>
#include <openxr/openxr_reflection.h>

#include "openxr/entry_points.h"
#include "openxr/handle_table.h"
#include "openxr/runtime_call.h"
#include "openxr/runtime_objects.h"

namespace LVR::OpenXR {

namespace {

// Returns a string literal, which the caller need not free, or null for a value the headers do not
// name.
const char* resultName(XrResult value)
{
    switch (value) {
// Turns each pair of the header's list into a case: XR_SUCCESS, 0 becomes case XR_SUCCESS
// returning "XR_SUCCESS". The number is ignored. structureTypeName uses the macro too, so it is
// undefined only there.
#define LVR_XR_NAME(name, number) \
    case name:                    \
        return #name;
        XR_LIST_ENUM_XrResult(LVR_XR_NAME)
    default:
        return nullptr;
    }
}

const char* structureTypeName(XrStructureType value)
{
    switch (value) {
        XR_LIST_ENUM_XrStructureType(LVR_XR_NAME)
#undef LVR_XR_NAME
    default:
        return nullptr;
    }
}

} // namespace

XrResult xrResultToString(XrInstance instance, XrResult value, char buffer[XR_MAX_RESULT_STRING_SIZE])
{
    return runtimeCall([&] {
        // The handle is checked before the buffer, so a call with both wrong reports the handle.
        if (!lookup<Instance>(instance))
            return XR_ERROR_HANDLE_INVALID;
        if (!buffer)
            return XR_ERROR_VALIDATION_FAILURE;
        // Results from zero up count as successes, so an unnamed 12345 gives
        // XR_UNKNOWN_SUCCESS_12345 and -12345 gives XR_UNKNOWN_FAILURE_-12345. snprintf cuts text
        // that is too long and still ends it with a null.
        if (const char* name = resultName(value))
            std::snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "%s", name);
        else
            std::snprintf(buffer, XR_MAX_RESULT_STRING_SIZE, "XR_UNKNOWN_%s_%d", XR_SUCCEEDED(value) ? "SUCCESS" : "FAILURE",
                          int(value));
        return XR_SUCCESS;
    });
}

XrResult xrStructureTypeToString(XrInstance instance, XrStructureType value,
                                 char buffer[XR_MAX_STRUCTURE_NAME_SIZE])
{
    return runtimeCall([&] {
        if (!lookup<Instance>(instance))
            return XR_ERROR_HANDLE_INVALID;
        if (!buffer)
            return XR_ERROR_VALIDATION_FAILURE;
        // Structure types have no success or failure side, so the unknown form carries just the
        // number.
        if (const char* name = structureTypeName(value))
            std::snprintf(buffer, XR_MAX_STRUCTURE_NAME_SIZE, "%s", name);
        else
            std::snprintf(buffer, XR_MAX_STRUCTURE_NAME_SIZE, "XR_UNKNOWN_STRUCTURE_TYPE_%d", int(value));
        return XR_SUCCESS;
    });
}

} // namespace LVR::OpenXR
