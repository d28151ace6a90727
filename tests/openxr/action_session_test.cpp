// What a session does with actions: attaching action sets once, syncing
// while focused, inactive action state, haptics, the current interaction
// profile and bound sources (there are no controllers). Headless sessions on
// a real tracking-service, through the real loader.
#include "openxr/action_session_fixture.h"

#include <array>
#include <chrono>
#include <thread>

namespace LVR::Test {
namespace {

// The calls that read or drive an action.
enum class Use { Boolean, Float, Vector2f, Pose, Vibrate, StopVibration };
// The order is relied on: actionsOfEveryType returns its actions in the same order, so AllTypes[i]
// is the type of actions[i], and one test picks the boolean, pose and vibration actions by the
// indices 0, 3 and 4.
constexpr XrActionType AllTypes[] = {XR_ACTION_TYPE_BOOLEAN_INPUT, XR_ACTION_TYPE_FLOAT_INPUT,
                                     XR_ACTION_TYPE_VECTOR2F_INPUT, XR_ACTION_TYPE_POSE_INPUT,
                                     XR_ACTION_TYPE_VIBRATION_OUTPUT};
constexpr Use AllUses[] = {Use::Boolean, Use::Float, Use::Vector2f, Use::Pose, Use::Vibrate, Use::StopVibration};

// Gives the different action calls one shape, so that tests can loop over pairs of call and action
// type. use() makes the call and returns its result, and fits() tells which pairs belong together.
class OpenXRActionSessionTest : public ActionSessionFixture {
protected:
    // Runs the call; on success, checks that the state says "inactive" in
    // every field, over a record filled with non-zero values first.
    XrResult use(Use how, XrAction action, XrPath subactionPath = XR_NULL_PATH)
    {
        XrActionStateGetInfo info{XR_TYPE_ACTION_STATE_GET_INFO};
        info.action = action;
        info.subactionPath = subactionPath;
        // Starts as a failure, so a Use value without a case below could not pass for a success.
        XrResult result = XR_ERROR_RUNTIME_FAILURE;
        switch (how) {
        case Use::Boolean: {
            // The record claims to be active, changed and pressed, so a call that returned success
            // without writing it would fail the check below.
            XrActionStateBoolean state{XR_TYPE_ACTION_STATE_BOOLEAN, nullptr, XR_TRUE, XR_TRUE, 1, XR_TRUE};
            result = xrGetActionStateBoolean(session, &info, &state);
            // The fields are checked on XR_SUCCESS alone; with another result the caller compares
            // just the code.
            if (result == XR_SUCCESS) {
                EXPECT_TRUE(!state.currentState && !state.changedSinceLastSync && !state.lastChangeTime &&
                            !state.isActive);
            }
            break;
        }
        case Use::Float: {
            XrActionStateFloat state{XR_TYPE_ACTION_STATE_FLOAT, nullptr, 0.5f, XR_TRUE, 1, XR_TRUE};
            result = xrGetActionStateFloat(session, &info, &state);
            if (result == XR_SUCCESS) {
                // Exact comparison is right here: an inactive action reports zero itself, not a
                // value near it.
                EXPECT_TRUE(state.currentState == 0.0f && !state.changedSinceLastSync && !state.lastChangeTime &&
                            !state.isActive);
            }
            break;
        }
        case Use::Vector2f: {
            // Both components start away from zero, so clearing just one of them is noticed.
            XrActionStateVector2f state{XR_TYPE_ACTION_STATE_VECTOR2F, nullptr, {0.5f, -0.5f}, XR_TRUE, 1, XR_TRUE};
            result = xrGetActionStateVector2f(session, &info, &state);
            if (result == XR_SUCCESS) {
                EXPECT_TRUE(state.currentState.x == 0.0f && state.currentState.y == 0.0f &&
                            !state.changedSinceLastSync && !state.lastChangeTime && !state.isActive);
            }
            break;
        }
        case Use::Pose: {
            // A pose action's state carries no value or change time, just whether it is active;
            // the pose itself would come from locating a space.
            XrActionStatePose state{XR_TYPE_ACTION_STATE_POSE, nullptr, XR_TRUE};
            result = xrGetActionStatePose(session, &info, &state);
            if (result == XR_SUCCESS) {
                EXPECT_FALSE(state.isActive);
            }
            break;
        }
        // The haptic calls fill no state record, so for these two uses the result is all there is
        // to check.
        case Use::Vibrate:
            result = vibrate(action, subactionPath);
            break;
        case Use::StopVibration:
            result = stopVibration(action, subactionPath);
            break;
        }
        return result;
    }

    // Whether a call takes actions of a type.
    static bool fits(Use how, XrActionType type)
    {
        // Each use fits one type, but the vibration type is fitted by two uses, Vibrate and
        // StopVibration, which share the default branch. Of the 30 pairs of use and type, 6 fit. A
        // new Use value would also land in the default branch unless it gets its own case.
        switch (how) {
        case Use::Boolean:
            return type == XR_ACTION_TYPE_BOOLEAN_INPUT;
        case Use::Float:
            return type == XR_ACTION_TYPE_FLOAT_INPUT;
        case Use::Vector2f:
            return type == XR_ACTION_TYPE_VECTOR2F_INPUT;
        case Use::Pose:
            return type == XR_ACTION_TYPE_POSE_INPUT;
        default:
            return type == XR_ACTION_TYPE_VIBRATION_OUTPUT;
        }
    }

    // One action of each type in AllTypes, named `prefix` and the type.
    std::vector<XrAction> actionsOfEveryType(XrActionSet set, const std::string& prefix,
                                             const std::vector<XrPath>& subactionPaths = {});
};

std::vector<XrAction> OpenXRActionSessionTest::actionsOfEveryType(XrActionSet set, const std::string& prefix,
                                                                const std::vector<XrPath>& subactionPaths)
{
    // The numeric type makes the names distinct within a set: the prefix "action" gives "action1"
    // for the boolean action and "action100" for the vibration. Two batches in the same set need
    // different prefixes, since action names must be unique there.
    std::vector<XrAction> made;
    for (XrActionType type : AllTypes)
        made.push_back(action(set, (prefix + std::to_string(int(type))).c_str(), type, subactionPaths));
    return made;
}

// The refused attempts come first on purpose. If one of them used up the session's single
// attachment, the valid attach after them would fail.
TEST_F(OpenXRActionSessionTest, AttachingHappensOnceAndFreezesTheActionSets)
{
    const XrActionSet set = actionSet("gameplay");
    const XrAction select = action(set, "select", XR_ACTION_TYPE_BOOLEAN_INPUT);
    const XrActionSet loose = actionSet("loose");
    const XrAction looseSelect = action(loose, "select", XR_ACTION_TYPE_BOOLEAN_INPUT);
    const XrActionSet gone = actionSet("gone");
    ASSERT_EQ(xrDestroyActionSet(gone), XR_SUCCESS);

    // The helper turns an empty list into a count of 0 and a null pointer.
    EXPECT_EQ(attach({}), XR_ERROR_VALIDATION_FAILURE) << "no action sets";
    XrSessionActionSetsAttachInfo info{XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO};
    info.countActionSets = 1;
    // The helper cannot produce this mismatch, so the structure is filled by hand: a count of 1
    // with the pointer still null.
    EXPECT_EQ(xrAttachSessionActionSets(session, &info), XR_ERROR_VALIDATION_FAILURE) << "a count without sets";
    info.type = XR_TYPE_ACTIONS_SYNC_INFO;
    info.actionSets = &set;
    // The count and pointer are valid by now, which leaves the structure type as the one fault.
    EXPECT_EQ(xrAttachSessionActionSets(session, &info), XR_ERROR_VALIDATION_FAILURE) << "wrong structure type";
    // A good set stands before the bad one. The call is refused as a whole, and the attach below
    // shows that the good set was not attached on the way.
    EXPECT_EQ(attach({set, gone}), XR_ERROR_HANDLE_INVALID) << "a destroyed set";
    EXPECT_EQ(attach({set, XR_NULL_HANDLE}), XR_ERROR_HANDLE_INVALID) << "no set";

    ASSERT_EQ(attach({set}), XR_SUCCESS);
    EXPECT_EQ(attach({set}), XR_ERROR_ACTIONSETS_ALREADY_ATTACHED) << "the same again";
    EXPECT_EQ(attach({loose}), XR_ERROR_ACTIONSETS_ALREADY_ATTACHED) << "another set later";

    // The attached set takes no new actions and its actions no new bindings;
    // the other set still does.
    XrAction made = XR_NULL_HANDLE;
    // Creating an action in an attached set fails even though the name is new and the arguments
    // are otherwise the same as in the successful call on the loose set below.
    EXPECT_EQ(createAction(set, "late", "Late", XR_ACTION_TYPE_BOOLEAN_INPUT, {}, &made),
              XR_ERROR_ACTIONSETS_ALREADY_ATTACHED);
    const XrPath profile = path("/interaction_profiles/khr/simple_controller");
    const XrPath click = path("/user/hand/left/input/select/click");
    EXPECT_EQ(suggest(profile, {{select, click}}), XR_ERROR_ACTIONSETS_ALREADY_ATTACHED);
    // One frozen action is enough to refuse the whole suggestion, even with a free action listed
    // before it.
    EXPECT_EQ(suggest(profile, {{looseSelect, click}, {select, click}}), XR_ERROR_ACTIONSETS_ALREADY_ATTACHED);
    // The same profile and path are accepted for the loose action alone, so the refusals above
    // came from the attached action and not from the binding.
    EXPECT_EQ(suggest(profile, {{looseSelect, click}}), XR_SUCCESS);
    EXPECT_EQ(createAction(loose, "late", "Late", XR_ACTION_TYPE_BOOLEAN_INPUT, {}, &made), XR_SUCCESS);

    // A later session attaches again; the set stays frozen.
    ASSERT_EQ(xrDestroySession(session), XR_SUCCESS);
    // Must run before createSession, while the session variable still holds the destroyed handle.
    EXPECT_EQ(attach({set}), XR_ERROR_HANDLE_INVALID) << "a destroyed session";
    ASSERT_EQ(createSession(), XR_SUCCESS);
    // The loose set was refused by the first session, yet can be attached here: the limit of one
    // attachment counts per session.
    EXPECT_EQ(attach({set, loose}), XR_SUCCESS);
    // The set's freeze outlives the session that caused it.
    EXPECT_EQ(createAction(set, "later", "Later", XR_ACTION_TYPE_BOOLEAN_INPUT, {}, &made),
              XR_ERROR_ACTIONSETS_ALREADY_ATTACHED);
}

TEST_F(OpenXRActionSessionTest, ActionsOfSetsNotAttachedAreRefused)
{
    const XrActionSet set = actionSet("gameplay");
    const XrActionSet loose = actionSet("loose");
    const std::vector<XrAction> attachedActions = actionsOfEveryType(set, "action");
    const std::vector<XrAction> looseActions = actionsOfEveryType(loose, "action");
    const XrPath left = path("/user/hand/left");
    XrInteractionProfileState profile{XR_TYPE_INTERACTION_PROFILE_STATE};
    XrInputSourceLocalizedNameGetInfo nameInfo{XR_TYPE_INPUT_SOURCE_LOCALIZED_NAME_GET_INFO};
    // The path and the component flag are both acceptable, so that the missing attachment is what
    // the call below has to report.
    nameInfo.sourcePath = path("/user/hand/left/input/select/click");
    nameInfo.whichComponents = XR_INPUT_SOURCE_LOCALIZED_NAME_COMPONENT_BIT;
    uint32_t count = 0;

    // Nothing attached yet.
    for (size_t i = 0; i < attachedActions.size(); ++i) {
        for (Use how : AllUses) {
            // Pairs that do not fit are skipped, because they could be refused for their type and
            // hide the answer looked for here.
            if (fits(how, AllTypes[i])) {
                EXPECT_EQ(use(how, attachedActions[i]), XR_ERROR_ACTIONSET_NOT_ATTACHED) << int(how);
            }
        }
        // Enumerating bound sources takes actions of any type, so it runs once per action, outside
        // the loop over uses.
        XrBoundSourcesForActionEnumerateInfo sources{XR_TYPE_BOUND_SOURCES_FOR_ACTION_ENUMERATE_INFO};
        sources.action = attachedActions[i];
        EXPECT_EQ(xrEnumerateBoundSourcesForAction(session, &sources, 0, &count, nullptr),
                  XR_ERROR_ACTIONSET_NOT_ATTACHED) << i;
    }
    // The session has not begun either, so this also fixes the order of the checks: a missing
    // attachment is reported ahead of missing focus. The same holds for the haptic uses in the
    // loop above.
    EXPECT_EQ(sync({{set, XR_NULL_PATH}}), XR_ERROR_ACTIONSET_NOT_ATTACHED);
    // This call and the next name no action or set; they still need the session to have something
    // attached.
    EXPECT_EQ(xrGetCurrentInteractionProfile(session, left, &profile), XR_ERROR_ACTIONSET_NOT_ATTACHED);
    EXPECT_EQ(xrGetInputSourceLocalizedName(session, &nameInfo, 0, &count, nullptr), XR_ERROR_ACTIONSET_NOT_ATTACHED);

    // One set attached: the other's actions are still refused.
    ASSERT_EQ(attach({set}), XR_SUCCESS);
    // Without focus the haptic uses would answer XR_SESSION_NOT_FOCUSED instead of XR_SUCCESS for
    // the attached actions.
    ASSERT_NO_FATAL_FAILURE(focus());
    for (size_t i = 0; i < looseActions.size(); ++i)
        for (Use how : AllUses)
            if (fits(how, AllTypes[i])) {
                EXPECT_EQ(use(how, looseActions[i]), XR_ERROR_ACTIONSET_NOT_ATTACHED) << int(how);
                // No sync has happened yet. Reading is allowed all the same, and use() checks that
                // the state is inactive.
                EXPECT_EQ(use(how, attachedActions[i]), XR_SUCCESS) << int(how);
            }
    // One set that is not attached refuses the whole sync; the next call succeeds with the
    // attached set alone.
    EXPECT_EQ(sync({{set, XR_NULL_PATH}, {loose, XR_NULL_PATH}}), XR_ERROR_ACTIONSET_NOT_ATTACHED);
    EXPECT_EQ(sync({{set, XR_NULL_PATH}}), XR_SUCCESS);
}

TEST_F(OpenXRActionSessionTest, EveryInputIsInactiveAndEachCallWantsItsActionType)
{
    const XrActionSet set = actionSet("gameplay");
    const std::vector<XrAction> actions = actionsOfEveryType(set, "action");
    const XrPath profile = path("/interaction_profiles/khr/simple_controller");
    // Suggestions must come before the attach, which freezes them. Only the boolean, pose and
    // vibration actions get bindings, so the loop below covers bound and unbound actions alike and
    // expects the same answer from both.
    ASSERT_EQ(suggest(profile, {{actions[0], path("/user/hand/right/input/select/click")},
                                {actions[3], path("/user/hand/right/input/aim/pose")},
                                {actions[4], path("/user/hand/right/output/haptic")}}),
              XR_SUCCESS);
    ASSERT_EQ(attach({set}), XR_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(focus());
    // Twice: state that does not change between syncs stays inactive.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(sync({{set, XR_NULL_PATH}}), XR_SUCCESS);
        for (size_t i = 0; i < actions.size(); ++i)
            for (Use how : AllUses) {
                // Each round tries 30 pairs: 6 fit and succeed, 24 are mismatches. A bound boolean
                // action read as a float, for example, is refused rather than converted.
                const XrResult expected = fits(how, AllTypes[i]) ? XR_SUCCESS : XR_ERROR_ACTION_TYPE_MISMATCH;
                EXPECT_EQ(use(how, actions[i]), expected) << "action type " << AllTypes[i] << ", use " << int(how);
            }
    }
}

TEST_F(OpenXRActionSessionTest, StateChecksItsStructures)
{
    const XrActionSet set = actionSet("gameplay");
    const XrAction select = action(set, "select", XR_ACTION_TYPE_BOOLEAN_INPUT);
    ASSERT_EQ(attach({set}), XR_SUCCESS);
    XrActionStateGetInfo info{XR_TYPE_ACTION_STATE_GET_INFO};
    info.action = select;
    XrActionStateBoolean state{XR_TYPE_ACTION_STATE_BOOLEAN};
    // A first success shows that the inputs are good, and that reading state needs an attachment
    // but not a focused session. The calls after it each spoil one thing.
    EXPECT_EQ(xrGetActionStateBoolean(session, &info, &state), XR_SUCCESS);
    // The C++ type is right but the type field names the float state, so the field alone must
    // cause the refusal.
    XrActionStateBoolean wrongState{XR_TYPE_ACTION_STATE_FLOAT};
    EXPECT_EQ(xrGetActionStateBoolean(session, &info, &wrongState), XR_ERROR_VALIDATION_FAILURE);
    EXPECT_EQ(xrGetActionStateBoolean(session, &info, nullptr), XR_ERROR_VALIDATION_FAILURE);
    info.type = XR_TYPE_HAPTIC_ACTION_INFO;
    EXPECT_EQ(xrGetActionStateBoolean(session, &info, &state), XR_ERROR_VALIDATION_FAILURE);
    EXPECT_EQ(xrGetActionStateBoolean(session, nullptr, &state), XR_ERROR_VALIDATION_FAILURE);
    // Restores the structure type, so that the null action is the sole fault left. It gives a
    // handle error, not a validation failure.
    info.type = XR_TYPE_ACTION_STATE_GET_INFO;
    info.action = XR_NULL_HANDLE;
    EXPECT_EQ(xrGetActionStateBoolean(session, &info, &state), XR_ERROR_HANDLE_INVALID);
}

TEST_F(OpenXRActionSessionTest, SubactionPathsMustBeOnesTheActionDeclared)
{
    const XrPath left = path("/user/hand/left");
    const XrPath right = path("/user/hand/right");
    const XrPath head = path("/user/head");
    const XrActionSet set = actionSet("gameplay");
    const XrActionSet other = actionSet("other");
    // Declares the head path somewhere in the instance, so the cases below can tell a path that is
    // known but belongs to another action from one that was never made.
    action(other, "gaze", XR_ACTION_TYPE_POSE_INPUT, {head});
    // Both batches live in the same set and differ only in whether they declare the two hands,
    // which separates the rule for an action from the rule for a set.
    const std::vector<XrAction> handed = actionsOfEveryType(set, "handed", {left, right});
    const std::vector<XrAction> plain = actionsOfEveryType(set, "plain");
    ASSERT_EQ(attach({set, other}), XR_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(focus());

    // Two refusals are kept apart: XR_ERROR_PATH_INVALID for a value that is no path at all, and
    // XR_ERROR_PATH_UNSUPPORTED for a real path that the action did not declare. XR_NULL_PATH
    // means no restriction and suits both kinds of action, while even a hand path is refused by an
    // action that declared none.
    struct Case {
        const char* what;
        XrPath subactionPath;
        XrResult handedExpected;
        XrResult plainExpected;
    };
    const Case cases[] = {
        {"all subaction paths", XR_NULL_PATH, XR_SUCCESS, XR_SUCCESS},
        {"a declared path", left, XR_SUCCESS, XR_ERROR_PATH_UNSUPPORTED},
        {"the other declared path", right, XR_SUCCESS, XR_ERROR_PATH_UNSUPPORTED},
        {"a path declared by another set's action", head, XR_ERROR_PATH_UNSUPPORTED, XR_ERROR_PATH_UNSUPPORTED},
        {"a path never handed out", UnknownPath, XR_ERROR_PATH_INVALID, XR_ERROR_PATH_INVALID},
    };
    for (const Case& c : cases)
        for (size_t i = 0; i < handed.size(); ++i)
            for (Use how : AllUses) {
                // A pair of the wrong type could fail for that reason, so only the path may decide
                // the result here.
                if (!fits(how, AllTypes[i]))
                    continue;
                EXPECT_EQ(use(how, handed[i], c.subactionPath), c.handedExpected) << c.what << ", use " << int(how);
                EXPECT_EQ(use(how, plain[i], c.subactionPath), c.plainExpected) << c.what << ", use " << int(how);
            }

    // A sync names a set with a subaction path that one of its actions declared.
    EXPECT_EQ(sync({{set, left}, {set, right}}), XR_SUCCESS);
    // The head path was declared in the other set, which does not count for this one; the next
    // call shows it accepted there.
    EXPECT_EQ(sync({{set, head}}), XR_ERROR_PATH_UNSUPPORTED);
    EXPECT_EQ(sync({{other, head}, {set, XR_NULL_PATH}}), XR_SUCCESS);
    // A real path that no action here declared, in contrast to the invalid value that follows.
    EXPECT_EQ(sync({{set, path("/user/gamepad")}}), XR_ERROR_PATH_UNSUPPORTED);
    EXPECT_EQ(sync({{set, UnknownPath}}), XR_ERROR_PATH_INVALID);
}

TEST_F(OpenXRActionSessionTest, SyncingNeedsFocus)
{
    const XrActionSet set = actionSet("gameplay");
    const XrAction buzz = action(set, "buzz", XR_ACTION_TYPE_VIBRATION_OUTPUT);
    ASSERT_EQ(attach({set}), XR_SUCCESS);
    // Not begun: not focused, so nothing syncs and no vibration is taken.
    EXPECT_EQ(sync({{set, XR_NULL_PATH}}), XR_SESSION_NOT_FOCUSED);
    // Even a sync that names no set depends on focus.
    EXPECT_EQ(sync({}), XR_SESSION_NOT_FOCUSED);
    // XR_SESSION_NOT_FOCUSED is a success code in OpenXR, not an error, so a caller that tests
    // only for failure would take this vibration as played.
    EXPECT_EQ(vibrate(buzz), XR_SESSION_NOT_FOCUSED);
    EXPECT_EQ(stopVibration(buzz), XR_SESSION_NOT_FOCUSED);

    ASSERT_NO_FATAL_FAILURE(focus());
    EXPECT_EQ(sync({{set, XR_NULL_PATH}}), XR_SUCCESS);
    // An empty list is fine for a sync, while attaching an empty list is a validation failure.
    EXPECT_EQ(sync({}), XR_SUCCESS) << "no active set";
    EXPECT_EQ(vibrate(buzz), XR_SUCCESS);
    EXPECT_EQ(stopVibration(buzz), XR_SUCCESS);

    XrActionsSyncInfo info{XR_TYPE_ACTIONS_SYNC_INFO};
    info.countActiveActionSets = 1;
    EXPECT_EQ(xrSyncActions(session, &info), XR_ERROR_VALIDATION_FAILURE) << "a count without sets";
    EXPECT_EQ(xrSyncActions(session, nullptr), XR_ERROR_VALIDATION_FAILURE) << "no structure";
    const XrActiveActionSet active{set, XR_NULL_PATH};
    // With the set pointer filled in, the wrong structure type is the remaining fault for the call
    // below.
    info.activeActionSets = &active;
    info.type = XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO;
    EXPECT_EQ(xrSyncActions(session, &info), XR_ERROR_VALIDATION_FAILURE) << "wrong structure type";
    EXPECT_EQ(sync({{XR_NULL_HANDLE, XR_NULL_PATH}}), XR_ERROR_HANDLE_INVALID) << "no set";
}

TEST_F(OpenXRActionSessionTest, HapticsTakeVibrationsOnly)
{
    const XrActionSet set = actionSet("gameplay");
    const XrAction buzz = action(set, "buzz", XR_ACTION_TYPE_VIBRATION_OUTPUT);
    ASSERT_EQ(attach({set}), XR_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(focus());

    XrHapticActionInfo info{XR_TYPE_HAPTIC_ACTION_INFO};
    info.action = buzz;
    XrHapticVibration vibration{XR_TYPE_HAPTIC_VIBRATION};
    // OpenXR durations are in nanoseconds, so this is 0.3 seconds. Amplitude runs from 0 to 1,
    // which makes the value below full strength.
    vibration.duration = 300'000'000;
    vibration.frequency = 160.0f;
    vibration.amplitude = 1.0f;
    // The base header shares its leading type and next fields with the concrete haptic structures,
    // and the type field tells the runtime which one it was given.
    const auto* feedback = reinterpret_cast<const XrHapticBaseHeader*>(&vibration);
    EXPECT_EQ(xrApplyHapticFeedback(session, &info, feedback), XR_SUCCESS);

    // Its type is a genuine OpenXR one but describes no haptic output, so it must be refused
    // although the pointer is valid.
    const XrHapticActionInfo notVibration{XR_TYPE_HAPTIC_ACTION_INFO};
    EXPECT_EQ(xrApplyHapticFeedback(session, &info, reinterpret_cast<const XrHapticBaseHeader*>(&notVibration)),
              XR_ERROR_VALIDATION_FAILURE)
        << "a haptic event of no haptic type";
    EXPECT_EQ(xrApplyHapticFeedback(session, &info, nullptr), XR_ERROR_VALIDATION_FAILURE) << "no haptic event";
    // The action and the feedback stay valid, so both calls below can fail only because of this
    // type.
    info.type = XR_TYPE_ACTION_STATE_GET_INFO;
    EXPECT_EQ(xrApplyHapticFeedback(session, &info, feedback), XR_ERROR_VALIDATION_FAILURE) << "wrong info type";
    EXPECT_EQ(xrStopHapticFeedback(session, &info), XR_ERROR_VALIDATION_FAILURE) << "wrong info type";
    EXPECT_EQ(xrStopHapticFeedback(session, nullptr), XR_ERROR_VALIDATION_FAILURE) << "no info";
}

TEST_F(OpenXRActionSessionTest, NoInteractionProfileIsCurrent)
{
    const XrActionSet set = actionSet("gameplay");
    const XrAction select = action(set, "select", XR_ACTION_TYPE_BOOLEAN_INPUT);
    // A binding is suggested and synced before the query, so the null profile found below comes
    // from the absence of a controller and not from missing suggestions.
    ASSERT_EQ(suggest(path("/interaction_profiles/khr/simple_controller"),
                      {{select, path("/user/hand/left/input/select/click")}}),
              XR_SUCCESS);
    ASSERT_EQ(attach({set}), XR_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(focus());
    ASSERT_EQ(sync({{set, XR_NULL_PATH}}), XR_SUCCESS);

    struct Case {
        XrPath topLevelUserPath;
        XrResult expected;
    };
    // The five top-level user paths succeed even though just the left hand has a binding. Paths
    // that exist but are no top-level user path, such as the parent "/user/hand" or a full input
    // path, are unsupported. The unknown value and XR_NULL_PATH are not paths, so they are
    // invalid.
    const Case cases[] = {
        {path("/user/head"), XR_SUCCESS},
        {path("/user/hand/left"), XR_SUCCESS},
        {path("/user/hand/right"), XR_SUCCESS},
        {path("/user/gamepad"), XR_SUCCESS},
        {path("/user/treadmill"), XR_SUCCESS},
        {path("/user/hand"), XR_ERROR_PATH_UNSUPPORTED},
        {path("/user"), XR_ERROR_PATH_UNSUPPORTED},
        {path("/user/hand/left/input/select/click"), XR_ERROR_PATH_UNSUPPORTED},
        {path("/interaction_profiles/khr/simple_controller"), XR_ERROR_PATH_UNSUPPORTED},
        {UnknownPath, XR_ERROR_PATH_INVALID},
        {XR_NULL_PATH, XR_ERROR_PATH_INVALID},
    };
    for (const Case& c : cases) {
        XrInteractionProfileState state{XR_TYPE_INTERACTION_PROFILE_STATE};
        // Preset to a value other than null, so the check below proves that the call wrote the
        // field.
        state.interactionProfile = UnknownPath;
        ASSERT_EQ(xrGetCurrentInteractionProfile(session, c.topLevelUserPath, &state), c.expected)
            << c.topLevelUserPath;
        if (c.expected == XR_SUCCESS) {
            EXPECT_EQ(state.interactionProfile, XR_NULL_PATH) << c.topLevelUserPath;
        }
    }
    // A structure of the right C++ type that is labelled as something else, asked about a path
    // that succeeded above.
    XrInteractionProfileState wrong{XR_TYPE_ACTION_STATE_POSE};
    EXPECT_EQ(xrGetCurrentInteractionProfile(session, path("/user/head"), &wrong), XR_ERROR_VALIDATION_FAILURE);
}

TEST_F(OpenXRActionSessionTest, NoActionHasBoundSources)
{
    const XrActionSet set = actionSet("gameplay");
    const XrAction select = action(set, "select", XR_ACTION_TYPE_BOOLEAN_INPUT);
    const XrPath click = path("/user/hand/left/input/select/click");
    ASSERT_EQ(suggest(path("/interaction_profiles/khr/simple_controller"), {{select, click}}), XR_SUCCESS);
    ASSERT_EQ(attach({set}), XR_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(focus());
    ASSERT_EQ(sync({{set, XR_NULL_PATH}}), XR_SUCCESS);

    XrBoundSourcesForActionEnumerateInfo info{XR_TYPE_BOUND_SOURCES_FOR_ACTION_ENUMERATE_INFO};
    info.action = select;
    // Starts at 99 so that a zero afterwards must have been written by the call. It is set again
    // before the second enumeration for the same reason.
    uint32_t count = 99;
    EXPECT_EQ(xrEnumerateBoundSourcesForAction(session, &info, 0, &count, nullptr), XR_SUCCESS);
    EXPECT_EQ(count, 0u);
    std::array<XrPath, 2> sources{UnknownPath, UnknownPath};
    count = 99;
    // A capacity of 2 with nothing to return still succeeds, and the array keeps its marker
    // values.
    EXPECT_EQ(xrEnumerateBoundSourcesForAction(session, &info, 2, &count, sources.data()), XR_SUCCESS);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(sources[0], UnknownPath) << "the array is left as it was";
    // The count is the one output that may not be missing; the null array in the first call was
    // fine because its capacity was 0.
    EXPECT_EQ(xrEnumerateBoundSourcesForAction(session, &info, 0, nullptr, nullptr), XR_ERROR_VALIDATION_FAILURE);
    info.type = XR_TYPE_ACTION_STATE_GET_INFO;
    EXPECT_EQ(xrEnumerateBoundSourcesForAction(session, &info, 0, &count, nullptr), XR_ERROR_VALIDATION_FAILURE);

    // With no bound source, no path names one.
    struct Case {
        const char* what;
        XrPath sourcePath;
        XrInputSourceLocalizedNameFlags components;
        XrResult expected;
    };
    // A suggested binding is a real path but not a bound source, hence unsupported rather than
    // invalid. The flags are checked too: none at all is a validation failure, and so is an
    // undefined bit. The component bit is 4, and 4 << 3 is 32, outside the three defined bits 1, 2
    // and 4.
    const Case cases[] = {
        {"a suggested binding", click, XR_INPUT_SOURCE_LOCALIZED_NAME_COMPONENT_BIT, XR_ERROR_PATH_UNSUPPORTED},
        {"every part of its name", click,
         XR_INPUT_SOURCE_LOCALIZED_NAME_USER_PATH_BIT | XR_INPUT_SOURCE_LOCALIZED_NAME_INTERACTION_PROFILE_BIT |
             XR_INPUT_SOURCE_LOCALIZED_NAME_COMPONENT_BIT,
         XR_ERROR_PATH_UNSUPPORTED},
        {"a path never handed out", UnknownPath, XR_INPUT_SOURCE_LOCALIZED_NAME_USER_PATH_BIT, XR_ERROR_PATH_INVALID},
        {"no part of the name", click, 0, XR_ERROR_VALIDATION_FAILURE},
        {"a part OpenXR does not define", click, XR_INPUT_SOURCE_LOCALIZED_NAME_COMPONENT_BIT << 3,
         XR_ERROR_VALIDATION_FAILURE},
    };
    for (const Case& c : cases) {
        XrInputSourceLocalizedNameGetInfo nameInfo{XR_TYPE_INPUT_SOURCE_LOCALIZED_NAME_GET_INFO};
        nameInfo.sourcePath = c.sourcePath;
        nameInfo.whichComponents = c.components;
        char name[64];
        // Passes a real buffer of 64 characters, so a lack of room cannot be what refuses the
        // call.
        EXPECT_EQ(xrGetInputSourceLocalizedName(session, &nameInfo, sizeof(name), &count, name), c.expected)
            << c.what;
    }
}

TEST_F(OpenXRActionSessionTest, DestroyedActionsAndSetsAreInvalidHandlesInTheSession)
{
    const XrActionSet set = actionSet("gameplay");
    const XrAction select = action(set, "select", XR_ACTION_TYPE_BOOLEAN_INPUT);
    const XrAction buzz = action(set, "buzz", XR_ACTION_TYPE_VIBRATION_OUTPUT);
    const XrAction aim = action(set, "aim", XR_ACTION_TYPE_POSE_INPUT);
    ASSERT_EQ(attach({set}), XR_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(focus());

    ASSERT_EQ(xrDestroyAction(select), XR_SUCCESS);
    EXPECT_EQ(use(Use::Boolean, select), XR_ERROR_HANDLE_INVALID);
    // Destroying one action leaves the others in the attached set usable.
    EXPECT_EQ(use(Use::Pose, aim), XR_SUCCESS) << "its sibling lives on";
    // The set still syncs after losing an action, though the attachment was made while it had
    // three.
    EXPECT_EQ(sync({{set, XR_NULL_PATH}}), XR_SUCCESS);

    // Destroying the set takes its remaining actions with it. Neither aim nor buzz is destroyed by
    // itself, yet both handles are invalid from here on.
    ASSERT_EQ(xrDestroyActionSet(set), XR_SUCCESS);
    EXPECT_EQ(sync({{set, XR_NULL_PATH}}), XR_ERROR_HANDLE_INVALID);
    EXPECT_EQ(use(Use::Pose, aim), XR_ERROR_HANDLE_INVALID);
    EXPECT_EQ(use(Use::Vibrate, buzz), XR_ERROR_HANDLE_INVALID);
    EXPECT_EQ(use(Use::StopVibration, buzz), XR_ERROR_HANDLE_INVALID);
    XrBoundSourcesForActionEnumerateInfo info{XR_TYPE_BOUND_SOURCES_FOR_ACTION_ENUMERATE_INFO};
    info.action = aim;
    uint32_t count = 0;
    EXPECT_EQ(xrEnumerateBoundSourcesForAction(session, &info, 0, &count, nullptr), XR_ERROR_HANDLE_INVALID);
    // Names no set, so the destroyed one cannot affect it. XR_SUCCESS instead of
    // XR_SESSION_NOT_FOCUSED shows that the session kept its focus.
    EXPECT_EQ(sync({}), XR_SUCCESS) << "the session itself is still focused";
}

// The set-up of a typical application: actions per hand, bindings suggested
// for several controllers (any refusal would stop it), then a few frames of
// input per hand.
TEST_F(OpenXRActionSessionTest, AnApplicationSuggestingSeveralControllersRunsWithInactiveInput)
{
    const XrPath hands[] = {path("/user/hand/left"), path("/user/hand/right")};
    // The same two paths as a vector, the form the action helper takes for its subaction paths.
    const std::vector<XrPath> both(std::begin(hands), std::end(hands));
    const XrActionSet set = actionSet("gameplay");
    const XrAction grab = action(set, "grab_object", XR_ACTION_TYPE_FLOAT_INPUT, both);
    const XrAction pose = action(set, "hand_pose", XR_ACTION_TYPE_POSE_INPUT, both);
    const XrAction buzz = action(set, "vibrate_hand", XR_ACTION_TYPE_VIBRATION_OUTPUT, both);
    const XrAction quit = action(set, "quit_session", XR_ACTION_TYPE_BOOLEAN_INPUT, both);

    // Holds the two inputs that differ between controllers, as paths relative to a hand. The grip
    // pose and the haptic output are the same for every profile and are added in the loop.
    struct Profile {
        const char* path;
        const char* grab;
        const char* quit;
    };
    const Profile profiles[] = {
        {"/interaction_profiles/khr/simple_controller", "input/select/click", "input/menu/click"},
        {"/interaction_profiles/example/trigger_controller", "input/trigger/value", "input/menu/click"},
        {"/interaction_profiles/example/squeeze_controller", "input/squeeze/click", "input/b/click"},
        {"/interaction_profiles/example/pad_controller", "input/trackpad/click", "input/home/click"},
        {"/interaction_profiles/example2/thumb_controller", "input/squeeze/value", "input/thumbstick/click"},
    };
    for (const Profile& profile : profiles) {
        std::vector<XrActionSuggestedBinding> bindings;
        // Each profile gets 8 bindings in one suggestion, 4 actions for each of 2 hands. The hand
        // prefix ends in a slash, so "/user/hand/left/" and "input/select/click" join to
        // "/user/hand/left/input/select/click".
        for (const char* hand : {"/user/hand/left/", "/user/hand/right/"}) {
            const std::string user = hand;
            // The grab action is a float, yet some profiles bind it to a click input. Such
            // suggestions must be accepted too.
            bindings.push_back({grab, path((user + profile.grab).c_str())});
            bindings.push_back({quit, path((user + profile.quit).c_str())});
            bindings.push_back({pose, path((user + "input/grip/pose").c_str())});
            bindings.push_back({buzz, path((user + "output/haptic").c_str())});
        }
        ASSERT_EQ(suggest(path(profile.path), bindings), XR_SUCCESS) << profile.path;
    }
    ASSERT_EQ(attach({set}), XR_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(focus());

    for (int frame = 0; frame < 3; ++frame) {
        // Syncs at the start of the frame, as an application does, before reading any state. Later
        // frames must give the same answers as the first.
        ASSERT_EQ(sync({{set, XR_NULL_PATH}}), XR_SUCCESS);
        for (XrPath hand : hands) {
            // Each read is limited to one hand, which is allowed because the actions declared both
            // hands when they were created.
            EXPECT_EQ(use(Use::Float, grab, hand), XR_SUCCESS);
            EXPECT_EQ(use(Use::Pose, pose, hand), XR_SUCCESS);
            EXPECT_EQ(use(Use::Boolean, quit, hand), XR_SUCCESS);
            EXPECT_EQ(use(Use::Vibrate, buzz, hand), XR_SUCCESS);
            XrInteractionProfileState current{XR_TYPE_INTERACTION_PROFILE_STATE};
            EXPECT_EQ(xrGetCurrentInteractionProfile(session, hand, &current), XR_SUCCESS);
            EXPECT_EQ(current.interactionProfile, XR_NULL_PATH);
        }
    }
    // No interaction profile ever becomes current, so none changes.
    XrEventDataBuffer event{XR_TYPE_EVENT_DATA_BUFFER};
    // Expects an empty queue: the state changes of beginning the session were already read by
    // focus(), so an event found here would be an unexpected one, and its type is printed.
    EXPECT_EQ(xrPollEvent(instance, &event), XR_EVENT_UNAVAILABLE) << event.type;
}

TEST_F(OpenXRActionSessionTest, ALostSessionAnswersSessionLostToEveryActionCall)
{
    // This set is never attached. Without the loss the calls below would answer
    // XR_ERROR_ACTIONSET_NOT_ATTACHED, so the test also shows that a lost session is reported
    // ahead of that.
    const XrActionSet set = actionSet("gameplay");
    const std::vector<XrAction> actions = actionsOfEveryType(set, "action");
    // Focus comes before the service stops, and it also reads the earlier state changes, so that
    // the loss is the only state left to find.
    ASSERT_NO_FATAL_FAILURE(focus());
    stopService();
    // Polling events finds the loss.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    States seen;
    while (seen.empty() && std::chrono::steady_clock::now() < deadline) {
        seen = states();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Exactly one state is expected. If the deadline passes, seen is empty and the test stops here
    // instead of failing on every call below.
    ASSERT_EQ(seen, States{XR_SESSION_STATE_LOSS_PENDING});

    // Attaching would be valid in a live session, since this one has nothing attached yet.
    EXPECT_EQ(attach({set}), XR_ERROR_SESSION_LOST);
    EXPECT_EQ(sync({{set, XR_NULL_PATH}}), XR_ERROR_SESSION_LOST);
    for (size_t i = 0; i < actions.size(); ++i)
        for (Use how : AllUses)
            if (fits(how, AllTypes[i])) {
                // Covers reading and haptics alike. Only fitting pairs are tried, so a type
                // mismatch cannot be the answer.
                EXPECT_EQ(use(how, actions[i]), XR_ERROR_SESSION_LOST) << int(how);
            }
    XrInteractionProfileState profile{XR_TYPE_INTERACTION_PROFILE_STATE};
    EXPECT_EQ(xrGetCurrentInteractionProfile(session, path("/user/head"), &profile), XR_ERROR_SESSION_LOST);
    XrBoundSourcesForActionEnumerateInfo sources{XR_TYPE_BOUND_SOURCES_FOR_ACTION_ENUMERATE_INFO};
    sources.action = actions[0];
    uint32_t count = 0;
    EXPECT_EQ(xrEnumerateBoundSourcesForAction(session, &sources, 0, &count, nullptr), XR_ERROR_SESSION_LOST);
    XrInputSourceLocalizedNameGetInfo nameInfo{XR_TYPE_INPUT_SOURCE_LOCALIZED_NAME_GET_INFO};
    // The request is well formed, so that the loss of the session is what the call has to report.
    nameInfo.sourcePath = path("/user/hand/left/input/select/click");
    nameInfo.whichComponents = XR_INPUT_SOURCE_LOCALIZED_NAME_COMPONENT_BIT;
    EXPECT_EQ(xrGetInputSourceLocalizedName(session, &nameInfo, 0, &count, nullptr), XR_ERROR_SESSION_LOST);
}

} // namespace
} // namespace LVR::Test
