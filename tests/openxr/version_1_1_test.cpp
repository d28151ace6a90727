// OpenXR 1.1: the runtime's negotiation with loaders of 1.0 and 1.1, an
// instance of 1.1 with what 1.1 makes core (Debian's loader of 1.0 refuses
// such instances itself, so these tests reach the runtime as a loader of 1.1
// would: through its negotiation), and the extensions 1.1 promoted, which a
// 1.0 instance enables through the real loader.
#include "openxr/headless_session_fixture.h"

#include <dlfcn.h>

#include <set>

#include "openxr/loader_interface.h"
#include "openxr/xr_1_1.h"

namespace LVR::Test {
namespace {

using OpenXR::LoaderInterfaceStruct_LoaderInfo;
using OpenXR::LoaderInterfaceStruct_RuntimeRequest;
using OpenXR::NegotiateLoaderInfo;
using OpenXR::NegotiateRuntimeRequest;
using Negotiate = XrResult(XRAPI_PTR*)(const NegotiateLoaderInfo*, NegotiateRuntimeRequest*);

// The runtime's own negotiation, as a loader finds it in the library.
Negotiate runtimeNegotiation()
{
    // The static makes dlopen run once per process, and a null from a failed load is kept too. The
    // handle is not closed here, so function pointers taken from the library outlive the call.
    // RTLD_LOCAL keeps the runtime's symbols out of the lookup of libraries loaded later.
    static void* library = dlopen(LVR_OPENXR_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    // Null means either that the library did not load or that it lacks the entry point. Callers
    // have to test for it before they negotiate.
    return library ? reinterpret_cast<Negotiate>(dlsym(library, "xrNegotiateLoaderRuntimeInterface")) : nullptr;
}

// The range given here is the only thing that varies between the loaders these tests play.
NegotiateLoaderInfo loaderInfo(XrVersion minApi, XrVersion maxApi)
{
    // The initializer is positional: struct type, struct version and size, then loader interface
    // versions 1 to 1, then the API range. A field added or moved in the struct would shift these
    // values.
    return {LoaderInterfaceStruct_LoaderInfo, 1, sizeof(NegotiateLoaderInfo), 1, 1, minApi, maxApi};
}

// The expected answer is the lower of the loader's maximum and 1.1, provided it is not below the
// loader's minimum. For 1.0 to 2.0 that gives 1.1; 1.2 to 1.3 shares no version with the runtime
// and must fail, as must a range that ends at 0.9.9.
TEST(OpenXRVersionNegotiationTest, TheRuntimeReportsTheNewestVersionTheLoaderTakes)
{
    const Negotiate negotiate = runtimeNegotiation();
    ASSERT_NE(negotiate, nullptr);
    struct Case {
        const char* what;
        XrVersion minApi, maxApi;
        XrResult expected;
        XrVersion reported; // major and minor
    };
    // A failing case has 0 as its reported version, which is a filler: the loop leaves before it
    // would compare it.
    const Case cases[] = {
        {"a loader of 1.0 (Debian's)", XR_MAKE_VERSION(1, 0, 0), XR_MAKE_VERSION(1, 0, 20), XR_SUCCESS,
         XR_MAKE_VERSION(1, 0, 0)},
        {"a loader of 1.0 and 1.1", XR_MAKE_VERSION(1, 0, 0), XR_MAKE_VERSION(1, 1, 41), XR_SUCCESS,
         XR_MAKE_VERSION(1, 1, 0)},
        {"a loader of 1.1 only", XR_MAKE_VERSION(1, 1, 0), XR_MAKE_VERSION(1, 1, 0), XR_SUCCESS,
         XR_MAKE_VERSION(1, 1, 0)},
        {"a loader of 1.0 to 2.0", XR_MAKE_VERSION(1, 0, 0), XR_MAKE_VERSION(2, 0, 0), XR_SUCCESS,
         XR_MAKE_VERSION(1, 1, 0)},
        {"a loader of 1.2 on", XR_MAKE_VERSION(1, 2, 0), XR_MAKE_VERSION(1, 3, 0), XR_ERROR_INITIALIZATION_FAILED, 0},
        {"a loader before 1.0", XR_MAKE_VERSION(0, 9, 0), XR_MAKE_VERSION(0, 9, 9), XR_ERROR_INITIALIZATION_FAILED, 0},
    };
    for (const Case& c : cases) {
        const NegotiateLoaderInfo info = loaderInfo(c.minApi, c.maxApi);
        // The fields not named here start at zero, so a getInstanceProcAddr that is non-null
        // afterwards was written by the runtime.
        NegotiateRuntimeRequest request{LoaderInterfaceStruct_RuntimeRequest, 1, sizeof(NegotiateRuntimeRequest)};
        EXPECT_EQ(negotiate(&info, &request), c.expected) << c.what;
        if (c.expected != XR_SUCCESS)
            continue;
        // An XrVersion keeps the patch in its low 32 bits. Clearing them compares only major and
        // minor, so 1.1.41 and 1.1.0 count as equal and a new patch release does not break the
        // table.
        EXPECT_EQ(request.runtimeApiVersion & ~XrVersion(0xffffffff), c.reported) << c.what;
        EXPECT_NE(request.getInstanceProcAddr, nullptr) << c.what;
    }
}

// The runtime's functions as a loader of 1.1 hands them on.
class Runtime11 {
public:
    // A failed negotiation just leaves gipa null, since GoogleTest's ASSERT macros cannot be used
    // in a constructor. SetUp turns that null into a test failure.
    Runtime11()
    {
        // A range that covers both versions lets the same negotiated pointers serve instances of
        // 1.0 and of 1.1.
        const NegotiateLoaderInfo info = loaderInfo(XR_MAKE_VERSION(1, 0, 0), XR_MAKE_VERSION(1, 1, 41));
        NegotiateRuntimeRequest request{LoaderInterfaceStruct_RuntimeRequest, 1, sizeof(NegotiateRuntimeRequest)};
        if (const Negotiate negotiate = runtimeNegotiation(); negotiate && negotiate(&info, &request) == XR_SUCCESS)
            gipa = request.getInstanceProcAddr;
    }
    // Looks a name up and casts it to the type the caller names. Nothing checks that the type fits
    // the name, so the two must be kept in step at each call.
    template <class Function>
    Function get(XrInstance instance, const char* name) const
    {
        // The lookup's result code is dropped. Starting from null makes a missing gipa, or a
        // lookup that writes nothing, come out as a null pointer.
        PFN_xrVoidFunction found = nullptr;
        if (gipa)
            gipa(instance, name, &found);
        return reinterpret_cast<Function>(found);
    }
    PFN_xrGetInstanceProcAddr gipa = nullptr;
};

// Drives the runtime directly, past the system's loader, with at most one instance and session at
// a time held in direct and session. Tests call openSession first, because fn and referenceSpace
// work on those two handles; a test that goes through the real loader leaves them null.
class OpenXRVersion11Test : public OpenXRFixture {
protected:
    void SetUp() override
    {
        // The base fixture is set up first. A fatal failure in any step here skips the test body,
        // but TearDown still runs, so it must cope with an instance that was never made.
        OpenXRFixture::SetUp();
        ASSERT_NE(runtime.gipa, nullptr);
        ASSERT_NO_FATAL_FAILURE(startService());
    }
    void TearDown() override
    {
        // Covers tests that end early on a failed ASSERT as well as those that leave the instance
        // open. It goes before the base class's TearDown, so that the instance is destroyed while
        // the fixture is still up.
        if (direct != XR_NULL_HANDLE)
            closeInstance();
        OpenXRFixture::TearDown();
    }

    // An instance of that version (1.1 unless said) with XR_MND_headless,
    // its system and a session.
    void openSession(XrVersion apiVersion = XR_API_VERSION_1_1)
    {
        // No instance exists yet, so the name is looked up on the null handle, which OpenXR
        // permits for xrCreateInstance.
        const auto create = runtime.get<PFN_xrCreateInstance>(XR_NULL_HANDLE, "xrCreateInstance");
        ASSERT_NE(create, nullptr);
        XrInstanceCreateInfo info{XR_TYPE_INSTANCE_CREATE_INFO};
        std::strcpy(info.applicationInfo.applicationName, "openxr-1.1-test");
        info.applicationInfo.apiVersion = apiVersion;
        const char* headless = "XR_MND_headless";
        info.enabledExtensionCount = 1;
        info.enabledExtensionNames = &headless;
        // The handle goes straight into the member, so if a later step fails TearDown still
        // destroys the instance. From here on fn has an instance to look names up on.
        ASSERT_EQ(create(&info, &direct), XR_SUCCESS);
        XrSystemGetInfo systemInfo{XR_TYPE_SYSTEM_GET_INFO};
        systemInfo.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
        XrSystemId system = XR_NULL_SYSTEM_ID;
        ASSERT_EQ(fn<PFN_xrGetSystem>("xrGetSystem")(direct, &systemInfo, &system), XR_SUCCESS);
        // No graphics binding is chained to next; XR_MND_headless is what allows a session without
        // one.
        XrSessionCreateInfo sessionInfo{XR_TYPE_SESSION_CREATE_INFO};
        sessionInfo.systemId = system;
        ASSERT_EQ(fn<PFN_xrCreateSession>("xrCreateSession")(direct, &sessionInfo, &session), XR_SUCCESS);
    }
    // Looks the name up afresh on the current instance each time. A pointer kept from before
    // closeInstance belongs to an instance that is gone.
    template <class Function>
    Function fn(const char* name)
    {
        return runtime.get<Function>(direct, name);
    }
    // The default pose is the identity: quaternion x, y, z, w of 0, 0, 0, 1 and no offset. A
    // failure is recorded without stopping the test, and the caller then gets whatever handle the
    // runtime left, null at the start. The spaces are not destroyed one by one but go with the
    // instance.
    XrSpace referenceSpace(XrReferenceSpaceType type, const XrPosef& pose = {{0, 0, 0, 1}, {0, 0, 0}})
    {
        XrReferenceSpaceCreateInfo info{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
        info.referenceSpaceType = type;
        info.poseInReferenceSpace = pose;
        XrSpace space = XR_NULL_HANDLE;
        EXPECT_EQ(fn<PFN_xrCreateReferenceSpace>("xrCreateReferenceSpace")(session, &info, &space), XR_SUCCESS);
        return space;
    }

    // Needs a live instance. Destroying it also destroys its session and spaces, so session is
    // only reset here. Nulling direct keeps TearDown from destroying the instance a second time
    // and lets openSession be called again.
    void closeInstance()
    {
        runtime.get<PFN_xrDestroyInstance>(direct, "xrDestroyInstance")(direct);
        direct = XR_NULL_HANDLE;
        session = XR_NULL_HANDLE;
    }

    // GoogleTest builds a new fixture for each test, so the negotiation is repeated every time,
    // while the library stays loaded through the static in runtimeNegotiation.
    Runtime11 runtime;
    // Made through the runtime's own functions.
    XrInstance direct = XR_NULL_HANDLE;
    XrSession session = XR_NULL_HANDLE;
};

// Uses xrLocateSpace as the reference: every entry that xrLocateSpaces fills in one call must
// match what the older function gives for that space alone. The second half spoils the same valid
// call in one way at a time.
TEST_F(OpenXRVersion11Test, AnInstanceOf11HasLocalFloorAndLocatesManySpacesAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    ASSERT_NE(fn<PFN_xrLocateSpaces>("xrLocateSpaces"), nullptr);
    EXPECT_EQ(fn<PFN_xrLocateSpaces>("xrLocateSpacesKHR"), nullptr) << "the extension was not enabled";

    uint32_t count = 0;
    XrReferenceSpaceType types[8];
    // Eight slots leave room beyond the four types expected, so an extra type shows up in the
    // comparison instead of failing for lack of capacity. Comparing as sets leaves the order to
    // the runtime.
    ASSERT_EQ(fn<PFN_xrEnumerateReferenceSpaces>("xrEnumerateReferenceSpaces")(session, 8, &count, types), XR_SUCCESS);
    EXPECT_EQ(std::set<XrReferenceSpaceType>(types, types + count),
              (std::set<XrReferenceSpaceType>{XR_REFERENCE_SPACE_TYPE_VIEW, XR_REFERENCE_SPACE_TYPE_LOCAL,
                                              XR_REFERENCE_SPACE_TYPE_STAGE, XR_REFERENCE_SPACE_TYPE_LOCAL_FLOOR}));
    XrExtent2Df bounds;
    // XR_SPACE_BOUNDS_UNAVAILABLE is a success code, so the exact value is compared; a test for
    // mere success would also pass if bounds were returned.
    EXPECT_EQ(fn<PFN_xrGetReferenceSpaceBoundsRect>("xrGetReferenceSpaceBoundsRect")(
                  session, XR_REFERENCE_SPACE_TYPE_LOCAL_FLOOR, &bounds),
              XR_SPACE_BOUNDS_UNAVAILABLE);

    // LOCAL_FLOOR is LOCAL on the floor: where STAGE's origin is here.
    const XrSpace view = referenceSpace(XR_REFERENCE_SPACE_TYPE_VIEW);
    const XrSpace local = referenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL);
    const XrSpace stage = referenceSpace(XR_REFERENCE_SPACE_TYPE_STAGE);
    const XrSpace floor = referenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL_FLOOR);
    // The order matters below: index 1 is the floor and index 2 the stage.
    const XrSpace spaces[] = {view, floor, stage, local};
    // One time serves both ways of locating. With a time of its own for each call, a view that
    // moves could differ by more than the tolerance.
    const XrTime now = monotonicNow();
    XrSpaceLocationData locations[4];
    XrSpaceVelocityData velocities[4];
    // Velocities are asked for by chaining this record to the locations, and its count has to
    // match theirs.
    XrSpaceVelocities velocityRecord{XR_TYPE_SPACE_VELOCITIES, nullptr, 4, velocities};
    XrSpaceLocations located{XR_TYPE_SPACE_LOCATIONS, &velocityRecord, 4, locations};
    XrSpacesLocateInfo info{XR_TYPE_SPACES_LOCATE_INFO, nullptr, local, now, 4, spaces};
    const auto locateSpaces = fn<PFN_xrLocateSpaces>("xrLocateSpaces");
    ASSERT_EQ(locateSpaces(session, &info, &located), XR_SUCCESS);
    const auto locateSpace = fn<PFN_xrLocateSpace>("xrLocateSpace");
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        XrSpaceVelocity velocity{XR_TYPE_SPACE_VELOCITY};
        XrSpaceLocation one{XR_TYPE_SPACE_LOCATION, &velocity};
        ASSERT_EQ(locateSpace(spaces[i], local, now, &one), XR_SUCCESS);
        EXPECT_EQ(locations[i].locationFlags, one.locationFlags);
        EXPECT_TRUE(poseNear(fromXr(locations[i].pose), fromXr(one.pose), 1e-6));
        // Only the flags are compared for velocities, not the linear and angular values.
        EXPECT_EQ(velocities[i].velocityFlags, velocity.velocityFlags);
    }
    EXPECT_TRUE(poseNear(fromXr(locations[1].pose), fromXr(locations[2].pose), 1e-6));
    // Y points up and LOCAL is the base space, with its origin at eye height, so the floor has to
    // lie more than a metre below it.
    EXPECT_LT(locations[1].pose.position.y, -1.0f) << "the floor is below the eyes";

    struct Case {
        const char* what;
        // Each change gets copies of the valid arguments, so one case cannot spoil the next.
        std::function<void(XrSpacesLocateInfo&, XrSpaceLocations&, XrSpaceVelocities&)> change;
        XrResult expected;
    };
    // A named variable, because the null space case needs an address that is still valid when its
    // lambda runs in the loop.
    const XrSpace none = XR_NULL_HANDLE;
    // The first case sets all three counts to zero so that they still agree, which leaves the zero
    // itself as the reason for refusal.
    const Case cases[] = {
        {"no spaces", [](auto& i, auto& l, auto& v) { i.spaceCount = l.locationCount = v.velocityCount = 0; },
         XR_ERROR_VALIDATION_FAILURE},
        {"fewer locations than spaces", [](auto&, auto& l, auto&) { l.locationCount = 3; },
         XR_ERROR_VALIDATION_FAILURE},
        {"fewer velocities than spaces", [](auto&, auto&, auto& v) { v.velocityCount = 3; },
         XR_ERROR_VALIDATION_FAILURE},
        {"a locate info of the wrong type", [](auto& i, auto&, auto&) { i.type = XR_TYPE_SPACE_LOCATION; },
         XR_ERROR_VALIDATION_FAILURE},
        {"locations of the wrong type", [](auto&, auto& l, auto&) { l.type = XR_TYPE_SPACE_LOCATION; },
         XR_ERROR_VALIDATION_FAILURE},
        {"a null space among them", [&](auto& i, auto&, auto&) { i.spaces = &none, i.spaceCount = 1; },
         XR_ERROR_HANDLE_INVALID},
        {"time zero", [](auto& i, auto&, auto&) { i.time = 0; }, XR_ERROR_TIME_INVALID},
    };
    for (const Case& c : cases) {
        XrSpaceVelocities v = velocityRecord;
        XrSpaceLocations l = located;
        // The copied locations still point to the original velocity record. Without this line a
        // changed velocityCount would never reach the runtime, and the case with 3 velocities for
        // 4 spaces would succeed.
        l.next = &v;
        XrSpacesLocateInfo i = info;
        c.change(i, l, v);
        // This case passes a single space, so the other counts drop from 4 to 1 as well. Otherwise
        // the mismatch could be refused as a validation failure before the null handle is looked
        // at.
        if (c.expected == XR_ERROR_HANDLE_INVALID)
            l.locationCount = v.velocityCount = 1;
        EXPECT_EQ(locateSpaces(session, &i, &l), c.expected) << c.what;
    }
}

// OpenXR answers XR_ERROR_FUNCTION_UNSUPPORTED only for a name that is
// neither a core function nor an enabled extension's: every core function,
// 1.1's too, has a pointer for an instance of either version (as a loader
// without API layers hands them on). What 1.1 adds, called on an instance of
// 1.0, is unsupported there.
TEST_F(OpenXRVersion11Test, EveryCoreFunctionHasAPointerForInstancesOfEitherVersion)
{
    // Takes the patch number of the headers in use, so that only the minor version differs from
    // the 1.1 instance.
    const XrVersion version10 = XR_MAKE_VERSION(1, 0, XR_VERSION_PATCH(XR_CURRENT_API_VERSION));
    for (const XrVersion version : {version10, XrVersion(XR_API_VERSION_1_1)}) {
        const bool is11 = version == XR_API_VERSION_1_1;
        SCOPED_TRACE(is11 ? "an instance of 1.1" : "an instance of 1.0");
        ASSERT_NO_FATAL_FAILURE(openSession(version));
        const struct {
            const char* name;
            XrResult expected;
        } names[] = {
            {"xrLocateSpace", XR_SUCCESS},
            {"xrLocateSpaces", XR_SUCCESS},
            {"xrLocateSpacesKHR", XR_ERROR_FUNCTION_UNSUPPORTED}, // not enabled
            {"xrLocateNothing", XR_ERROR_FUNCTION_UNSUPPORTED},
        };
        for (const auto& n : names) {
            // Starts from a pointer that is not null, so a null afterwards proves that the runtime
            // cleared it for an unknown name. Runtime11::get starts from null and could not show
            // this.
            PFN_xrVoidFunction found = reinterpret_cast<PFN_xrVoidFunction>(&xrGetInstanceProcAddr);
            EXPECT_EQ(runtime.gipa(direct, n.name, &found), n.expected) << n.name;
            EXPECT_EQ(found != nullptr, n.expected == XR_SUCCESS) << n.name;
        }

        const XrSpace view = referenceSpace(XR_REFERENCE_SPACE_TYPE_VIEW);
        const XrSpace local = referenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL);
        // Zeroed so that the flags checked below are non-zero only if the call filled them in; on
        // a 1.0 instance the refused call must leave them at zero.
        XrSpaceLocationData location{};
        XrSpaceLocations located{XR_TYPE_SPACE_LOCATIONS, nullptr, 1, &location};
        const XrSpacesLocateInfo info{XR_TYPE_SPACES_LOCATE_INFO, nullptr, local, monotonicNow(), 1, &view};
        const auto locateSpaces = fn<PFN_xrLocateSpaces>("xrLocateSpaces");
        ASSERT_NE(locateSpaces, nullptr);
        EXPECT_EQ(locateSpaces(session, &info, &located), is11 ? XR_SUCCESS : XR_ERROR_FUNCTION_UNSUPPORTED);
        EXPECT_EQ(location.locationFlags != 0, is11);
        // The next turn's openSession overwrites direct, so without this the first instance would
        // be lost undestroyed.
        closeInstance();
    }
}

// Only XR_MND_headless is enabled, so the names and the grip_surface path must be accepted on the
// strength of the instance's version. The result names are expected without an extension's suffix,
// unlike those of a 1.0 instance with XR_KHR_maintenance1.
TEST_F(OpenXRVersion11Test, AnInstanceOf11NamesItsResultsAndTakesTheGripSurface)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    char name[XR_MAX_RESULT_STRING_SIZE];
    const auto resultName = fn<PFN_xrResultToString>("xrResultToString");
    ASSERT_EQ(resultName(direct, XR_ERROR_PERMISSION_INSUFFICIENT, name), XR_SUCCESS);
    EXPECT_STREQ(name, "XR_ERROR_PERMISSION_INSUFFICIENT");
    ASSERT_EQ(resultName(direct, XR_ERROR_EXTENSION_DEPENDENCY_NOT_ENABLED, name), XR_SUCCESS);
    EXPECT_STREQ(name, "XR_ERROR_EXTENSION_DEPENDENCY_NOT_ENABLED");
    char type[XR_MAX_STRUCTURE_NAME_SIZE];
    ASSERT_EQ(fn<PFN_xrStructureTypeToString>("xrStructureTypeToString")(direct, XR_TYPE_SPACES_LOCATE_INFO, type),
              XR_SUCCESS);
    EXPECT_STREQ(type, "XR_TYPE_SPACES_LOCATE_INFO");

    // Paths are atoms of the instance that made them, so both come from direct, as does the action
    // set they are used with.
    XrPath profile, gripSurface;
    ASSERT_EQ(fn<PFN_xrStringToPath>("xrStringToPath")(direct, "/interaction_profiles/khr/simple_controller",
                                                        &profile),
              XR_SUCCESS);
    ASSERT_EQ(fn<PFN_xrStringToPath>("xrStringToPath")(direct, "/user/hand/left/input/grip_surface/pose",
                                                        &gripSurface),
              XR_SUCCESS);
    XrActionSetCreateInfo setInfo{XR_TYPE_ACTION_SET_CREATE_INFO};
    std::strcpy(setInfo.actionSetName, "hands");
    std::strcpy(setInfo.localizedActionSetName, "Hands");
    XrActionSet set = XR_NULL_HANDLE;
    ASSERT_EQ(fn<PFN_xrCreateActionSet>("xrCreateActionSet")(direct, &setInfo, &set), XR_SUCCESS);
    XrActionCreateInfo actionInfo{XR_TYPE_ACTION_CREATE_INFO};
    std::strcpy(actionInfo.actionName, "hold");
    std::strcpy(actionInfo.localizedActionName, "Hold");
    // The action's type has to suit the binding, which ends in a pose.
    actionInfo.actionType = XR_ACTION_TYPE_POSE_INPUT;
    XrAction hold = XR_NULL_HANDLE;
    ASSERT_EQ(fn<PFN_xrCreateAction>("xrCreateAction")(set, &actionInfo, &hold), XR_SUCCESS);
    const XrActionSuggestedBinding binding{hold, gripSurface};
    XrInteractionProfileSuggestedBinding suggested{XR_TYPE_INTERACTION_PROFILE_SUGGESTED_BINDING};
    suggested.interactionProfile = profile;
    suggested.countSuggestedBindings = 1;
    suggested.suggestedBindings = &binding;
    // Turning the string into a path only checks its form; this call is where the runtime decides
    // whether the profile has such an input. Neither attaching the set nor a running session is
    // needed for that.
    EXPECT_EQ(fn<PFN_xrSuggestInteractionProfileBindings>("xrSuggestInteractionProfileBindings")(direct,
                                                                                                 &suggested),
              XR_SUCCESS);
}

// A 1.0 instance through the real loader: the promoted extensions are
// offered, and give what 1.1 would under their own names; without them,
// nothing of 1.1 is there (1.1's xrLocateSpaces, a core function, has a
// pointer, and answers that it is unsupported).
TEST_F(OpenXRVersion11Test, A10InstanceHasWhat11PromotedOnlyWithTheExtensions)
{
    // Asks twice, as OpenXR's enumerations are meant to be used: with capacity 0 for the count,
    // then with an array of that size. Each element's type must be set before the second call.
    uint32_t count = 0;
    ASSERT_EQ(xrEnumerateInstanceExtensionProperties(nullptr, 0, &count, nullptr), XR_SUCCESS);
    std::vector<XrExtensionProperties> properties(count, {XR_TYPE_EXTENSION_PROPERTIES});
    ASSERT_EQ(xrEnumerateInstanceExtensionProperties(nullptr, count, &count, properties.data()), XR_SUCCESS);
    std::set<std::string> names;
    for (const XrExtensionProperties& p : properties)
        names.insert(p.extensionName);
    for (const char* promoted : {"XR_KHR_locate_spaces", "XR_EXT_local_floor", "XR_KHR_maintenance1"})
        EXPECT_TRUE(names.count(promoted)) << promoted;

    // The same steps run with and without the three extensions, so each difference in the results
    // comes from enabling them.
    for (const bool enabled : {true, false}) {
        SCOPED_TRACE(enabled ? "with the extensions" : "without them");
        std::vector<const char*> extensions{"XR_MND_headless"};
        if (enabled)
            extensions.insert(extensions.end(), {"XR_KHR_locate_spaces", "XR_EXT_local_floor", "XR_KHR_maintenance1"});
        XrInstance instance = XR_NULL_HANDLE;
        ASSERT_EQ(createInstance(&instance, extensions), XR_SUCCESS);
        XrSessionCreateInfo sessionInfo{XR_TYPE_SESSION_CREATE_INFO};
        sessionInfo.systemId = hmdSystem(instance);
        XrSession session10 = XR_NULL_HANDLE;
        ASSERT_EQ(xrCreateSession(instance, &sessionInfo, &session10), XR_SUCCESS);

        // The extension's name is resolved only when it is enabled, whereas the core name below
        // has a pointer both times.
        const auto locateSpaces = function<PFN_xrLocateSpacesKHR>(instance, "xrLocateSpacesKHR");
        EXPECT_EQ(locateSpaces != nullptr, enabled);
        const auto locateSpaces11 = function<PFN_xrLocateSpaces>(instance, "xrLocateSpaces");
        ASSERT_NE(locateSpaces11, nullptr) << "a core function, of 1.1";

        XrReferenceSpaceCreateInfo floorInfo{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
        floorInfo.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL_FLOOR_EXT;
        floorInfo.poseInReferenceSpace = {{0, 0, 0, 1}, {0, 0, 0}};
        XrSpace floor = XR_NULL_HANDLE;
        // The failure without the extension is expected, so this must not end the test. The handle
        // then stays null, and the part that uses it is skipped.
        EXPECT_EQ(xrCreateReferenceSpace(session10, &floorInfo, &floor),
                  enabled ? XR_SUCCESS : XR_ERROR_REFERENCE_SPACE_UNSUPPORTED);
        uint32_t spaces = 0;
        ASSERT_EQ(xrEnumerateReferenceSpaces(session10, 0, &spaces, nullptr), XR_SUCCESS);
        // With capacity 0 only the number is returned: VIEW, LOCAL and STAGE make three, and
        // LOCAL_FLOOR is the fourth.
        EXPECT_EQ(spaces, enabled ? 4u : 3u);

        char name[XR_MAX_RESULT_STRING_SIZE];
        // The raw number serves both turns: a runtime that does not know a failure code for this
        // instance must answer with XR_UNKNOWN_FAILURE_ and the number.
        ASSERT_EQ(xrResultToString(instance, XrResult(-1000710000), name), XR_SUCCESS);
        EXPECT_STREQ(name, enabled ? "XR_ERROR_PERMISSION_INSUFFICIENT_KHR" : "XR_UNKNOWN_FAILURE_-1000710000");

        // The creation above only records a failure, so the handle is checked too before it is
        // used.
        if (enabled && floor != XR_NULL_HANDLE) {
            XrReferenceSpaceCreateInfo localInfo = floorInfo;
            localInfo.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
            XrSpace local = XR_NULL_HANDLE;
            ASSERT_EQ(xrCreateReferenceSpace(session10, &localInfo, &local), XR_SUCCESS);
            XrSpaceLocationData location{};
            XrSpaceLocations located{XR_TYPE_SPACE_LOCATIONS_KHR, nullptr, 1, &location};
            XrSpacesLocateInfoKHR info{XR_TYPE_SPACES_LOCATE_INFO_KHR, nullptr, local, monotonicNow(), 1, &floor};
            ASSERT_EQ(locateSpaces(session10, &info, &located), XR_SUCCESS);
            EXPECT_LT(location.pose.position.y, -1.0f);
            // These very arguments have just succeeded under the KHR name, whose structs are
            // aliases of the core ones. The refusal can therefore only come from the instance's
            // version, not from bad input.
            EXPECT_EQ(locateSpaces11(session10, &info, &located), XR_ERROR_FUNCTION_UNSUPPORTED)
                << "1.1's own name, on an instance of 1.0";
        }
        // The session and spaces made in this turn have no calls of their own to destroy them;
        // they go with the instance.
        EXPECT_EQ(xrDestroyInstance(instance), XR_SUCCESS);
        forget(instance);
    }
}

} // namespace
} // namespace LVR::Test
