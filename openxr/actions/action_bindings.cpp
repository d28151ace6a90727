// Suggested bindings, attaching action sets to a session, and what the
// application may ask about bindings. With no controllers, no interaction
// profile is ever current and no action has a bound source.
#include <algorithm>

#include "openxr/actions/actions.h"
#include "openxr/entry_points.h"
#include "openxr/actions/interaction_profiles.h"
#include "openxr/runtime_call.h"
#include "openxr/runtime_objects.h"
#include "openxr/session/session_state.h"
#include "openxr/validation.h"

namespace LVR::OpenXR {

namespace {

// The name components a caller may ask for; xrGetInputSourceLocalizedName rejects a request with a
// bit outside this mask.
constexpr XrInputSourceLocalizedNameFlags LocalizedNameFlags = XR_INPUT_SOURCE_LOCALIZED_NAME_USER_PATH_BIT |
                                                               XR_INPUT_SOURCE_LOCALIZED_NAME_INTERACTION_PROFILE_BIT |
                                                               XR_INPUT_SOURCE_LOCALIZED_NAME_COMPONENT_BIT;

} // namespace

// Checks the whole list into a local vector and stores it only at the end, so a call that fails on
// a later binding leaves the profile's earlier suggestions as they were.
XrResult xrSuggestInteractionProfileBindings(XrInstance instance,
                                             const XrInteractionProfileSuggestedBinding* suggestedBindings)
{
    return runtimeCall([&] {
        Instance* owner = lookup<Instance>(instance);
        if (!owner)
            return XR_ERROR_HANDLE_INVALID;
        const XrInteractionProfileSuggestedBinding* suggested = suggestedBindings;
        // The type check stands first, so the count and the array pointer are read only from a
        // structure that passed it.
        if (!hasType(suggested, XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING) ||
            suggested->countSuggestedBindings == 0 || !suggested->suggestedBindings)
            return XR_ERROR_VALIDATION_FAILURE;
        const std::string* profile = owner->paths.text(suggested->interactionProfile);
        if (!profile)
            return XR_ERROR_PATH_INVALID;
        if (!isInteractionProfilePath(*profile))
            return XR_ERROR_PATH_UNSUPPORTED;
        std::vector<SuggestedBindings::Binding> bindings;
        for (uint32_t i = 0; i < suggested->countSuggestedBindings; ++i) {
            const XrActionSuggestedBinding& binding = suggested->suggestedBindings[i];
            const Action* action = lookup<Action>(binding.action);
            // A live action of another instance is refused too, since its paths and bindings
            // belong to that instance.
            if (!action || action->instance != owner->handle)
                return XR_ERROR_HANDLE_INVALID;
            const std::string* path = owner->paths.text(binding.binding);
            if (!path)
                return XR_ERROR_PATH_INVALID;
            // The answer depends on the profile and on the instance's API version, so the same
            // path can be accepted for one and refused for another.
            if (!isSuggestibleBinding(*profile, *path, owner->apiVersion))
                return XR_ERROR_PATH_UNSUPPORTED;
            // Bindings are frozen once the action's set is attached to a session. The checks run
            // binding by binding, so an attached set in the first entry is reported before a bad
            // path in the second.
            if (handles().find<ActionSet>(action->parent)->attached)
                return XR_ERROR_ACTIONSETS_ALREADY_ATTACHED;
            bindings.push_back({action->handle, binding.binding});
        }
        // Replaces the profile's previous list rather than adding to it: after suggesting two
        // bindings and then one, only the one remains.
        owner->suggestedBindings.byProfile[suggested->interactionProfile] = std::move(bindings);
        return XR_SUCCESS;
    });
}

// Works in two passes: the first resolves and checks every handle, the second marks the sets. A
// bad handle at the end of the list therefore leaves no set attached.
XrResult xrAttachSessionActionSets(XrSession session, const XrSessionActionSetsAttachInfo* attachInfo)
{
    return runtimeCall([&] {
        const SessionCall call = findSession(session);
        if (call.result != XR_SUCCESS)
            return call.result;
        Session* owner = call.session;
        if (!hasType(attachInfo, XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO) || attachInfo->countActionSets == 0 ||
            !attachInfo->actionSets)
            return XR_ERROR_VALIDATION_FAILURE;
        // A session takes its action sets in one successful call; a second call fails even if it
        // names other sets.
        if (owner->actions.attached)
            return XR_ERROR_ACTIONSETS_ALREADY_ATTACHED;
        std::vector<ActionSet*> sets;
        for (uint32_t i = 0; i < attachInfo->countActionSets; ++i) {
            ActionSet* set = lookup<ActionSet>(attachInfo->actionSets[i]);
            if (!set || set->instance != owner->instance)
                return XR_ERROR_HANDLE_INVALID;
            // A set listed twice is taken once: A, B, A gives A, B, so the session does not hold
            // the same handle twice.
            if (std::find(sets.begin(), sets.end(), set) == sets.end())
                sets.push_back(set);
        }
        for (ActionSet* set : sets) {
            // This flag lives on the set, not the session, and is what makes
            // xrSuggestInteractionProfileBindings refuse its actions from now on.
            set->attached = true;
            owner->actions.actionSets.push_back(set->handle);
        }
        // Set last, after the sets are recorded; the query functions below test it before they
        // answer.
        owner->actions.attached = true;
        return XR_SUCCESS;
    });
}

// The result is the same for each accepted path, but the session, structure, attachment and path
// are still checked in turn, so a wrong call gets its error instead of an empty answer.
XrResult xrGetCurrentInteractionProfile(XrSession session, XrPath topLevelUserPath,
                                        XrInteractionProfileState* interactionProfile)
{
    return runtimeCall([&] {
        const SessionCall call = findSession(session);
        if (call.result != XR_SUCCESS)
            return call.result;
        const Session* owner = call.session;
        if (!hasType(interactionProfile, XR_TYPE_INTERACTION_PROFILE_STATE))
            return XR_ERROR_VALIDATION_FAILURE;
        if (!owner->actions.attached)
            return XR_ERROR_ACTIONSET_NOT_ATTACHED;
        const std::string* path = instancePaths(*owner).text(topLevelUserPath);
        if (!path)
            return XR_ERROR_PATH_INVALID;
        if (!isTopLevelUserPath(*path))
            return XR_ERROR_PATH_UNSUPPORTED;
        // The null path tells the application that no profile is current for this user path.
        interactionProfile->interactionProfile = XR_NULL_PATH;
        return XR_SUCCESS;
    });
}

XrResult xrEnumerateBoundSourcesForAction(XrSession session, const XrBoundSourcesForActionEnumerateInfo* enumerateInfo,
                                          uint32_t sourceCapacityInput, uint32_t* sourceCountOutput, XrPath* sources)
{
    return runtimeCall([&] {
        const SessionCall call = findSession(session);
        if (call.result != XR_SUCCESS)
            return call.result;
        const Session* owner = call.session;
        if (!hasType(enumerateInfo, XR_TYPE_BOUND_SOURCES_FOR_ACTION_ENUMERATE_INFO))
            return XR_ERROR_VALIDATION_FAILURE;
        Action* action = nullptr;
        // Only the result matters here: it rejects an action the session cannot use, and the
        // action itself is not needed for an empty list.
        const XrResult found = findSessionAction(*owner, enumerateInfo->action, AnyActionType, XR_NULL_PATH, &action);
        if (found != XR_SUCCESS)
            return found;
        // The count is 0, so the callback that would fill the array has nothing to write.
        return twoCall(sourceCapacityInput, sourceCountOutput, 0, sources != nullptr, [](uint32_t) {});
    });
}

// Has no success path: it sorts out which error applies and leaves the buffer and the count
// untouched.
XrResult xrGetInputSourceLocalizedName(XrSession session, const XrInputSourceLocalizedNameGetInfo* getInfo,
                                       uint32_t bufferCapacityInput, uint32_t* bufferCountOutput, char* buffer)
{
    return runtimeCall([&] {
        const SessionCall call = findSession(session);
        if (call.result != XR_SUCCESS)
            return call.result;
        const Session* owner = call.session;
        // The three name bits make up the mask 7, so a request of 9 fails on its bit 8, and 0
        // fails for asking nothing. A null buffer is allowed with capacity 0, the usual way to ask
        // for the size.
        if (!hasType(getInfo, XR_TYPE_INPUT_SOURCE_LOCALIZED_NAME_GET_INFO) || getInfo->whichComponents == 0 ||
            (getInfo->whichComponents & ~LocalizedNameFlags) != 0 || !bufferCountOutput ||
            (bufferCapacityInput != 0 && !buffer))
            return XR_ERROR_VALIDATION_FAILURE;
        if (!owner->actions.attached)
            return XR_ERROR_ACTIONSET_NOT_ATTACHED;
        // A path the instance does not know is invalid; one it knows is merely unsupported, as the
        // last return reports.
        if (!instancePaths(*owner).text(getInfo->sourcePath))
            return XR_ERROR_PATH_INVALID;
        // A source is a path xrEnumerateBoundSourcesForAction handed out,
        // and it hands out none.
        return XR_ERROR_PATH_UNSUPPORTED;
    });
}

} // namespace LVR::OpenXR
