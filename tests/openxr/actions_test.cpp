// Action sets, actions and suggested bindings: what an instance accepts
// before any session, through the real loader.
#include "openxr/actions_fixture.h"

namespace LVR::Test {
namespace {

using OpenXRActionsTest = ActionsFixture;

// Tries each name against a single standing set, `existing`. A set that a case manages to make is
// destroyed before the next case, so the rows do not depend on their order.
TEST_F(OpenXRActionsTest, ActionSetNamesFollowOpenXRRules)
{
    XrActionSet existing = XR_NULL_HANDLE;
    // Stays alive through the loop, as the two rows that expect a duplicate collide with it.
    ASSERT_EQ(createActionSet("gameplay", "Gameplay", &existing), XR_SUCCESS);
    struct Case {
        const char* name;
        const char* localizedName;
        XrResult expected;
    };
    // Each refused row breaks one rule only, so its expected result does not hang on which check
    // runs first. A name has to be a single path component: lower-case letters, digits, dashes,
    // underscores and periods, but not periods alone. The localized name may hold capitals and
    // spaces. In the last two rows, "gameplay" with "Another gameplay" clashes by name alone, and
    // "gameplay2" with "Gameplay" by localized name alone.
    const Case cases[] = {
        {"menu", "Menu", XR_SUCCESS},
        {"with-dash_underscore.and.period9", "Punctuation", XR_SUCCESS},
        {"", "Nameless", XR_ERROR_NAME_INVALID},
        {"unlabelled", "", XR_ERROR_LOCALIZED_NAME_INVALID},
        {"Upper", "Upper", XR_ERROR_PATH_FORMAT_INVALID},
        {"two/levels", "Two levels", XR_ERROR_PATH_FORMAT_INVALID},
        {"with space", "With space", XR_ERROR_PATH_FORMAT_INVALID},
        {"..", "Periods", XR_ERROR_PATH_FORMAT_INVALID},
        {"gameplay", "Another gameplay", XR_ERROR_NAME_DUPLICATED},
        {"gameplay2", "Gameplay", XR_ERROR_LOCALIZED_NAME_DUPLICATED},
    };
    for (const Case& c : cases) {
        // Fresh for each case, so that a refused call does not leave the handle of an earlier case
        // to be destroyed twice.
        XrActionSet made = XR_NULL_HANDLE;
        EXPECT_EQ(createActionSet(c.name, c.localizedName, &made), c.expected) << c.name << " / " << c.localizedName;
        // Asks for the handle rather than the expected result: a set made against expectation is
        // cleared away too and cannot upset later rows.
        if (made != XR_NULL_HANDLE) {
            EXPECT_EQ(xrDestroyActionSet(made), XR_SUCCESS) << c.name;
        }
    }

    // Once the set that holds a name is gone, the name is free again.
    ASSERT_EQ(xrDestroyActionSet(existing), XR_SUCCESS);
    // Takes both names again in one call; if either were still held, this would give one of the
    // duplicate errors.
    EXPECT_EQ(createActionSet("gameplay", "Gameplay", &existing), XR_SUCCESS);
}

// Fills the structure by hand, because `createActionSet` always writes the right type and
// terminated names. One thing is wrong at a time and is put right before the next, so the success
// at the end shows that each refusal came from its own fault.
TEST_F(OpenXRActionsTest, ActionSetCreationChecksItsStructure)
{
    // The type of an action's structure where an action set's belongs.
    XrActionSetCreateInfo info{XR_TYPE_ACTION_CREATE_INFO};
    std::strcpy(info.actionSetName, "set");
    std::strcpy(info.localizedActionSetName, "Set");
    XrActionSet made = XR_NULL_HANDLE;
    EXPECT_EQ(xrCreateActionSet(instance, &info, &made), XR_ERROR_VALIDATION_FAILURE) << "wrong structure type";

    info.type = XR_TYPE_ACTION_SET_CREATE_INFO;
    // Fills the array to its last byte, leaving no room for a terminator.
    std::memset(info.actionSetName, 'a', sizeof(info.actionSetName));
    EXPECT_EQ(xrCreateActionSet(instance, &info, &made), XR_ERROR_VALIDATION_FAILURE) << "unterminated name";
    // Writes just four bytes, "set" and its terminator. The letters behind them stay, so the calls
    // below also show that what follows the terminator does not count.
    std::strcpy(info.actionSetName, "set");
    std::memset(info.localizedActionSetName, 'a', sizeof(info.localizedActionSetName));
    EXPECT_EQ(xrCreateActionSet(instance, &info, &made), XR_ERROR_VALIDATION_FAILURE)
        << "unterminated localized name";
    std::strcpy(info.localizedActionSetName, "Set");
    EXPECT_EQ(xrCreateActionSet(instance, &info, nullptr), XR_ERROR_VALIDATION_FAILURE) << "no handle to fill";
    EXPECT_EQ(xrCreateActionSet(instance, &info, &made), XR_SUCCESS);
}

// Runs a table of actions against one set that already holds "teleport". As with action sets, what
// a case makes is destroyed at once, so rows clash only with that action and not with each other.
TEST_F(OpenXRActionsTest, ActionsFollowOpenXRRulesForNamesTypesAndSubactionPaths)
{
    const XrActionSet set = actionSet("gameplay");
    // `action` uses the text as localized name too. Both duplicate rows need this: "teleport" with
    // "Teleport again" clashes by name, "teleport2" with "teleport" by localized name.
    action(set, "teleport", XR_ACTION_TYPE_BOOLEAN_INPUT);
    // Names need only be unique within their set.
    const XrActionSet other = actionSet("menu");
    // The first row of the table makes a "select" in `set` while this one is alive, and expects
    // success.
    action(other, "select", XR_ACTION_TYPE_BOOLEAN_INPUT);

    const XrPath left = path("/user/hand/left");
    const XrPath right = path("/user/hand/right");
    struct Case {
        const char* what;
        const char* name;
        const char* localizedName;
        XrActionType type;
        std::vector<XrPath> subactionPaths;
        XrResult expected;
    };
    // The subaction path rows tell two errors apart. A path that the instance knows but that may
    // not stand here, such as "/user" or a second `left`, gives XR_ERROR_PATH_UNSUPPORTED; a value
    // that stands for no path, such as `UnknownPath` or XR_NULL_PATH, gives XR_ERROR_PATH_INVALID.
    // The `path` calls run while the array is built, so a failure in one is reported before the
    // first case.
    const Case cases[] = {
        {"a boolean", "select", "Select", XR_ACTION_TYPE_BOOLEAN_INPUT, {}, XR_SUCCESS},
        {"a float", "throttle", "Throttle", XR_ACTION_TYPE_FLOAT_INPUT, {}, XR_SUCCESS},
        {"a vector", "move", "Move", XR_ACTION_TYPE_VECTOR2F_INPUT, {}, XR_SUCCESS},
        {"a pose", "hand_pose", "Hand pose", XR_ACTION_TYPE_POSE_INPUT, {left, right}, XR_SUCCESS},
        {"a vibration", "buzz", "Buzz", XR_ACTION_TYPE_VIBRATION_OUTPUT, {right}, XR_SUCCESS},
        {"every subaction path OpenXR allows", "all_users", "All users", XR_ACTION_TYPE_BOOLEAN_INPUT,
         {path("/user/head"), left, right, path("/user/gamepad")}, XR_SUCCESS},
        {"no type", "untyped", "Untyped", XrActionType(0), {}, XR_ERROR_VALIDATION_FAILURE},
        {"an unknown type", "strange", "Strange", XrActionType(7), {}, XR_ERROR_VALIDATION_FAILURE},
        {"an empty name", "", "Nameless", XR_ACTION_TYPE_BOOLEAN_INPUT, {}, XR_ERROR_NAME_INVALID},
        {"an empty localized name", "unlabelled", "", XR_ACTION_TYPE_BOOLEAN_INPUT, {},
         XR_ERROR_LOCALIZED_NAME_INVALID},
        {"a name that is no path component", "Teleport!", "Loud teleport", XR_ACTION_TYPE_BOOLEAN_INPUT, {},
         XR_ERROR_PATH_FORMAT_INVALID},
        {"a name taken in the set", "teleport", "Teleport again", XR_ACTION_TYPE_BOOLEAN_INPUT, {},
         XR_ERROR_NAME_DUPLICATED},
        {"a localized name taken in the set", "teleport2", "teleport", XR_ACTION_TYPE_BOOLEAN_INPUT, {},
         XR_ERROR_LOCALIZED_NAME_DUPLICATED},
        {"a subaction path twice", "twice", "Twice", XR_ACTION_TYPE_BOOLEAN_INPUT, {left, left},
         XR_ERROR_PATH_UNSUPPORTED},
        {"a subaction path below a hand", "finger", "Finger", XR_ACTION_TYPE_BOOLEAN_INPUT,
         {path("/user/hand/left/input/select/click")}, XR_ERROR_PATH_UNSUPPORTED},
        {"/user itself", "user", "User", XR_ACTION_TYPE_BOOLEAN_INPUT, {path("/user")}, XR_ERROR_PATH_UNSUPPORTED},
        {"a treadmill, which OpenXR leaves out of subaction paths", "walk", "Walk", XR_ACTION_TYPE_FLOAT_INPUT,
         {path("/user/treadmill")}, XR_ERROR_PATH_UNSUPPORTED},
        {"a path never handed out", "ghost", "Ghost", XR_ACTION_TYPE_BOOLEAN_INPUT, {UnknownPath},
         XR_ERROR_PATH_INVALID},
        {"XR_NULL_PATH", "null_path", "Null path", XR_ACTION_TYPE_BOOLEAN_INPUT, {XR_NULL_PATH},
         XR_ERROR_PATH_INVALID},
    };
    for (const Case& c : cases) {
        XrAction made = XR_NULL_HANDLE;
        EXPECT_EQ(createAction(set, c.name, c.localizedName, c.type, c.subactionPaths, &made), c.expected) << c.what;
        if (made != XR_NULL_HANDLE) {
            EXPECT_EQ(xrDestroyAction(made), XR_SUCCESS) << c.what;
        }
    }

    XrActionCreateInfo info{XR_TYPE_ACTION_CREATE_INFO};
    std::strcpy(info.actionName, "dangling");
    std::strcpy(info.localizedActionName, "Dangling");
    info.actionType = XR_ACTION_TYPE_BOOLEAN_INPUT;
    // `subactionPaths` is still null from the braces, so the count promises a path that is not
    // there. `createAction` cannot produce this, since it takes count and pointer from the same
    // vector.
    info.countSubactionPaths = 1;
    XrAction made = XR_NULL_HANDLE;
    EXPECT_EQ(xrCreateAction(set, &info, &made), XR_ERROR_VALIDATION_FAILURE) << "a count without paths";
    // Back to a valid count, so that the wrong type is the only thing left to refuse.
    info.countSubactionPaths = 0;
    info.type = XR_TYPE_ACTION_SET_CREATE_INFO;
    EXPECT_EQ(xrCreateAction(set, &info, &made), XR_ERROR_VALIDATION_FAILURE) << "wrong structure type";
}

// Suggests bindings for two kinds of profile: one whose inputs and outputs are checked against a
// list, and one where only the form of the paths counts. The table goes through `suggest`;
// structures that `suggest` cannot build are filled in by hand after it.
TEST_F(OpenXRActionsTest, SuggestedBindingsTakeEveryWellFormedProfileAndRefuseMalformedPaths)
{
    const XrActionSet set = actionSet("gameplay");
    const XrAction select = action(set, "select", XR_ACTION_TYPE_BOOLEAN_INPUT);
    const XrAction grab = action(set, "grab", XR_ACTION_TYPE_FLOAT_INPUT);
    const XrAction aim = action(set, "aim", XR_ACTION_TYPE_POSE_INPUT);
    const XrAction buzz = action(set, "buzz", XR_ACTION_TYPE_VIBRATION_OUTPUT);
    // Destroyed at once, but the variable keeps the old handle value for the row "a destroyed
    // action".
    const XrAction gone = action(set, "gone", XR_ACTION_TYPE_BOOLEAN_INPUT);
    ASSERT_EQ(xrDestroyAction(gone), XR_SUCCESS);

    // `simple` is held to its own inputs, so "trigger/value" on a hand is refused for it. For
    // `generic` a well-formed binding is enough, and "trigger/click" on a hand passes.
    const char* const simple = "/interaction_profiles/khr/simple_controller";
    const char* const generic = "/interaction_profiles/example/test_controller";
    struct Binding {
        XrAction action;
        const char* path; // null: use `raw`
        // Rows that give a path text leave this out; it is read only when `path` is null.
        XrPath raw = XR_NULL_PATH;
    };
    struct Case {
        const char* what;
        const char* profile; // null: UnknownPath
        std::vector<Binding> bindings;
        XrResult expected;
    };
    // An accepted input is a top-level user path, "/input/", an identifier and at most one
    // component: "/user/hand/left/input/a/click" passes, the same with "/more" does not. An output
    // takes no component, so "output/haptic" passes and "output/haptic/value" does not. One bad
    // binding fails the whole call, even beside a good one.
    const Case cases[] = {
        {"every input and output of the simple controller, both hands",
         simple,
         {{select, "/user/hand/left/input/select/click"},
          {select, "/user/hand/right/input/select/click"},
          {select, "/user/hand/left/input/menu/click"},
          {aim, "/user/hand/left/input/grip/pose"},
          {aim, "/user/hand/right/input/aim/pose"},
          {buzz, "/user/hand/left/output/haptic"},
          {buzz, "/user/hand/right/output/haptic"}},
         XR_SUCCESS},
        {"the simple controller's select by its parent path", simple, {{select, "/user/hand/left/input/select"}},
         XR_SUCCESS},
        {"the simple controller has no trigger", simple, {{grab, "/user/hand/left/input/trigger/value"}},
         XR_ERROR_PATH_UNSUPPORTED},
        {"the simple controller is for hands only", simple, {{select, "/user/head/input/select/click"}},
         XR_ERROR_PATH_UNSUPPORTED},
        {"the grip surface comes with OpenXR 1.1", simple, {{aim, "/user/hand/left/input/grip_surface/pose"}},
         XR_ERROR_PATH_UNSUPPORTED},
        {"a profile in Khronos' namespace that OpenXR does not define", "/interaction_profiles/khr/another_controller",
         {{select, "/user/hand/left/input/select/click"}}, XR_ERROR_PATH_UNSUPPORTED},
        {"a profile the runtime has no list for, every top-level user path",
         generic,
         {{select, "/user/hand/left/input/trigger/click"},
          {grab, "/user/hand/right/input/squeeze/value"},
          {grab, "/user/hand/right/input/thumbstick"},
          {aim, "/user/hand/left/input/aim/pose"},
          {select, "/user/head/input/system/click"},
          {select, "/user/gamepad/input/a/click"},
          {grab, "/user/treadmill/input/speed"},
          {buzz, "/user/hand/left/output/haptic"}},
         XR_SUCCESS},
        {"a profile path with no type", "/interaction_profiles/example", {{select, "/user/hand/left/input/a/click"}},
         XR_ERROR_PATH_UNSUPPORTED},
        {"a profile path one level too deep", "/interaction_profiles/example/test_controller/extra",
         {{select, "/user/hand/left/input/a/click"}}, XR_ERROR_PATH_UNSUPPORTED},
        {"a profile outside /interaction_profiles", "/user/hand/left", {{select, "/user/hand/left/input/a/click"}},
         XR_ERROR_PATH_UNSUPPORTED},
        {"a binding without its user path", generic, {{select, "/input/a/click"}}, XR_ERROR_PATH_UNSUPPORTED},
        {"a binding under no top-level user path", generic, {{select, "/user/foot/input/a/click"}},
         XR_ERROR_PATH_UNSUPPORTED},
        {"a top-level user path alone", generic, {{select, "/user/hand/left"}}, XR_ERROR_PATH_UNSUPPORTED},
        {"a binding neither input nor output", generic, {{select, "/user/hand/left/select/click"}},
         XR_ERROR_PATH_UNSUPPORTED},
        {"an input one level too deep", generic, {{select, "/user/hand/left/input/a/click/more"}},
         XR_ERROR_PATH_UNSUPPORTED},
        {"an output with a component", generic, {{buzz, "/user/hand/left/output/haptic/value"}},
         XR_ERROR_PATH_UNSUPPORTED},
        {"one bad binding among good ones", generic,
         {{select, "/user/hand/left/input/a/click"}, {select, "/user/elbow/input/a/click"}}, XR_ERROR_PATH_UNSUPPORTED},
        {"a profile path never handed out", nullptr, {{select, "/user/hand/left/input/a/click"}},
         XR_ERROR_PATH_INVALID},
        {"a binding path never handed out", generic, {{select, nullptr, UnknownPath}}, XR_ERROR_PATH_INVALID},
        {"XR_NULL_PATH as binding", generic, {{select, nullptr, XR_NULL_PATH}}, XR_ERROR_PATH_INVALID},
        {"a destroyed action", generic, {{gone, "/user/hand/left/input/a/click"}}, XR_ERROR_HANDLE_INVALID},
        {"no action", generic, {{XR_NULL_HANDLE, "/user/hand/left/input/a/click"}}, XR_ERROR_HANDLE_INVALID},
        {"no bindings at all", generic, {}, XR_ERROR_VALIDATION_FAILURE},
    };
    for (const Case& c : cases) {
        std::vector<XrActionSuggestedBinding> bindings;
        // `path` expects success, so even the refused texts are valid OpenXR paths:
        // "/user/elbow/input/a/click" gets its XrPath here, and it is the suggestion that turns it
        // down.
        for (const Binding& b : c.bindings)
            bindings.push_back({b.action, b.path ? path(b.path) : b.raw});
        EXPECT_EQ(suggest(c.profile ? path(c.profile) : UnknownPath, bindings), c.expected) << c.what;
    }
    // Stands outside the table because a null `profile` there already means `UnknownPath`.
    EXPECT_EQ(suggest(XR_NULL_PATH, {{select, path("/user/hand/left/input/a/click")}}), XR_ERROR_PATH_INVALID)
        << "XR_NULL_PATH as profile";

    XrInteractionProfileSuggestedBinding suggested{XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING};
    suggested.interactionProfile = path(generic);
    // `suggestedBindings` is still null here, so the count has nothing behind it.
    suggested.countSuggestedBindings = 1;
    EXPECT_EQ(xrSuggestInteractionProfileBindings(instance, &suggested), XR_ERROR_VALIDATION_FAILURE)
        << "a count without bindings";
    // `suggested` keeps a pointer to this, so it has to outlive the calls below.
    const XrActionSuggestedBinding one{select, path("/user/hand/left/input/a/click")};
    suggested.suggestedBindings = &one;
    // The bindings are in order by now, which leaves the type as the only fault.
    suggested.type = XR_TYPE_ACTION_SET_CREATE_INFO;
    EXPECT_EQ(xrSuggestInteractionProfileBindings(instance, &suggested), XR_ERROR_VALIDATION_FAILURE)
        << "wrong structure type";
    EXPECT_EQ(xrSuggestInteractionProfileBindings(instance, nullptr), XR_ERROR_VALIDATION_FAILURE) << "no structure";
    suggested.type = XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING;
    EXPECT_EQ(xrSuggestInteractionProfileBindings(instance, &suggested), XR_SUCCESS) << "the same, well made";
    // A profile may be suggested for again with the same structure; unlike a repeated name, this
    // is no duplicate error.
    EXPECT_EQ(xrSuggestInteractionProfileBindings(instance, &suggested), XR_SUCCESS) << "again, replacing it";
}

// Follows handles through three ways of dying: destroyed directly, with their action set, and with
// their instance. Each time the stale value is used again and has to give XR_ERROR_HANDLE_INVALID.
TEST_F(OpenXRActionsTest, DestroyedActionSetsAndActionsAreInvalidHandles)
{
    const XrActionSet set = actionSet("gameplay");
    const XrAction kept = action(set, "kept", XR_ACTION_TYPE_BOOLEAN_INPUT);
    const XrAction dropped = action(set, "dropped", XR_ACTION_TYPE_BOOLEAN_INPUT);
    const XrPath profile = path("/interaction_profiles/example/test_controller");
    const XrPath click = path("/user/hand/left/input/a/click");

    ASSERT_EQ(xrDestroyAction(dropped), XR_SUCCESS);
    EXPECT_EQ(xrDestroyAction(dropped), XR_ERROR_HANDLE_INVALID);
    EXPECT_EQ(suggest(profile, {{dropped, click}}), XR_ERROR_HANDLE_INVALID);
    // Same profile and path as the refused call before it, so the handle alone made the
    // difference.
    EXPECT_EQ(suggest(profile, {{kept, click}}), XR_SUCCESS);
    // The dropped action's name is free again.
    action(set, "dropped", XR_ACTION_TYPE_BOOLEAN_INPUT);

    // Destroying the set destroys its actions.
    ASSERT_EQ(xrDestroyActionSet(set), XR_SUCCESS);
    EXPECT_EQ(xrDestroyActionSet(set), XR_ERROR_HANDLE_INVALID);
    // `kept` was never destroyed by itself and worked a moment ago; only the end of its set makes
    // it invalid.
    EXPECT_EQ(xrDestroyAction(kept), XR_ERROR_HANDLE_INVALID);
    EXPECT_EQ(suggest(profile, {{kept, click}}), XR_ERROR_HANDLE_INVALID);
    XrAction made = XR_NULL_HANDLE;
    EXPECT_EQ(createAction(set, "late", "Late", XR_ACTION_TYPE_BOOLEAN_INPUT, {}, &made), XR_ERROR_HANDLE_INVALID);

    // An instance takes its action sets and actions with it: the next
    // instance refuses them.
    const XrActionSet oldSet = actionSet("old");
    const XrAction oldAction = action(oldSet, "old", XR_ACTION_TYPE_BOOLEAN_INPUT);
    ASSERT_EQ(xrDestroyInstance(instance), XR_SUCCESS);
    // Has to come before the next line, which overwrites `instance` and with it the old handle.
    forget(instance);
    ASSERT_EQ(createInstance(&instance), XR_SUCCESS);
    // Both paths are made anew, since an XrPath is only good for the instance that gave it out.
    // With `profile` and `click` from the old one, the call could fail over a path instead of the
    // action.
    EXPECT_EQ(suggest(path("/interaction_profiles/example/test_controller"),
                      {{oldAction, path("/user/hand/left/input/a/click")}}),
              XR_ERROR_HANDLE_INVALID);
    // Neither `oldSet` nor `oldAction` was destroyed by the test, so these refusals come from the
    // end of the old instance alone.
    EXPECT_EQ(createAction(oldSet, "late", "Late", XR_ACTION_TYPE_BOOLEAN_INPUT, {}, &made), XR_ERROR_HANDLE_INVALID);
    EXPECT_EQ(xrDestroyActionSet(oldSet), XR_ERROR_HANDLE_INVALID);
}

} // namespace
} // namespace LVR::Test
