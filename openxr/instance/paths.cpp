/*
 * Checks the text of paths and gives each distinct one a number within its instance. A path is the
 * position of its text in strings counted from 1, and byText leads back from text to number.
 * Neither table shrinks here, so a path keeps its meaning once given out.
 */
#include "openxr/instance/paths.h"

#include "openxr/handle_table.h"
#include "openxr/runtime_call.h"
#include "openxr/runtime_objects.h"
#include "openxr/validation.h"

namespace LVR::OpenXR {

bool isWellFormedPath(std::string_view text)
{
    // XR_MAX_PATH_LENGTH counts the terminator, so text of exactly that length is already too
    // long.
    if (text.size() < 2 || text.size() >= XR_MAX_PATH_LENGTH || text.front() != '/' || text.back() == '/')
        return false;
    bool onlyPeriods = true;
    size_t componentLength = 0;
    // Runs one step past the last character, so that the end of the text closes the last component
    // as a slash does. In "/user/hand" the components close at 5 and at 10, the text's size.
    for (size_t i = 1; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '/') {
            // Refuses empty components, as in "/a//b", and ones made only of periods, as in
            // "/a/.."; "/a/.b" passes.
            if (componentLength == 0 || onlyPeriods)
                return false;
            componentLength = 0;
            onlyPeriods = true;
            continue;
        }
        const char c = text[i];
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.'))
            return false;
        onlyPeriods = onlyPeriods && c == '.';
        ++componentLength;
    }
    return true;
}

XrPath PathTable::intern(std::string_view text)
{
    // Looked up before the capacity test, so known text still resolves when the table is full.
    auto it = byText.find(std::string(text));
    if (it != byText.end())
        return it->second;
    if (strings.size() >= Capacity)
        return XR_NULL_PATH;
    strings.emplace_back(text);
    // Taken after the append, so the first path is 1 and 0 stays free for XR_NULL_PATH.
    const XrPath path = XrPath(strings.size());
    byText.emplace(strings.back(), path);
    return path;
}

const std::string* PathTable::text(XrPath path) const
{
    // Numbers come from the application, so both ends are checked before indexing; path 1 is
    // strings[0].
    if (path == XR_NULL_PATH || path > strings.size())
        return nullptr;
    return &strings[size_t(path - 1)];
}

XrResult xrStringToPath(XrInstance instance, const char* pathString, XrPath* path)
{
    return runtimeCall([&] {
        Instance* owner = lookup<Instance>(instance);
        if (!owner)
            return XR_ERROR_HANDLE_INVALID;
        if (!pathString || !path)
            return XR_ERROR_VALIDATION_FAILURE;
        if (!isWellFormedPath(pathString))
            return XR_ERROR_PATH_FORMAT_INVALID;
        const XrPath made = owner->paths.intern(pathString);
        // The text is well formed by now, so a null path means the table is full.
        if (made == XR_NULL_PATH)
            return XR_ERROR_PATH_COUNT_EXCEEDED;
        *path = made;
        return XR_SUCCESS;
    });
}

XrResult xrPathToString(XrInstance instance, XrPath path, uint32_t bufferCapacityInput, uint32_t* bufferCountOutput,
                        char* buffer)
{
    return runtimeCall([&] {
        Instance* owner = lookup<Instance>(instance);
        if (!owner)
            return XR_ERROR_HANDLE_INVALID;
        const std::string* text = owner->paths.text(path);
        if (!text)
            return XR_ERROR_PATH_INVALID;
        return twoCallString(bufferCapacityInput, bufferCountOutput, buffer, text->c_str());
    });
}

} // namespace LVR::OpenXR
