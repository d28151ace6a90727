// xrResultToString and xrStructureTypeToString for every value OpenXR's
// headers name and the values of OpenXR 1.1 and its promoted extensions
// (xr_1_1.h), by the names the instance knows them by: 1.1's own for an
// instance of 1.1, the extension's for one that enabled it. Other values get
// OpenXR's "unknown" forms.
#include <cstdio>
#include <openxr/openxr_reflection.h>

#include "openxr/entry_points.h"
#include "openxr/handle_table.h"
#include "openxr/runtime_call.h"
#include "openxr/runtime_objects.h"

namespace LVR::OpenXR {

namespace {

// The header's list macro expands to one case for each value it names. LVR_XR_NAME stays defined
// for structureTypeName below, which undefines it after use. Null means the headers do not name
// the value, and the caller then tries the added names.
const char* resultName(XrResult value)
{
    switch (value) {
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

// A value OpenXR 1.1 or one of its promoted extensions adds: its name in 1.1
// and in the extension.
struct AddedName {
    // A plain integer, so that one table type serves both XrResult and XrStructureType values.
    int32_t value;
    Extension extension;
    const char* core;
    const char* extensionName;
};

const AddedName AddedResults[] = {
    {XR_ERROR_PERMISSION_INSUFFICIENT, Extension::Maintenance1, "XR_ERROR_PERMISSION_INSUFFICIENT",
     "XR_ERROR_PERMISSION_INSUFFICIENT_KHR"},
    {XR_ERROR_EXTENSION_DEPENDENCY_NOT_ENABLED, Extension::Maintenance1, "XR_ERROR_EXTENSION_DEPENDENCY_NOT_ENABLED",
     "XR_ERROR_EXTENSION_DEPENDENCY_NOT_ENABLED_KHR"},
};

const AddedName AddedStructureTypes[] = {
    {XR_TYPE_SPACES_LOCATE_INFO, Extension::LocateSpaces, "XR_TYPE_SPACES_LOCATE_INFO",
     "XR_TYPE_SPACES_LOCATE_INFO_KHR"},
    {XR_TYPE_SPACE_LOCATIONS, Extension::LocateSpaces, "XR_TYPE_SPACE_LOCATIONS", "XR_TYPE_SPACE_LOCATIONS_KHR"},
    {XR_TYPE_SPACE_VELOCITIES, Extension::LocateSpaces, "XR_TYPE_SPACE_VELOCITIES", "XR_TYPE_SPACE_VELOCITIES_KHR"},
};

// Null when the value is not in the table, or when the instance has neither OpenXR 1.1 nor the
// extension that adds it.
template <size_t N>
const char* addedName(const AddedName (&names)[N], const Instance& instance, int32_t value)
{
    for (const AddedName& added : names) {
        if (added.value != value)
            continue;
        // Tested before the extension, so an instance of 1.1 that also enabled the extension gets
        // the core name. For XR_ERROR_PERMISSION_INSUFFICIENT, an instance of 1.0 with
        // Maintenance1 gets the name ending in _KHR, and one of 1.0 without it gets null and so
        // the unknown form.
        if (instance.extensions.has(Extension::Core11))
            return added.core;
        if (instance.extensions.has(added.extension))
            return added.extensionName;
    }
    return nullptr;
}

} // namespace

XrResult xrResultToString(XrInstance instance, XrResult value, char buffer[XR_MAX_RESULT_STRING_SIZE])
{
    return runtimeCall([&] {
        const Instance* owner = lookup<Instance>(instance);
        if (!owner)
            return XR_ERROR_HANDLE_INVALID;
        if (!buffer)
            return XR_ERROR_VALIDATION_FAILURE;
        const char* name = resultName(value);
        if (!name)
            name = addedName(AddedResults, *owner, value);
        // XR_SUCCEEDED holds for zero and above, so an unnamed 12345 becomes
        // XR_UNKNOWN_SUCCESS_12345 and an unnamed -12345 becomes XR_UNKNOWN_FAILURE_-12345.
        // snprintf cuts the text to the buffer and terminates it.
        if (name)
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
        const Instance* owner = lookup<Instance>(instance);
        if (!owner)
            return XR_ERROR_HANDLE_INVALID;
        if (!buffer)
            return XR_ERROR_VALIDATION_FAILURE;
        // The headers' names come first; the added ones depend on what this instance enabled.
        const char* name = structureTypeName(value);
        if (!name)
            name = addedName(AddedStructureTypes, *owner, value);
        if (name)
            std::snprintf(buffer, XR_MAX_STRUCTURE_NAME_SIZE, "%s", name);
        else
            std::snprintf(buffer, XR_MAX_STRUCTURE_NAME_SIZE, "XR_UNKNOWN_STRUCTURE_TYPE_%d", int(value));
        // An unknown value is no error: the caller still gets a text and XR_SUCCESS.
        return XR_SUCCESS;
    });
}

} // namespace LVR::OpenXR
