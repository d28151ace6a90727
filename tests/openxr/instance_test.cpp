// Instances, systems, paths and the loader contract, through the real
// loader.
#include "openxr/openxr_fixture.h"

#include <chrono>
#include <set>
#include <string>
#include <time.h>

#define XR_USE_TIMESPEC
#include <openxr/openxr_platform.h>

#include "frame_probe/frame_probe.h"

namespace LVR::Test {
namespace {

using OpenXRInstanceTest = OpenXRFixture;

// The extension list is asked for with no instance, so the loader has to find the runtime's
// manifest and library by itself. An instance is created afterwards to see which runtime answered.
TEST_F(OpenXRInstanceTest, TheLoaderFindsTheRuntimeAndItsExtensions)
{
    uint32_t count = 0;
    // A capacity of 0 with a null array asks for the count alone; the second call passes that
    // count as its capacity and fills the array.
    ASSERT_EQ(xrEnumerateInstanceExtensionProperties(nullptr, 0, &count, nullptr), XR_SUCCESS);
    // The caller has to set the type of an output structure before the call, so the vector is
    // filled with copies of a typed element rather than zeroed ones.
    std::vector<XrExtensionProperties> properties(count, {XR_TYPE_EXTENSION_PROPERTIES});
    ASSERT_EQ(xrEnumerateInstanceExtensionProperties(nullptr, count, &count, properties.data()), XR_SUCCESS);
    // Looking names up in a set checks presence without regard to order, and further extensions in
    // the list do not fail the test.
    std::set<std::string> names;
    for (const XrExtensionProperties& p : properties)
        names.insert(p.extensionName);
    for (const char* offered : {"XR_KHR_opengl_enable", "XR_KHR_vulkan_enable", "XR_KHR_vulkan_enable2",
                                "XR_KHR_convert_timespec_time", "XR_KHR_composition_layer_depth",
                                "XR_KHR_visibility_mask", "XR_MND_headless"})
        EXPECT_TRUE(names.count(offered)) << offered;

    XrInstance instance;
    ASSERT_EQ(createInstance(&instance), XR_SUCCESS);
    XrInstanceProperties instanceProperties{XR_TYPE_INSTANCE_PROPERTIES};
    ASSERT_EQ(xrGetInstanceProperties(instance, &instanceProperties), XR_SUCCESS);
    // Name and version are compared exactly, so changing either in the runtime means changing it
    // here too.
    EXPECT_STREQ(instanceProperties.runtimeName, "Lentis Visor runtime");
    EXPECT_EQ(instanceProperties.runtimeVersion, XR_MAKE_VERSION(1, 1, 0));
}

// A table of create infos goes straight to xrCreateInstance, without the fixture's helper, because
// the rows need control over the structure type, name and version.
TEST_F(OpenXRInstanceTest, CreationChecksWhatTheApplicationAsksFor)
{
    struct Case {
        const char* what;
        XrStructureType type;
        const char* name;
        XrVersion apiVersion;
        std::vector<const char*> extensions;
        XrResult expected;
    };
    // Each refused row differs from the first, accepted one in a single field, so an unexpected
    // result points at the check for that field. Keep this when adding rows.
    const Case cases[] = {
        {"a 1.0 application", XR_TYPE_INSTANCE_CREATE_INFO, "app", XR_MAKE_VERSION(1, 0, 0), {}, XR_SUCCESS},
        {"any 1.0 patch", XR_TYPE_INSTANCE_CREATE_INFO, "app", XR_MAKE_VERSION(1, 0, 999), {}, XR_SUCCESS},
        {"every offered extension", XR_TYPE_INSTANCE_CREATE_INFO, "app", XR_MAKE_VERSION(1, 0, 0),
         {"XR_KHR_opengl_enable", "XR_KHR_vulkan_enable", "XR_KHR_vulkan_enable2", "XR_KHR_convert_timespec_time",
          "XR_KHR_composition_layer_depth", "XR_KHR_visibility_mask", "XR_MND_headless", "XR_KHR_locate_spaces",
          "XR_EXT_local_floor", "XR_KHR_maintenance1"},
         XR_SUCCESS},
        {"the loader's own debug messages", XR_TYPE_INSTANCE_CREATE_INFO, "app", XR_MAKE_VERSION(1, 0, 0),
         {"XR_EXT_debug_utils"}, XR_SUCCESS},
        // OpenXR 1.1 instances: version_1_1_test.cpp (Debian's loader of 1.0
        // refuses them itself).
        {"OpenXR 1.2", XR_TYPE_INSTANCE_CREATE_INFO, "app", XR_MAKE_VERSION(1, 2, 0), {},
         XR_ERROR_API_VERSION_UNSUPPORTED},
        {"OpenXR 2.0", XR_TYPE_INSTANCE_CREATE_INFO, "app", XR_MAKE_VERSION(2, 0, 0), {},
         XR_ERROR_API_VERSION_UNSUPPORTED},
        {"an extension nobody offers", XR_TYPE_INSTANCE_CREATE_INFO, "app", XR_MAKE_VERSION(1, 0, 0),
         {"XR_KHR_D3D11_enable"}, XR_ERROR_EXTENSION_NOT_PRESENT},
        {"no application name", XR_TYPE_INSTANCE_CREATE_INFO, "", XR_MAKE_VERSION(1, 0, 0), {},
         XR_ERROR_NAME_INVALID},
        {"the wrong structure type", XR_TYPE_SYSTEM_GET_INFO, "app", XR_MAKE_VERSION(1, 0, 0), {},
         XR_ERROR_VALIDATION_FAILURE},
    };
    for (const Case& c : cases) {
        XrInstanceCreateInfo info{c.type};
        // The braces above zeroed the rest of the structure, and copying at most size - 1
        // characters leaves the last byte zero, so the name is terminated whatever its length.
        std::strncpy(info.applicationInfo.applicationName, c.name, XR_MAX_APPLICATION_NAME_SIZE - 1);
        info.applicationInfo.apiVersion = c.apiVersion;
        info.enabledExtensionCount = uint32_t(c.extensions.size());
        info.enabledExtensionNames = c.extensions.data();
        XrInstance instance = XR_NULL_HANDLE;
        EXPECT_EQ(xrCreateInstance(&info, &instance), c.expected) << c.what;
        // The handle starts null, so a refused row has nothing to destroy. A created instance must
        // go before the next row, or that row's creation would meet a live one.
        if (instance != XR_NULL_HANDLE) {
            EXPECT_EQ(xrDestroyInstance(instance), XR_SUCCESS) << c.what;
        }
    }
}

TEST_F(OpenXRInstanceTest, AnApiLayerTheApplicationEnablesByNameSitsBetweenItAndTheRuntime)
{
    // The loader loads the layers the create info names and passes the
    // create info on unchanged: the runtime must not refuse the list.
    setenv("XR_API_LAYER_PATH", FRAME_PROBE_LAYER_DIR, 1);
    const std::string summary = (home.path() / "probe.txt").string();
    // Set before creation and removed after destruction, so the variable covers the whole life of
    // the layer. The same path is read back at the end.
    setenv("LVR_FRAME_PROBE_FILE", summary.c_str(), 1);
    const char* layers[] = {FRAME_PROBE_LAYER_NAME};
    XrInstanceCreateInfo info{XR_TYPE_INSTANCE_CREATE_INFO};
    std::strcpy(info.applicationInfo.applicationName, "layered");
    info.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    info.enabledApiLayerCount = 1;
    info.enabledApiLayerNames = layers;
    XrInstance instance = XR_NULL_HANDLE;
    // The result is kept and asserted a line later: a failing ASSERT returns from the test at
    // once, and the layer path would then stay set for tests that follow in this process.
    const XrResult created = xrCreateInstance(&info, &instance);
    unsetenv("XR_API_LAYER_PATH");
    ASSERT_EQ(created, XR_SUCCESS);
    XrInstanceProperties properties{XR_TYPE_INSTANCE_PROPERTIES};
    EXPECT_EQ(xrGetInstanceProperties(instance, &properties), XR_SUCCESS);
    // Destruction has to come before the summary is read, because the check below is on the state
    // the layer leaves once its instance is gone.
    ASSERT_EQ(xrDestroyInstance(instance), XR_SUCCESS);
    unsetenv("LVR_FRAME_PROBE_FILE");
    // The layer saw the instance go: it was in the chain.
    EXPECT_TRUE(FrameProbe::read(summary).final);
}

// Looks up functions by name with no instance, with a bare one and with one extension enabled. The
// timespec function shows the rule: unsupported on the bare instance, found once its extension is
// on.
TEST_F(OpenXRInstanceTest, FunctionsAreHandedOutForTheExtensionsAnInstanceEnabled)
{
    struct Case {
        std::vector<const char*> extensions; // the instance's; none for "no instance"
        // Needed beside the list, since an empty list also describes an instance that enabled
        // nothing. xrGetSystem gives an invalid handle in the first case and success in the
        // second.
        bool noInstance;
        const char* name;
        XrResult expected;
    };
    const Case cases[] = {
        {{}, true, "xrCreateInstance", XR_SUCCESS},
        {{}, true, "xrEnumerateInstanceExtensionProperties", XR_SUCCESS},
        {{}, true, "xrEnumerateApiLayerProperties", XR_SUCCESS},
        {{}, true, "xrGetSystem", XR_ERROR_HANDLE_INVALID},
        {{}, false, "xrGetSystem", XR_SUCCESS},
        {{}, false, "xrEndFrame", XR_SUCCESS},
        {{}, false, "xrConvertTimespecTimeToTimeKHR", XR_ERROR_FUNCTION_UNSUPPORTED},
        {{}, false, "xrNoSuchFunction", XR_ERROR_FUNCTION_UNSUPPORTED},
        {{"XR_KHR_convert_timespec_time"}, false, "xrConvertTimespecTimeToTimeKHR", XR_SUCCESS},
        {{"XR_KHR_convert_timespec_time"}, false, "xrGetVisibilityMaskKHR", XR_ERROR_FUNCTION_UNSUPPORTED},
        {{"XR_KHR_visibility_mask"}, false, "xrGetVisibilityMaskKHR", XR_SUCCESS},
        {{"XR_KHR_opengl_enable"}, false, "xrGetOpenGLGraphicsRequirementsKHR", XR_SUCCESS},
    };
    for (const Case& c : cases) {
        // The loader holds one instance at a time.
        XrInstance instance = XR_NULL_HANDLE;
        if (!c.noInstance)
            ASSERT_EQ(createInstance(&instance, c.extensions), XR_SUCCESS);
        // Starts as a non-null pointer on purpose: a failed lookup has to write null over it. Had
        // it started null, a lookup that left it untouched would pass too.
        PFN_xrVoidFunction found = reinterpret_cast<PFN_xrVoidFunction>(&xrGetSystem);
        EXPECT_EQ(xrGetInstanceProcAddr(instance, c.name, &found), c.expected) << c.name;
        EXPECT_EQ(found != nullptr, c.expected == XR_SUCCESS) << c.name;
        if (instance != XR_NULL_HANDLE) {
            EXPECT_EQ(xrDestroyInstance(instance), XR_SUCCESS);
            // Goes with createInstance: instances made through that helper and destroyed by the
            // test itself are also forgotten here, while those from direct xrCreateInstance calls
            // are not.
            forget(instance);
        }
    }
}

TEST_F(OpenXRInstanceTest, TimespecTimesConvertExactlyBothWays)
{
    XrInstance instance;
    ASSERT_EQ(createInstance(&instance, {"XR_KHR_convert_timespec_time"}), XR_SUCCESS);
    // Extension functions are fetched through the instance, which is why it enables the extension
    // first.
    auto toTime = function<PFN_xrConvertTimespecTimeToTimeKHR>(instance, "xrConvertTimespecTimeToTimeKHR");
    auto toTimespec = function<PFN_xrConvertTimeToTimespecTimeKHR>(instance, "xrConvertTimeToTimespecTimeKHR");
    // Stops here if either pointer is missing, as the calls below would go through null.
    ASSERT_TRUE(toTime && toTimespec);
    timespec now{};
    // The extension defines its conversion against the monotonic clock, so the test takes its
    // sample from that one and not from wall time.
    clock_gettime(CLOCK_MONOTONIC, &now);
    XrTime time = 0;
    ASSERT_EQ(toTime(instance, &now, &time), XR_SUCCESS);
    // An XrTime counts nanoseconds: 5 s and 250 ns give 5000000250. The seconds are cast first so
    // that the product is computed in 64 bits.
    EXPECT_EQ(time, XrTime(now.tv_sec) * 1000000000 + now.tv_nsec);
    timespec back{};
    ASSERT_EQ(toTimespec(instance, time, &back), XR_SUCCESS);
    EXPECT_EQ(back.tv_sec, now.tv_sec);
    EXPECT_EQ(back.tv_nsec, now.tv_nsec);
    // Valid times are positive, so zero is refused and not turned into a timespec of zero.
    EXPECT_EQ(toTimespec(instance, 0, &back), XR_ERROR_TIME_INVALID);
    // Nanoseconds must stay below 1000000000. This is the first value out of range, and it must be
    // refused rather than carried over into 2 s.
    const timespec broken{1, 1000000000};
    EXPECT_EQ(toTime(instance, &broken, &time), XR_ERROR_TIME_INVALID);
}

TEST_F(OpenXRInstanceTest, ResultsAndStructureTypesHaveTheirNames)
{
    XrInstance instance;
    ASSERT_EQ(createInstance(&instance), XR_SUCCESS);
    char text[XR_MAX_RESULT_STRING_SIZE];
    // Unknown values take their wording from the sign, positive for success and negative for
    // failure, with the decimal number appended; a negative one keeps its minus after the
    // underscore.
    const std::pair<XrResult, const char*> results[] = {
        {XR_SUCCESS, "XR_SUCCESS"},
        {XR_FRAME_DISCARDED, "XR_FRAME_DISCARDED"},
        {XR_ERROR_SESSION_LOST, "XR_ERROR_SESSION_LOST"},
        {XrResult(77777), "XR_UNKNOWN_SUCCESS_77777"},
        {XrResult(-77777), "XR_UNKNOWN_FAILURE_-77777"},
    };
    for (const auto& [value, name] : results) {
        ASSERT_EQ(xrResultToString(instance, value, text), XR_SUCCESS);
        EXPECT_STREQ(text, name);
    }
    char type[XR_MAX_STRUCTURE_NAME_SIZE];
    ASSERT_EQ(xrStructureTypeToString(instance, XR_TYPE_COMPOSITION_LAYER_DEPTH_INFO_KHR, type), XR_SUCCESS);
    EXPECT_STREQ(type, "XR_TYPE_COMPOSITION_LAYER_DEPTH_INFO_KHR");
    // A value with no name of its own is written in decimal: 0x7ffffff0 is 2147483632.
    ASSERT_EQ(xrStructureTypeToString(instance, XrStructureType(0x7ffffff0), type), XR_SUCCESS);
    EXPECT_STREQ(type, "XR_UNKNOWN_STRUCTURE_TYPE_2147483632");
}

TEST_F(OpenXRInstanceTest, PathsAreWellFormedOrRefusedAndRoundTrip)
{
    XrInstance instance;
    ASSERT_EQ(createInstance(&instance), XR_SUCCESS);
    // Dots are refused only when they make up a whole component: "/a/...b" passes because a letter
    // follows, "/user/./hand" does not. The other refusals cover missing, trailing and doubled
    // slashes, upper case and a space.
    const std::pair<const char*, XrResult> cases[] = {
        {"/user/hand/left", XR_SUCCESS},
        {"/interaction_profiles/khr/simple_controller", XR_SUCCESS},
        {"/a/b.c-d_e/0", XR_SUCCESS},
        {"/a/...b", XR_SUCCESS},
        {"", XR_ERROR_PATH_FORMAT_INVALID},
        {"/", XR_ERROR_PATH_FORMAT_INVALID},
        {"user/hand", XR_ERROR_PATH_FORMAT_INVALID},
        {"/user/hand/", XR_ERROR_PATH_FORMAT_INVALID},
        {"/user//hand", XR_ERROR_PATH_FORMAT_INVALID},
        {"/user/../hand", XR_ERROR_PATH_FORMAT_INVALID},
        {"/user/./hand", XR_ERROR_PATH_FORMAT_INVALID},
        {"/user/hand/..", XR_ERROR_PATH_FORMAT_INVALID},
        {"/User/hand", XR_ERROR_PATH_FORMAT_INVALID},
        {"/user/hand left", XR_ERROR_PATH_FORMAT_INVALID},
    };
    for (const auto& [text, expected] : cases) {
        XrPath path = XR_NULL_PATH;
        ASSERT_EQ(xrStringToPath(instance, text, &path), expected) << text;
        if (expected != XR_SUCCESS)
            continue;
        // Equal strings must give the same path within an instance, since applications compare
        // paths by value.
        XrPath again = XR_NULL_PATH;
        EXPECT_EQ(xrStringToPath(instance, text, &again), XR_SUCCESS);
        EXPECT_EQ(again, path) << text;
        uint32_t count = 0;
        ASSERT_EQ(xrPathToString(instance, path, 0, &count, nullptr), XR_SUCCESS);
        // The count includes the terminator: "/a/...b" has 7 characters and needs 8.
        EXPECT_EQ(count, std::strlen(text) + 1);
        std::string back(count, '\0');
        // One byte too few must fail, yet still leave the needed size in count, because the next
        // call uses count as its capacity.
        EXPECT_EQ(xrPathToString(instance, path, count - 1, &count, back.data()), XR_ERROR_SIZE_INSUFFICIENT);
        ASSERT_EQ(xrPathToString(instance, path, count, &count, back.data()), XR_SUCCESS);
        // The string's length includes the written terminator, so the comparison goes through
        // c_str(), which stops there.
        EXPECT_STREQ(back.c_str(), text);
    }
    uint32_t count = 0;
    EXPECT_EQ(xrPathToString(instance, XR_NULL_PATH, 0, &count, nullptr), XR_ERROR_PATH_INVALID);
    EXPECT_EQ(xrPathToString(instance, XrPath(123456), 0, &count, nullptr), XR_ERROR_PATH_INVALID);
    // Well formed apart from its length: the slash and XR_MAX_PATH_LENGTH letters are one
    // character over the limit even before the terminator.
    const std::string tooLong = "/" + std::string(XR_MAX_PATH_LENGTH, 'a');
    XrPath path;
    EXPECT_EQ(xrStringToPath(instance, tooLong.c_str(), &path), XR_ERROR_PATH_FORMAT_INVALID);
}

TEST_F(OpenXRInstanceTest, TheSystemIsUnavailableAtOnceWithoutAServiceAndThereOnceItRuns)
{
    // The service's address is known once it ran; it comes back there.
    startService();
    stopService();
    XrInstance instance;
    ASSERT_EQ(createInstance(&instance), XR_SUCCESS);
    XrSystemGetInfo info{XR_TYPE_SYSTEM_GET_INFO};
    info.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    XrSystemId system = XR_NULL_SYSTEM_ID;
    const auto start = std::chrono::steady_clock::now();
    // Unavailable means the form factor is supported but not present now, so asking again later
    // makes sense. The handheld request at the end gets unsupported instead.
    EXPECT_EQ(xrGetSystem(instance, &info, &system), XR_ERROR_FORM_FACTOR_UNAVAILABLE);
    // Far below the two seconds an open would keep trying.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));

    startService();
    // Asked on the same instance as before: the earlier failure must not stick, and the
    // application need not create a new instance once the service is up.
    ASSERT_EQ(xrGetSystem(instance, &info, &system), XR_SUCCESS);
    EXPECT_NE(system, XR_NULL_SYSTEM_ID);
    XrSystemProperties properties{XR_TYPE_SYSTEM_PROPERTIES};
    ASSERT_EQ(xrGetSystemProperties(instance, system, &properties), XR_SUCCESS);
    EXPECT_GT(std::strlen(properties.systemName), 0u);
    EXPECT_EQ(properties.trackingProperties.orientationTracking, XR_TRUE);
    EXPECT_GE(properties.graphicsProperties.maxLayerCount, uint32_t(XR_MIN_COMPOSITION_LAYERS_SUPPORTED));
    EXPECT_EQ(xrGetSystemProperties(instance, system + 1, &properties), XR_ERROR_SYSTEM_INVALID);

    // Asked while the service runs, so the refusal can only be about the form factor.
    info.formFactor = XR_FORM_FACTOR_HANDHELD_DISPLAY;
    EXPECT_EQ(xrGetSystem(instance, &info, &system), XR_ERROR_FORM_FACTOR_UNSUPPORTED);
}

TEST_F(OpenXRInstanceTest, ADestroyedInstanceIsNoLongerValid)
{
    XrInstance instance;
    ASSERT_EQ(createInstance(&instance), XR_SUCCESS);
    ASSERT_EQ(xrDestroyInstance(instance), XR_SUCCESS);
    forget(instance);
    XrInstanceProperties properties{XR_TYPE_INSTANCE_PROPERTIES};
    // The local variable still holds the old value after destruction, so these calls present a
    // stale handle, which must be reported as invalid, a second destroy included.
    EXPECT_EQ(xrGetInstanceProperties(instance, &properties), XR_ERROR_HANDLE_INVALID);
    EXPECT_EQ(xrDestroyInstance(instance), XR_ERROR_HANDLE_INVALID);
    XrEventDataBuffer event{XR_TYPE_EVENT_DATA_BUFFER};
    EXPECT_EQ(xrPollEvent(instance, &event), XR_ERROR_HANDLE_INVALID);
}

} // namespace
} // namespace LVR::Test
