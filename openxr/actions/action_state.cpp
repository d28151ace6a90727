// Action state and haptics. No source drives any action: every input action
// is inactive with zero state, and vibrations reach no device.
#include <algorithm>

#include "openxr/actions/actions.h"
#include "openxr/entry_points.h"
#include "openxr/runtime_call.h"
#include "openxr/runtime_objects.h"
#include "openxr/session/session_state.h"
#include "openxr/validation.h"

namespace LVR::OpenXR {

namespace {

// Compares handles, not records, so callers pass an action's parent handle or a set's own handle.
// A session with nothing attached has an empty list and refuses each set.
bool isAttached(const Session& session, uint64_t actionSet)
{
    const std::vector<uint64_t>& sets = session.actions.actionSets;
    return std::find(sets.begin(), sets.end(), actionSet) != sets.end();
}

// OpenXR syncs input and accepts output only while the session has focus.
XrResult focusResult(const Session& session)
{
    // XR_SESSION_NOT_FOCUSED is one of OpenXR's success codes, so an application testing with
    // XR_FAILED does not see it as an error.
    return session.state == XR_SESSION_STATE_FOCUSED ? XR_SUCCESS : XR_SESSION_NOT_FOCUSED;
}

// An active action set's subaction path: XR_NULL_PATH (all of them) or one
// that an action of the set declared.
XrResult checkActiveSubactionPath(const Session& session, const ActionSet& set, XrPath subactionPath)
{
    if (subactionPath == XR_NULL_PATH)
        return XR_SUCCESS;
    // A null text means the instance has no such path. That is settled first, so an unknown path
    // gives XR_ERROR_PATH_INVALID and a known but undeclared one XR_ERROR_PATH_UNSUPPORTED.
    if (!instancePaths(session).text(subactionPath))
        return XR_ERROR_PATH_INVALID;
    // One action declaring the path is enough for the whole set. A set without actions therefore
    // takes XR_NULL_PATH and nothing else.
    for (const Action* action : handles().children<Action>(set.handle)) {
        const std::vector<XrPath>& declared = action->subactionPaths;
        if (std::find(declared.begin(), declared.end(), subactionPath) != declared.end())
            return XR_SUCCESS;
    }
    return XR_ERROR_PATH_UNSUPPORTED;
}

// Shared by the four state getters, which pass the structure type and action type that belong
// together. The output is written after the last check, so a failed call leaves it as it was.
// Overwriting keeps the type and the application's next pointer and zeroes the rest. Focus is not
// consulted: an unfocused session gets XR_SUCCESS with an inactive state too.
template <class State>
XrResult getInactiveState(XrSession session, const XrActionStateGetInfo* getInfo, State* state,
                          XrStructureType stateType, XrActionType actionType)
{
    return runtimeCall([&] {
        const SessionCall call = findSession(session);
        if (call.result != XR_SUCCESS)
            return call.result;
        const Session* owner = call.session;
        if (!hasType(getInfo, XR_TYPE_ACTION_STATE_GET_INFO) || !hasType(state, stateType))
            return XR_ERROR_VALIDATION_FAILURE;
        // The lookup runs for its checks; the record it finds goes unused, as the state is the
        // same for whichever action was asked about.
        Action* action = nullptr;
        const XrResult found = findSessionAction(*owner, getInfo->action, actionType, getInfo->subactionPath, &action);
        if (found != XR_SUCCESS)
            return found;
        // Inactive: zero state, unchanged, no change time.
        *state = State{stateType, state->next};
        return XR_SUCCESS;
    });
}

// The checks both haptic functions make; the vibration itself reaches no
// device.
XrResult hapticRequest(XrSession session, const XrHapticActionInfo* hapticActionInfo, bool validFeedback)
{
    return runtimeCall([&] {
        const SessionCall call = findSession(session);
        if (call.result != XR_SUCCESS)
            return call.result;
        const Session* owner = call.session;
        // The caller has already judged the feedback, but the verdict is reported here, after the
        // session check. A call with both a bad session handle and bad feedback gets the session's
        // error.
        if (!hasType(hapticActionInfo, XR_TYPE_HAPTIC_ACTION_INFO) || !validFeedback)
            return XR_ERROR_VALIDATION_FAILURE;
        Action* action = nullptr;
        const XrResult found = findSessionAction(*owner, hapticActionInfo->action, XR_ACTION_TYPE_VIBRATION_OUTPUT,
                                                 hapticActionInfo->subactionPath, &action);
        if (found != XR_SUCCESS)
            return found;
        // Focus comes last, so mistakes are reported in an unfocused session as well: an
        // undeclared subaction path still gives XR_ERROR_PATH_UNSUPPORTED there.
        return focusResult(*owner);
    });
}

} // namespace

const PathTable& instancePaths(const Object& object)
{
    // The instance is dereferenced without a null check: the object must belong to a live
    // instance. The reference points into that instance's record and lasts no longer than it.
    return handles().find<Instance>(object.instance)->paths;
}

XrResult findSessionAction(const Session& session, XrAction handle, XrActionType type, XrPath subactionPath,
                           Action** found)
{
    Action* action = lookup<Action>(handle);
    // A live action of another instance is answered just like a dead handle.
    if (!action || action->instance != session.instance)
        return XR_ERROR_HANDLE_INVALID;
    // An action's parent is the handle of its action set, and sets are what a session attaches.
    // This precedes the type and path checks, so for an unattached set their errors do not show.
    if (!isAttached(session, action->parent))
        return XR_ERROR_ACTIONSET_NOT_ATTACHED;
    if (type != AnyActionType && action->type != type)
        return XR_ERROR_ACTION_TYPE_MISMATCH;
    if (subactionPath != XR_NULL_PATH) {
        if (!instancePaths(session).text(subactionPath))
            return XR_ERROR_PATH_INVALID;
        // An action that declared no subaction paths ends up here with an empty list, so it
        // accepts XR_NULL_PATH alone.
        const std::vector<XrPath>& declared = action->subactionPaths;
        if (std::find(declared.begin(), declared.end(), subactionPath) == declared.end())
            return XR_ERROR_PATH_UNSUPPORTED;
    }
    *found = action;
    return XR_SUCCESS;
}

// Checks the request and stores nothing, since there is no input to sync. The first bad entry ends
// the call with its error, and later entries go unexamined.
XrResult xrSyncActions(XrSession session, const XrActionsSyncInfo* syncInfo)
{
    return runtimeCall([&] {
        const SessionCall call = findSession(session);
        if (call.result != XR_SUCCESS)
            return call.result;
        const Session* owner = call.session;
        // A null array is accepted when the count is zero: the loop is then skipped and the focus
        // result is the answer.
        if (!hasType(syncInfo, XR_TYPE_ACTIONS_SYNC_INFO) ||
            (syncInfo->countActiveActionSets > 0 && !syncInfo->activeActionSets))
            return XR_ERROR_VALIDATION_FAILURE;
        for (uint32_t i = 0; i < syncInfo->countActiveActionSets; ++i) {
            const XrActiveActionSet& active = syncInfo->activeActionSets[i];
            const ActionSet* set = lookup<ActionSet>(active.actionSet);
            if (!set || set->instance != owner->instance)
                return XR_ERROR_HANDLE_INVALID;
            if (!isAttached(*owner, set->handle))
                return XR_ERROR_ACTIONSET_NOT_ATTACHED;
            const XrResult path = checkActiveSubactionPath(*owner, *set, active.subactionPath);
            if (path != XR_SUCCESS)
                return path;
        }
        return focusResult(*owner);
    });
}

XrResult xrGetActionStateBoolean(XrSession session, const XrActionStateGetInfo* getInfo, XrActionStateBoolean* state)
{
    // The two types must stay paired. Asking for the boolean state of a float action ends in
    // XR_ERROR_ACTION_TYPE_MISMATCH; no value is converted.
    return getInactiveState(session, getInfo, state, XR_TYPE_ACTION_STATE_BOOLEAN, XR_ACTION_TYPE_BOOLEAN_INPUT);
}

XrResult xrGetActionStateFloat(XrSession session, const XrActionStateGetInfo* getInfo, XrActionStateFloat* state)
{
    return getInactiveState(session, getInfo, state, XR_TYPE_ACTION_STATE_FLOAT, XR_ACTION_TYPE_FLOAT_INPUT);
}

XrResult xrGetActionStateVector2f(XrSession session, const XrActionStateGetInfo* getInfo,
                                  XrActionStateVector2f* state)
{
    return getInactiveState(session, getInfo, state, XR_TYPE_ACTION_STATE_VECTOR2F, XR_ACTION_TYPE_VECTOR2F_INPUT);
}

XrResult xrGetActionStatePose(XrSession session, const XrActionStateGetInfo* getInfo, XrActionStatePose* state)
{
    return getInactiveState(session, getInfo, state, XR_TYPE_ACTION_STATE_POSE, XR_ACTION_TYPE_POSE_INPUT);
}

XrResult xrApplyHapticFeedback(XrSession session, const XrHapticActionInfo* hapticActionInfo,
                               const XrHapticBaseHeader* hapticFeedback)
{
    // Unextended OpenXR has one kind of haptic event: a vibration.
    return hapticRequest(session, hapticActionInfo, hasType(hapticFeedback, XR_TYPE_HAPTIC_VIBRATION));
}

XrResult xrStopHapticFeedback(XrSession session, const XrHapticActionInfo* hapticActionInfo)
{
    // Stopping carries no feedback structure to judge, hence the constant true; the other checks
    // are the same as for starting a vibration.
    return hapticRequest(session, hapticActionInfo, true);
}

} // namespace LVR::OpenXR
