// The records of action sets and actions, an instance's suggested bindings
// and a session's attached action sets. The runtime drives no controllers:
// every action stays inactive, with no bound sources.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "openxr/handle_table.h"
#include "openxr/xr_headers.h"

namespace LVR::OpenXR {

class PathTable;
struct Session;

struct ActionSet : Object {
    static constexpr ObjectKind Kind = ObjectKind::ActionSet;

    std::string name;
    std::string localizedName;
    uint32_t priority = 0;
    // Attached to a session: from then on it takes no new actions, and its
    // actions take no new suggested bindings.
    bool attached = false;
};

struct Action : Object {
    static constexpr ObjectKind Kind = ObjectKind::Action;

    std::string name;
    std::string localizedName;
    XrActionType type{};
    std::vector<XrPath> subactionPaths;
};

// The bindings an application suggested, per interaction profile; a new
// suggestion for a profile replaces the one before.
struct SuggestedBindings {
    struct Binding {
        uint64_t action = 0;
        XrPath binding = XR_NULL_PATH;
    };
    std::map<XrPath, std::vector<Binding>> byProfile;
};

// A session's part of the action system.
struct SessionActions {
    // xrAttachSessionActionSets was called (OpenXR allows it once).
    bool attached = false;
    // The handles of the action sets attached to the session.
    std::vector<uint64_t> actionSets;
};

// The paths of the instance an object belongs to.
const PathTable& instancePaths(const Object& object);

// For findSessionAction: an action of any type.
constexpr XrActionType AnyActionType = XR_ACTION_TYPE_MAX_ENUM;

// The action `action` as the session may use it: live, of the session's
// instance, in an action set attached to the session, of type `type`, and
// `subactionPath` either XR_NULL_PATH or one the action declared. XR_SUCCESS
// with `*found` set, or the result OpenXR names for the first check that
// fails (XR_ERROR_HANDLE_INVALID, XR_ERROR_ACTIONSET_NOT_ATTACHED,
// XR_ERROR_ACTION_TYPE_MISMATCH, XR_ERROR_PATH_INVALID,
// XR_ERROR_PATH_UNSUPPORTED).
XrResult findSessionAction(const Session& session, XrAction action, XrActionType type, XrPath subactionPath,
                           Action** found);

} // namespace LVR::OpenXR
