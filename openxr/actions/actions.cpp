// Action sets and actions: creation with OpenXR's rules for their names,
// types and subaction paths, and destruction.
#include "openxr/actions/actions.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "openxr/entry_points.h"
#include "openxr/actions/interaction_profiles.h"
#include "openxr/runtime_call.h"
#include "openxr/runtime_objects.h"
#include "openxr/validation.h"

namespace LVR::OpenXR {

namespace {

// The search is bounded by the array size taken from the argument's type, so an array without a
// terminator is not read past its end.
template <size_t N>
bool isTerminated(const char (&text)[N])
{
    return std::memchr(text, '\0', N) != nullptr;
}

// OpenXR's rules for the names of an action set or action: both terminated
// within their arrays and not empty, the name one valid path component, each
// unique among the siblings (the instance's action sets, the set's actions).
template <class Record, size_t N, size_t M>
XrResult checkNames(const char (&name)[N], const char (&localizedName)[M], const std::vector<Record*>& siblings)
{
    // This has to come first: the comparisons, strchr and string conversions below read up to the
    // terminator.
    if (!isTerminated(name) || !isTerminated(localizedName))
        return XR_ERROR_VALIDATION_FAILURE;
    if (name[0] == '\0')
        return XR_ERROR_NAME_INVALID;
    if (localizedName[0] == '\0')
        return XR_ERROR_LOCALIZED_NAME_INVALID;
    // The slash is looked for separately because "a/b" would become "/a/b", two components rather
    // than one. The leading slash is added to make the name a whole path for the check.
    if (std::strchr(name, '/') || !isWellFormedPath("/" + std::string(name)))
        return XR_ERROR_PATH_FORMAT_INVALID;
    // The first clashing sibling decides the result. If it shares both names, the duplicated name
    // is reported, not the localized one.
    for (const Record* sibling : siblings) {
        if (sibling->name == name)
            return XR_ERROR_NAME_DUPLICATED;
        if (sibling->localizedName == localizedName)
            return XR_ERROR_LOCALIZED_NAME_DUPLICATED;
    }
    return XR_SUCCESS;
}

// The value comes from the application and may be any number, so the accepted ones are listed.
// AnyActionType is not among them, which keeps that wildcard out of stored actions.
bool isActionType(XrActionType type)
{
    switch (type) {
    case XR_ACTION_TYPE_BOOLEAN_INPUT:
    case XR_ACTION_TYPE_FLOAT_INPUT:
    case XR_ACTION_TYPE_VECTOR2F_INPUT:
    case XR_ACTION_TYPE_POSE_INPUT:
    case XR_ACTION_TYPE_VIBRATION_OUTPUT:
        return true;
    default:
        return false;
    }
}

// Each subaction path a path of the instance, one of those OpenXR allows,
// and named once.
XrResult checkSubactionPaths(const Instance& instance, const XrActionCreateInfo& info)
{
    // A null array is fine with a count of zero: begin equals end and the loop does not run.
    if (info.countSubactionPaths > 0 && !info.subactionPaths)
        return XR_ERROR_VALIDATION_FAILURE;
    const XrPath* begin = info.subactionPaths;
    const XrPath* end = begin + info.countSubactionPaths;
    for (const XrPath* path = begin; path != end; ++path) {
        const std::string* text = instance.paths.text(*path);
        if (!text)
            return XR_ERROR_PATH_INVALID;
        // The search covers just the entries before this one and returns path itself when none
        // matches. For left, right, left the third search stops at the first entry, so the repeat
        // is refused.
        if (!isSubactionPath(*text) || std::find(begin, path, *path) != path)
            return XR_ERROR_PATH_UNSUPPORTED;
    }
    return XR_SUCCESS;
}

} // namespace

XrResult xrCreateActionSet(XrInstance instance, const XrActionSetCreateInfo* createInfo, XrActionSet* actionSet)
{
    return runtimeCall([&] {
        Instance* owner = lookup<Instance>(instance);
        if (!owner)
            return XR_ERROR_HANDLE_INVALID;
        if (!hasType(createInfo, XR_TYPE_ACTION_SET_CREATE_INFO) || !actionSet)
            return XR_ERROR_VALIDATION_FAILURE;
        const XrResult names = checkNames(createInfo->actionSetName, createInfo->localizedActionSetName,
                                          handles().children<ActionSet>(owner->handle));
        if (names != XR_SUCCESS)
            return names;
        // The record is created after the last check, so a refused request leaves none behind.
        // Names are copied into its strings, and createInfo need not outlive the call.
        ActionSet* made = handles().create<ActionSet>(owner->handle);
        made->name = createInfo->actionSetName;
        made->localizedName = createInfo->localizedActionSetName;
        made->priority = createInfo->priority;
        *actionSet = handleOf<XrActionSet>(made);
        return XR_SUCCESS;
    });
}

XrResult xrDestroyActionSet(XrActionSet actionSet)
{
    return runtimeCall([&] {
        ActionSet* set = lookup<ActionSet>(actionSet);
        if (!set)
            return XR_ERROR_HANDLE_INVALID;
        // The attached flag is not looked at: a set that a session uses may be destroyed too.
        handles().destroy(set->handle);
        return XR_SUCCESS;
    });
}

XrResult xrCreateAction(XrActionSet actionSet, const XrActionCreateInfo* createInfo, XrAction* action)
{
    return runtimeCall([&] {
        ActionSet* set = lookup<ActionSet>(actionSet);
        if (!set)
            return XR_ERROR_HANDLE_INVALID;
        // The order matters: createInfo's action type is read once hasType has accepted the
        // structure.
        if (!hasType(createInfo, XR_TYPE_ACTION_CREATE_INFO) || !action || !isActionType(createInfo->actionType))
            return XR_ERROR_VALIDATION_FAILURE;
        // Tested before paths and names, so an attached set gives this result even when those are
        // wrong as well.
        if (set->attached)
            return XR_ERROR_ACTIONSETS_ALREADY_ATTACHED;
        // The set's instance is dereferenced unchecked, which relies on a live set having a live
        // instance.
        const XrResult paths = checkSubactionPaths(*handles().find<Instance>(set->instance), *createInfo);
        if (paths != XR_SUCCESS)
            return paths;
        // The siblings are this set's actions, so two sets may each hold an action of the same
        // name.
        const XrResult names =
            checkNames(createInfo->actionName, createInfo->localizedActionName, handles().children<Action>(set->handle));
        if (names != XR_SUCCESS)
            return names;
        Action* made = handles().create<Action>(set->handle);
        made->name = createInfo->actionName;
        made->localizedName = createInfo->localizedActionName;
        made->type = createInfo->actionType;
        // Copies the paths, which findSessionAction later compares with the subaction path it is
        // given. With a count of zero the list stays empty.
        made->subactionPaths.assign(createInfo->subactionPaths,
                                    createInfo->subactionPaths + createInfo->countSubactionPaths);
        *action = handleOf<XrAction>(made);
        return XR_SUCCESS;
    });
}

XrResult xrDestroyAction(XrAction action)
{
    return runtimeCall([&] {
        Action* found = lookup<Action>(action);
        if (!found)
            return XR_ERROR_HANDLE_INVALID;
        handles().destroy(found->handle);
        return XR_SUCCESS;
    });
}

} // namespace LVR::OpenXR
