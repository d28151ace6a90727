// OpenXR's implicit valid-usage rules, function by function, through the
// real loader: a null or destroyed handle is XR_ERROR_HANDLE_INVALID, a
// record of the wrong structure type XR_ERROR_VALIDATION_FAILURE, whatever
// else the call carries.
#include "openxr/openxr_fixture.h"

#include <functional>

namespace LVR::Test {
namespace {

// Gives OpenXR functions one kind of bad input at a time and checks the result code that comes
// back. The first two tests share a table of calls whose handles and structure types are passed
// in: one test puts null and then destroyed handles in the tested place, the other keeps good
// handles and replaces the types. The fixture makes the good set of objects on a headless session,
// and the first test makes it anew after destroying it. The last test leaves the table aside and
// passes enumeration values as plain integers to functions that must call them unsupported.
struct Handles {
    XrInstance instance = XR_NULL_HANDLE;
    XrSession session = XR_NULL_HANDLE;
    XrSpace space = XR_NULL_HANDLE;
    XrActionSet actionSet = XR_NULL_HANDLE;
    XrAction action = XR_NULL_HANDLE;
};

// The orientation comes first, with w last, so this is no rotation at the origin. An all-zero
// orientation is not a unit quaternion, and a call could be refused for its pose instead of the
// fault under test.
constexpr XrPosef Identity{{0, 0, 0, 1}, {0, 0, 0}};

// A call with one subject handle taken from `subject`, every other handle
// from `good`, and records of the types given (`type(X)` gives X, or the
// wrong type when the test asks for one).
struct Call {
    // Used in failure messages, and also by the wrong-type test to pick the calls it skips, so a
    // changed name can change what is tested.
    const char* name;
    std::function<XrResult(const Handles& good, const Handles& subject, const std::function<XrStructureType(XrStructureType)>& type)> run;
};

// The lambdas capture nothing and take what they need from their arguments, so one table serves
// both tests. A new row is run with null, destroyed and good handles. Under good handles it must
// be refused for its record's type, or be skipped by name there if it has no typed record.
std::vector<Call> calls()
{
    using Type = std::function<XrStructureType(XrStructureType)>;
    return {
        {"xrDestroySpace", [](const Handles&, const Handles& s, const Type&) { return xrDestroySpace(s.space); }},
        {"xrLocateSpace",
         [](const Handles& g, const Handles& s, const Type& t) {
             // The record whose type is tested here is the one the runtime fills in, so output
             // records are covered as well as inputs. The base space and the time, which must be
             // positive, are valid, leaving the located space as the one handle under test.
             XrSpaceLocation location{t(XR_TYPE_SPACE_LOCATION)};
             return xrLocateSpace(s.space, g.space, 1, &location);
         }},
        {"xrEnumerateReferenceSpaces",
         [](const Handles&, const Handles& s, const Type&) {
             uint32_t count = 0;
             return xrEnumerateReferenceSpaces(s.session, 0, &count, nullptr);
         }},
        {"xrCreateReferenceSpace",
         [](const Handles&, const Handles& s, const Type& t) {
             XrReferenceSpaceCreateInfo info{t(XR_TYPE_REFERENCE_SPACE_CREATE_INFO)};
             info.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
             info.poseInReferenceSpace = Identity;
             XrSpace space = XR_NULL_HANDLE;
             const XrResult result = xrCreateReferenceSpace(s.session, &info, &space);
             // Success is not expected in either test, but if the runtime does accept the call,
             // the space is destroyed so that it does not linger during the calls that follow.
             if (XR_SUCCEEDED(result))
                 xrDestroySpace(space);
             return result;
         }},
        {"xrGetReferenceSpaceBoundsRect",
         [](const Handles&, const Handles& s, const Type&) {
             // This output has no structure type, so the call is among those the wrong-type test
             // skips.
             XrExtent2Df bounds;
             return xrGetReferenceSpaceBoundsRect(s.session, XR_REFERENCE_SPACE_TYPE_STAGE, &bounds);
         }},
        {"xrCreateActionSpace",
         [](const Handles& g, const Handles& s, const Type& t) {
             XrActionSpaceCreateInfo info{t(XR_TYPE_ACTION_SPACE_CREATE_INFO)};
             // With the null set, the action falls back to the good one, so the null session is
             // the one bad handle. With the destroyed set, both the session and the action are
             // stale.
             info.action = s.action ? s.action : g.action;
             info.poseInActionSpace = Identity;
             XrSpace space = XR_NULL_HANDLE;
             const XrResult result = xrCreateActionSpace(s.session, &info, &space);
             if (XR_SUCCEEDED(result))
                 xrDestroySpace(space);
             return result;
         }},
        {"xrBeginSession",
         [](const Handles&, const Handles& s, const Type& t) {
             XrSessionBeginInfo info{t(XR_TYPE_SESSION_BEGIN_INFO)};
             info.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
             return xrBeginSession(s.session, &info);
         }},
        {"xrEndSession", [](const Handles&, const Handles& s, const Type&) { return xrEndSession(s.session); }},
        {"xrRequestExitSession",
         [](const Handles&, const Handles& s, const Type&) { return xrRequestExitSession(s.session); }},
        {"xrWaitFrame",
         [](const Handles&, const Handles& s, const Type& t) {
             // In the wrong-type test the session was never begun, since xrBeginSession is refused
             // there too. The record's type must therefore be checked before the session's state,
             // or the answer would be XR_ERROR_SESSION_NOT_RUNNING. The same holds for beginning
             // and ending a frame below.
             XrFrameWaitInfo info{t(XR_TYPE_FRAME_WAIT_INFO)};
             XrFrameState state{XR_TYPE_FRAME_STATE};
             return xrWaitFrame(s.session, &info, &state);
         }},
        {"xrBeginFrame",
         [](const Handles&, const Handles& s, const Type& t) {
             XrFrameBeginInfo info{t(XR_TYPE_FRAME_BEGIN_INFO)};
             return xrBeginFrame(s.session, &info);
         }},
        {"xrEndFrame",
         [](const Handles&, const Handles& s, const Type& t) {
             XrFrameEndInfo info{t(XR_TYPE_FRAME_END_INFO)};
             // The time and the blend mode are valid and no layers are given, so nothing else in
             // the record can be the cause of the refusal.
             info.displayTime = 1;
             info.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
             return xrEndFrame(s.session, &info);
         }},
        {"xrLocateViews",
         [](const Handles& g, const Handles& s, const Type& t) {
             XrViewLocateInfo info{t(XR_TYPE_VIEW_LOCATE_INFO)};
             info.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
             info.displayTime = 1;
             info.space = g.space;
             // The view state and the views carry their right types; the locate info is the one
             // record that takes the type under test. Two views are enough for stereo, so the
             // array's size cannot be the fault.
             XrViewState state{XR_TYPE_VIEW_STATE};
             XrView views[2] = {{XR_TYPE_VIEW}, {XR_TYPE_VIEW}};
             uint32_t count = 0;
             return xrLocateViews(s.session, &info, &state, 2, &count, views);
         }},
        {"xrEnumerateSwapchainFormats",
         [](const Handles&, const Handles& s, const Type&) {
             uint32_t count = 0;
             return xrEnumerateSwapchainFormats(s.session, 0, &count, nullptr);
         }},
        {"xrCreateAction",
         [](const Handles&, const Handles& s, const Type& t) {
             // The action name has to follow OpenXR's path rules, lower case without spaces, while
             // the localized name is free text. It also differs from the fixture's action, pose,
             // because two actions of one set may not share a name.
             XrActionCreateInfo info{t(XR_TYPE_ACTION_CREATE_INFO)};
             std::strcpy(info.actionName, "made_in_a_test");
             std::strcpy(info.localizedActionName, "Made in a test");
             info.actionType = XR_ACTION_TYPE_BOOLEAN_INPUT;
             XrAction action = XR_NULL_HANDLE;
             const XrResult result = xrCreateAction(s.actionSet, &info, &action);
             if (XR_SUCCEEDED(result))
                 xrDestroyAction(action);
             return result;
         }},
        {"xrDestroyAction", [](const Handles&, const Handles& s, const Type&) { return xrDestroyAction(s.action); }},
        {"xrDestroyActionSet",
         [](const Handles&, const Handles& s, const Type&) { return xrDestroyActionSet(s.actionSet); }},
        {"xrAttachSessionActionSets",
         [](const Handles& g, const Handles& s, const Type& t) {
             // Points into the caller's handles, which outlive the call. The action set is good,
             // so in the first test the session is the bad handle. As this call is refused in both
             // tests, the good action set stays unattached for the rows below.
             XrSessionActionSetsAttachInfo info{t(XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO)};
             info.countActionSets = 1;
             info.actionSets = &g.actionSet;
             return xrAttachSessionActionSets(s.session, &info);
         }},
        {"xrGetCurrentInteractionProfile",
         [](const Handles& g, const Handles& s, const Type& t) {
             // The path comes from the good instance, which stays alive throughout, so the hand is
             // valid whatever the session handle is.
             XrPath hand;
             xrStringToPath(g.instance, "/user/hand/left", &hand);
             XrInteractionProfileState state{t(XR_TYPE_INTERACTION_PROFILE_STATE)};
             return xrGetCurrentInteractionProfile(s.session, hand, &state);
         }},
        {"xrSyncActions",
         [](const Handles& g, const Handles& s, const Type& t) {
             XrActiveActionSet active{g.actionSet, XR_NULL_PATH};
             // No action set is attached to the good session at this point, so the wrong type has
             // to be noticed before the missing attachment for the expected result to come back.
             XrActionsSyncInfo info{t(XR_TYPE_ACTIONS_SYNC_INFO)};
             info.countActiveActionSets = 1;
             info.activeActionSets = &active;
             return xrSyncActions(s.session, &info);
         }},
        {"xrGetActionStatePose",
         [](const Handles& g, const Handles& s, const Type& t) {
             XrActionStateGetInfo info{t(XR_TYPE_ACTION_STATE_GET_INFO)};
             // Chosen as for the action space above: a null subject leaves the good action in
             // place, and a destroyed subject brings its own stale action along.
             info.action = s.action ? s.action : g.action;
             XrActionStatePose state{XR_TYPE_ACTION_STATE_POSE};
             return xrGetActionStatePose(s.session, &info, &state);
         }},
        {"xrEnumerateBoundSourcesForAction",
         [](const Handles& g, const Handles& s, const Type& t) {
             XrBoundSourcesForActionEnumerateInfo info{t(XR_TYPE_BOUND_SOURCES_FOR_ACTION_ENUMERATE_INFO)};
             info.action = g.action;
             uint32_t count = 0;
             return xrEnumerateBoundSourcesForAction(s.session, &info, 0, &count, nullptr);
         }},
        {"xrStopHapticFeedback",
         [](const Handles& g, const Handles& s, const Type& t) {
             // The good action is a pose action and not a haptic output, so the expected refusals
             // have to be decided before the action's own type is looked at.
             XrHapticActionInfo info{t(XR_TYPE_HAPTIC_ACTION_INFO)};
             info.action = g.action;
             return xrStopHapticFeedback(s.session, &info);
         }},
        {"xrDestroySession", [](const Handles&, const Handles& s, const Type&) { return xrDestroySession(s.session); }},
    };
}

class OpenXRValidUsageTest : public OpenXRFixture {
protected:
    void SetUp() override
    {
        // The order matters: the base fixture first, then the service, then the instance that
        // relies on it, and last the objects made from that instance. The system is fetched once
        // and used again whenever the session is remade.
        OpenXRFixture::SetUp();
        startService();
        ASSERT_EQ(createInstance(&good.instance, {"XR_MND_headless"}), XR_SUCCESS);
        system = hmdSystem(good.instance);
        make(good);
    }

    // A headless session, its LOCAL space, an action set and a pose action.
    void make(Handles& h)
    {
        // Both callers pass the good set itself, so this line changes nothing for them; it would
        // give any other set the same instance. An ASSERT failing in here leaves this function but
        // not its caller, and the handles after that point keep the values they had.
        h.instance = good.instance;
        // No graphics binding is chained to the record. The instance was created with
        // XR_MND_headless, which allows a session without one.
        XrSessionCreateInfo info{XR_TYPE_SESSION_CREATE_INFO};
        info.systemId = system;
        ASSERT_EQ(xrCreateSession(h.instance, &info, &h.session), XR_SUCCESS);
        XrReferenceSpaceCreateInfo space{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
        space.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
        space.poseInReferenceSpace = Identity;
        ASSERT_EQ(xrCreateReferenceSpace(h.session, &space, &h.space), XR_SUCCESS);
        XrActionSetCreateInfo set{XR_TYPE_ACTION_SET_CREATE_INFO};
        // Action set names must be unique within an instance, so a counter makes them: set_0
        // during set-up, then set_1 when the first test calls this again. The second set therefore
        // does not depend on the first one's name having been freed.
        std::snprintf(set.actionSetName, sizeof set.actionSetName, "set_%d", madeSets);
        std::snprintf(set.localizedActionSetName, sizeof set.localizedActionSetName, "Set %d", madeSets);
        ++madeSets;
        ASSERT_EQ(xrCreateActionSet(h.instance, &set, &h.actionSet), XR_SUCCESS);
        XrActionCreateInfo action{XR_TYPE_ACTION_CREATE_INFO};
        std::strcpy(action.actionName, "pose");
        std::strcpy(action.localizedActionName, "Pose");
        // A pose action, because xrCreateActionSpace and xrGetActionStatePose in the table accept
        // no other kind.
        action.actionType = XR_ACTION_TYPE_POSE_INPUT;
        ASSERT_EQ(xrCreateAction(h.actionSet, &action, &h.action), XR_SUCCESS);
    }

    Handles good;
    XrSystemId system = XR_NULL_SYSTEM_ID;
    int madeSets = 0;
};

TEST_F(OpenXRValidUsageTest, NullAndDestroyedHandlesAreInvalidInEveryCall)
{
    // The runtime holds one session per instance at a time: the destroyed
    // handles come from objects made and destroyed before the good ones.
    ASSERT_EQ(xrDestroySession(good.session), XR_SUCCESS);
    // Destroying a parent handle takes its children with it: the space goes with the session and
    // the action with its set. Two calls thus make four handles stale.
    ASSERT_EQ(xrDestroyActionSet(good.actionSet), XR_SUCCESS);
    // Copied before the good set is made again, which overwrites the old values. The instance in
    // the copy is still alive; the other four handles are stale.
    Handles destroyed = good;
    make(good);

    // The instance is the first member and the only one given, so the other four handles keep
    // their XR_NULL_HANDLE defaults.
    const Handles null{good.instance};
    // Hands back the type asked for, so the records are right and the handle is the one fault.
    const auto sameType = [](XrStructureType t) { return t; };
    for (const Call& call : calls()) {
        // The good objects have to survive the whole table. They do as long as the calls are
        // refused, and the rows that destroy something act on the subject, not on the good set.
        EXPECT_EQ(call.run(good, null, sameType), XR_ERROR_HANDLE_INVALID) << call.name << " with a null handle";
        EXPECT_EQ(call.run(good, destroyed, sameType), XR_ERROR_HANDLE_INVALID)
            << call.name << " with a destroyed handle";
    }
}

TEST_F(OpenXRValidUsageTest, RecordsOfTheWrongTypeAreRefusedInEveryCall)
{
    // Each record typed as another (an unrelated existing type) or left
    // untyped.
    for (const XrStructureType wrong : {XR_TYPE_UNKNOWN, XR_TYPE_SYSTEM_PROPERTIES}) {
        // Ignores the type asked for, so whichever record a call passes through this function gets
        // the wrong one. Records the table types directly stay right.
        const auto wrongType = [wrong](XrStructureType) { return wrong; };
        for (const Call& call : calls()) {
            // A search backwards that may start only at position 0 works as a test for a prefix.
            // Skipping the destroying calls matters for a second reason: the subject here is the
            // good set, so they would succeed and leave the remaining rows with stale handles.
            const std::string name = call.name;
            // Calls whose only record is the handle itself have no type to get wrong.
            if (name.rfind("xrDestroy", 0) == 0 || name == "xrEndSession" || name == "xrRequestExitSession" ||
                name == "xrEnumerateReferenceSpaces" || name == "xrGetReferenceSpaceBoundsRect" ||
                name == "xrEnumerateSwapchainFormats")
                continue;
            // The good set serves as subject too, so the handles are valid and the refusal must
            // come from the record's type.
            EXPECT_EQ(call.run(good, good, wrongType), XR_ERROR_VALIDATION_FAILURE)
                << call.name << " with type " << int(wrong);
        }
    }
}

// Every enumerated input OpenXR gives an ..._UNSUPPORTED code: a value the
// runtime does not offer, whether OpenXR 1.0 names it, an extension names
// it, or nothing does (the enumeration's MAX_ENUM), answers that code.
TEST_F(OpenXRValidUsageTest, EnumeratedValuesTheRuntimeDoesNotOfferAreUnsupported)
{
    XrInstance instance = good.instance;
    XrSession session = good.session;
    XrSystemId systemId = system;
    XrSpace space = good.space;
    // The headless session runs (it ignores its view configuration) and has a
    // frame begun, so that xrEndFrame reaches its blend mode.
    XrSessionBeginInfo begin{XR_TYPE_SESSION_BEGIN_INFO};
    ASSERT_EQ(xrBeginSession(session, &begin), XR_SUCCESS);
    // The lambdas below read this frame's predicted display time, so that the time they pass is a
    // valid one and the enumerated value is what gets refused.
    XrFrameState frame{XR_TYPE_FRAME_STATE};
    ASSERT_EQ(xrWaitFrame(session, nullptr, &frame), XR_SUCCESS);
    ASSERT_EQ(xrBeginFrame(session, nullptr), XR_SUCCESS);

    // This lambda and those after it take a plain integer and cast it, because some of the values
    // tested have no name in the enumeration. Each puts the value in a single field or argument
    // and keeps the rest of the call valid.
    const auto formFactor = [&](int32_t value) {
        XrSystemGetInfo info{XR_TYPE_SYSTEM_GET_INFO};
        info.formFactor = XrFormFactor(value);
        XrSystemId found;
        return xrGetSystem(instance, &info, &found);
    };
    const auto referenceSpace = [&](int32_t value) {
        XrReferenceSpaceCreateInfo info{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
        info.referenceSpaceType = XrReferenceSpaceType(value);
        info.poseInReferenceSpace = Identity;
        XrSpace made = XR_NULL_HANDLE;
        return xrCreateReferenceSpace(session, &info, &made);
    };
    const auto bounds = [&](int32_t value) {
        XrExtent2Df extent;
        return xrGetReferenceSpaceBoundsRect(session, XrReferenceSpaceType(value), &extent);
    };
    const auto properties = [&](int32_t value) {
        XrViewConfigurationProperties out{XR_TYPE_VIEW_CONFIGURATION_PROPERTIES};
        return xrGetViewConfigurationProperties(instance, systemId, XrViewConfigurationType(value), &out);
    };
    const auto views = [&](int32_t value) {
        // With a capacity of 0 the call merely asks for a count, so no buffer can be too small and
        // the view configuration decides the result. The count itself is not read.
        uint32_t count;
        return xrEnumerateViewConfigurationViews(instance, systemId, XrViewConfigurationType(value), 0, &count,
                                                 nullptr);
    };
    const auto blendModes = [&](int32_t value) {
        uint32_t count;
        return xrEnumerateEnvironmentBlendModes(instance, systemId, XrViewConfigurationType(value), 0, &count,
                                                nullptr);
    };
    const auto locateViews = [&](int32_t value) {
        XrViewLocateInfo info{XR_TYPE_VIEW_LOCATE_INFO};
        info.viewConfigurationType = XrViewConfigurationType(value);
        info.displayTime = frame.predictedDisplayTime;
        info.space = space;
        XrViewState state{XR_TYPE_VIEW_STATE};
        // Asking with room for 0 views is a valid first call, so the refusal must come from the
        // view configuration type.
        uint32_t count;
        return xrLocateViews(session, &info, &state, 0, &count, nullptr);
    };
    // The table calls this four times in a row on the one frame begun above. A refused xrEndFrame
    // must therefore leave the frame begun; if it ended the frame, the second value would meet a
    // call-order error instead of the blend mode's code.
    const auto blendMode = [&](int32_t value) {
        XrFrameEndInfo info{XR_TYPE_FRAME_END_INFO};
        info.displayTime = frame.predictedDisplayTime;
        info.environmentBlendMode = XrEnvironmentBlendMode(value);
        return xrEndFrame(session, &info);
    };
    // The call is a std::function and not a function pointer, because the lambdas capture the
    // session, the system and the frame by reference.
    struct Case {
        const char* what;
        std::function<XrResult(int32_t)> call;
        std::vector<int32_t> values;
        XrResult expected;
    };
    // The largest 32-bit signed value, which OpenXR's headers give each enumeration as its
    // MAX_ENUM member; it stands for no real choice.
    const int32_t maxEnum = 0x7FFFFFFF;
    const Case cases[] = {
        {"xrGetSystem", formFactor, {XR_FORM_FACTOR_HANDHELD_DISPLAY, 77, maxEnum}, XR_ERROR_FORM_FACTOR_UNSUPPORTED},
        {"xrCreateReferenceSpace", referenceSpace, {ExtensionReferenceSpace, 77, maxEnum},
         XR_ERROR_REFERENCE_SPACE_UNSUPPORTED},
        {"xrGetReferenceSpaceBoundsRect", bounds, {ExtensionReferenceSpace, 77, maxEnum},
         XR_ERROR_REFERENCE_SPACE_UNSUPPORTED},
        {"xrGetViewConfigurationProperties", properties,
         {XR_VIEW_CONFIGURATION_TYPE_PRIMARY_MONO, ExtensionViewConfiguration, 77, maxEnum},
         XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED},
        {"xrEnumerateViewConfigurationViews", views,
         {XR_VIEW_CONFIGURATION_TYPE_PRIMARY_MONO, ExtensionViewConfiguration, 77, maxEnum},
         XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED},
        {"xrEnumerateEnvironmentBlendModes", blendModes,
         {XR_VIEW_CONFIGURATION_TYPE_PRIMARY_MONO, ExtensionViewConfiguration, 77, maxEnum},
         XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED},
        {"xrLocateViews", locateViews,
         {XR_VIEW_CONFIGURATION_TYPE_PRIMARY_MONO, ExtensionViewConfiguration, 77, maxEnum},
         XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED},
        {"xrEndFrame", blendMode,
         {XR_ENVIRONMENT_BLEND_MODE_ADDITIVE, XR_ENVIRONMENT_BLEND_MODE_ALPHA_BLEND, 77, maxEnum},
         XR_ERROR_ENVIRONMENT_BLEND_MODE_UNSUPPORTED},
    };
    // The checks are EXPECTs, so one wrong answer does not stop the other values and functions
    // from being tried, and the message names both the function and the value.
    for (const Case& c : cases)
        for (int32_t value : c.values)
            EXPECT_EQ(c.call(value), c.expected) << c.what << " with " << value;
}

} // namespace
} // namespace LVR::Test
