// The rules of XR_KHR_vulkan_enable and XR_KHR_vulkan_enable2 as an
// application meets them through the loader: which functions an instance
// gets, the extension lists (two-call idiom; only what the device has), the
// checks of xrCreateVulkanDeviceKHR and of a session's Vulkan binding, a
// session without its X server, and Vulkan swapchains' formats, kinds, call
// order, layouts and end.
// GoogleTest before the X headers; OpenXR's OpenGL records, for the checks
// that a Vulkan session refuses them.
#include <gtest/gtest.h>

#include <GL/glx.h>
#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_OPENGL

#include "openxr/vulkan_session_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace LVR::Test {
namespace {

std::vector<std::string> words(const std::string& text)
{
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// What the process writes to standard error (where the runtime logs) from
// the capture's start to text(), kept in a file.
class CapturedStandardError {
public:
    explicit CapturedStandardError(std::string path) : path(std::move(path))
    {
        std::fflush(stderr);
        saved = dup(STDERR_FILENO);
        const int file = open(this->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(file, STDERR_FILENO);
        close(file);
    }
    ~CapturedStandardError() { restore(); }
    // Ends the capture; what was written.
    std::string text()
    {
        restore();
        std::stringstream written;
        written << std::ifstream(path).rdbuf();
        return written.str();
    }

private:
    void restore()
    {
        if (saved < 0)
            return;
        std::fflush(stderr);
        dup2(saved, STDERR_FILENO);
        close(saved);
        saved = -1;
    }

    std::string path;
    int saved = -1;
};

// An instance's functions by extension, without a service or a device.
class VulkanFunctionsTest : public OpenXRFixture {};

TEST_F(VulkanFunctionsTest, EachExtensionsFunctionsGoOnlyToInstancesThatEnabledIt)
{
    const std::vector<std::string> enable = {"xrGetVulkanGraphicsRequirementsKHR", "xrGetVulkanInstanceExtensionsKHR",
                                             "xrGetVulkanDeviceExtensionsKHR", "xrGetVulkanGraphicsDeviceKHR"};
    const std::vector<std::string> enable2 = {"xrGetVulkanGraphicsRequirements2KHR", "xrCreateVulkanInstanceKHR",
                                              "xrCreateVulkanDeviceKHR", "xrGetVulkanGraphicsDevice2KHR"};
    struct Case {
        std::vector<const char*> extensions;
        bool enableOne, enableTwo;
    };
    const Case cases[] = {
        {{"XR_KHR_opengl_enable"}, false, false},
        {{"XR_KHR_vulkan_enable"}, true, false},
        {{"XR_KHR_vulkan_enable2"}, false, true},
        {{"XR_KHR_vulkan_enable", "XR_KHR_vulkan_enable2"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extensions.back());
        XrInstance made = XR_NULL_HANDLE;
        ASSERT_EQ(createInstance(&made, c.extensions), XR_SUCCESS);
        for (const auto& [names, expected] : {std::pair{enable, c.enableOne}, std::pair{enable2, c.enableTwo}})
            for (const std::string& name : names) {
                PFN_xrVoidFunction found = nullptr;
                EXPECT_EQ(xrGetInstanceProcAddr(made, name.c_str(), &found),
                          expected ? XR_SUCCESS : XR_ERROR_FUNCTION_UNSUPPORTED)
                    << name;
                EXPECT_EQ(found != nullptr, expected) << name;
            }
        EXPECT_EQ(xrDestroyInstance(made), XR_SUCCESS);
        forget(made);
    }
}

class VulkanRulesTest : public VulkanSessionFixture {
protected:
    VulkanRulesTest() { createsSession = false; }
};

// Each list through the two-call idiom; every name it gives is one the
// application's Vulkan has (an extension the device lacks would make its
// vkCreateDevice fail).
TEST_F(VulkanRulesTest, ExtensionListsFollowTheTwoCallIdiomAndNameOnlyWhatVulkanHas)
{
    uint32_t count = 0;
    std::vector<VkExtensionProperties> deviceHas(64);
    ASSERT_EQ(vkEnumerateDeviceExtensionProperties(app->vkPhysicalDevice(), nullptr, &count, nullptr), VK_SUCCESS);
    deviceHas.resize(count);
    ASSERT_EQ(vkEnumerateDeviceExtensionProperties(app->vkPhysicalDevice(), nullptr, &count, deviceHas.data()),
              VK_SUCCESS);
    ASSERT_EQ(vkEnumerateInstanceExtensionProperties(nullptr, &count, nullptr), VK_SUCCESS);
    std::vector<VkExtensionProperties> instanceHas(count);
    ASSERT_EQ(vkEnumerateInstanceExtensionProperties(nullptr, &count, instanceHas.data()), VK_SUCCESS);
    struct Case {
        const char* function;
        const std::vector<VkExtensionProperties>* available;
        const char* needed;
    };
    const Case cases[] = {
        {"xrGetVulkanInstanceExtensionsKHR", &instanceHas, "VK_KHR_external_memory_capabilities"},
        {"xrGetVulkanDeviceExtensionsKHR", &deviceHas, "VK_KHR_external_memory_fd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        auto list = function<PFN_xrGetVulkanDeviceExtensionsKHR>(instance, c.function);
        ASSERT_NE(list, nullptr);
        uint32_t needed = 0;
        ASSERT_EQ(list(instance, system, 0, &needed, nullptr), XR_SUCCESS);
        ASSERT_GT(needed, 1u);
        std::string text(needed, 'x');
        uint32_t written = 0;
        EXPECT_EQ(list(instance, system, needed - 1, &written, text.data()), XR_ERROR_SIZE_INSUFFICIENT);
        EXPECT_EQ(written, needed);
        EXPECT_EQ(list(instance, system, needed, nullptr, text.data()), XR_ERROR_VALIDATION_FAILURE);
        EXPECT_EQ(list(instance, system, needed, &written, nullptr), XR_ERROR_VALIDATION_FAILURE);
        ASSERT_EQ(list(instance, system, needed, &written, text.data()), XR_SUCCESS);
        EXPECT_EQ(written, needed);
        EXPECT_EQ(text.back(), '\0');
        EXPECT_EQ(std::strlen(text.c_str()) + 1, needed);
        EXPECT_EQ(list(instance, XR_NULL_SYSTEM_ID, needed, &written, text.data()), XR_ERROR_SYSTEM_INVALID);
        const std::vector<std::string> names = words(text.c_str());
        EXPECT_NE(std::find(names.begin(), names.end(), c.needed), names.end()) << text;
        for (const std::string& name : names)
            EXPECT_TRUE(std::any_of(c.available->begin(), c.available->end(),
                                    [&](const VkExtensionProperties& e) { return name == e.extensionName; }))
                << name << " is not offered here";
    }
}

// The requirements come first; then the binding must name the physical
// device the runtime gave, a device, and a graphics queue the device has;
// exactly one binding, of an enabled graphics extension.
TEST_F(VulkanRulesTest, SessionCreationChecksTheVulkanBinding)
{
    EXPECT_EQ(createSession(&binding), XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING);
    ASSERT_EQ(queryRequirements(), XR_SUCCESS);
    XrGraphicsBindingOpenGLXlibKHR openGL{XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR};
    struct Case {
        const char* what;
        void (*change)(XrGraphicsBindingVulkanKHR&, uint32_t families);
        bool secondBinding;
    };
    const Case cases[] = {
        {"no VkInstance", [](XrGraphicsBindingVulkanKHR& b, uint32_t) { b.instance = VK_NULL_HANDLE; }, false},
        {"no VkDevice", [](XrGraphicsBindingVulkanKHR& b, uint32_t) { b.device = VK_NULL_HANDLE; }, false},
        {"another physical device",
         [](XrGraphicsBindingVulkanKHR& b, uint32_t) { b.physicalDevice = reinterpret_cast<VkPhysicalDevice>(&b); },
         false},
        {"a queue family the device has not",
         [](XrGraphicsBindingVulkanKHR& b, uint32_t families) { b.queueFamilyIndex = families; }, false},
        {"a queue the family has not", [](XrGraphicsBindingVulkanKHR& b, uint32_t) { b.queueIndex = 1000; }, false},
        {"a second binding", [](XrGraphicsBindingVulkanKHR&, uint32_t) {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XrGraphicsBindingVulkanKHR changed = binding;
        c.change(changed, app->queueFamilyCount());
        changed.next = c.secondBinding ? &openGL : nullptr;
        EXPECT_EQ(createSession(&changed), XR_ERROR_GRAPHICS_DEVICE_INVALID);
    }
    EXPECT_EQ(createSession(nullptr), XR_ERROR_GRAPHICS_DEVICE_INVALID) << "no binding at all";
    EXPECT_EQ(createSession(&binding), XR_SUCCESS);
}

// An instance that never asked for the graphics device, or that did not
// enable a Vulkan extension, gets no session on the application's device
// (made through the instance before; the loader holds one instance at a time).
TEST_F(VulkanRulesTest, ABindingNeedsTheInstancesOwnDeviceAndAVulkanExtension)
{
    for (const char* extension : {"XR_KHR_vulkan_enable", "XR_KHR_opengl_enable"}) {
        SCOPED_TRACE(extension);
        dropInstance();
        ASSERT_NO_FATAL_FAILURE(makeInstance({extension}));
        if (auto query = function<PFN_xrGetVulkanGraphicsRequirementsKHR>(instance, "xrGetVulkanGraphicsRequirementsKHR")) {
            XrGraphicsRequirementsVulkanKHR requirements{XR_TYPE_GRAPHICS_REQUIREMENTS_VULKAN_KHR};
            ASSERT_EQ(query(instance, system, &requirements), XR_SUCCESS);
        }
        EXPECT_EQ(createSession(&binding), XR_ERROR_GRAPHICS_DEVICE_INVALID);
    }
}

// The runtime composes in its own OpenGL on the X server: with the server
// gone, xrCreateSession fails as a runtime failure and the runtime says why
// on standard error, naming the display.
TEST_F(VulkanRulesTest, ASessionWhoseXServerHasGoneFailsAndTheRuntimeSaysWhy)
{
    ASSERT_EQ(queryRequirements(), XR_SUCCESS);
    ASSERT_EQ(kill(x.pid(), SIGKILL), 0);
    // Until the server has ended (left for XServer to reap).
    siginfo_t ended{};
    ASSERT_EQ(waitid(P_PID, id_t(x.pid()), &ended, WEXITED | WNOWAIT), 0);
    CapturedStandardError captured((home.path() / "stderr.txt").string());
    EXPECT_EQ(createSession(&binding), XR_ERROR_RUNTIME_FAILURE);
    const std::string said = captured.text();
    EXPECT_NE(said.find("[OpenXR] xrCreateSession"), std::string::npos) << said;
    EXPECT_NE(said.find("cannot open the X display \"" + x.display() + "\""), std::string::npos) << said;
}

// The requirements: Vulkan 1.0 to 1.3.
TEST_F(VulkanRulesTest, RequirementsSpanVulkanOneToOneThree)
{
    auto query = function<PFN_xrGetVulkanGraphicsRequirementsKHR>(instance, "xrGetVulkanGraphicsRequirementsKHR");
    XrGraphicsRequirementsVulkanKHR requirements{XR_TYPE_GRAPHICS_REQUIREMENTS_VULKAN_KHR};
    ASSERT_EQ(query(instance, system, &requirements), XR_SUCCESS);
    EXPECT_EQ(requirements.minApiVersionSupported, XR_MAKE_VERSION(1, 0, 0));
    EXPECT_EQ(requirements.maxApiVersionSupported, XR_MAKE_VERSION(1, 3, 0));
    XrGraphicsRequirementsOpenGLKHR wrongType{XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR};
    EXPECT_EQ(query(instance, system, reinterpret_cast<XrGraphicsRequirementsVulkanKHR*>(&wrongType)),
              XR_ERROR_VALIDATION_FAILURE);
    EXPECT_EQ(query(instance, XR_NULL_SYSTEM_ID, &requirements), XR_ERROR_SYSTEM_INVALID);
}

class VulkanEnable2RulesTest : public VulkanSessionFixture {
protected:
    VulkanEnable2RulesTest()
    {
        enable = VulkanTestApp::Enable::Two;
        extensions = {"XR_KHR_vulkan_enable2"};
        createsSession = false;
    }
};

// xrCreateVulkanDeviceKHR adds the runtime's device extensions to the
// application's, and takes only the physical device the runtime gave.
TEST_F(VulkanEnable2RulesTest, DevicesAreMadeWithTheRuntimesExtensionsOnTheGivenDeviceOnly)
{
    auto createDevice = function<PFN_xrCreateVulkanDeviceKHR>(instance, "xrCreateVulkanDeviceKHR");
    ASSERT_NE(createDevice, nullptr);
    const float priority = 1.0f;
    VkDeviceQueueCreateInfo queue{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queue.queueCount = 1;
    queue.pQueuePriorities = &priority;
    queue.queueFamilyIndex = binding.queueFamilyIndex;
    VkDeviceCreateInfo deviceInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queue;
    XrVulkanDeviceCreateInfoKHR info{XR_TYPE_VULKAN_DEVICE_CREATE_INFO_KHR};
    info.systemId = system;
    info.pfnGetInstanceProcAddr = &vkGetInstanceProcAddr;
    info.vulkanPhysicalDevice = app->vkPhysicalDevice();
    info.vulkanCreateInfo = &deviceInfo;
    struct Case {
        const char* what;
        void (*change)(XrVulkanDeviceCreateInfoKHR&);
        XrResult expected;
    };
    const Case cases[] = {
        {"another physical device",
         [](XrVulkanDeviceCreateInfoKHR& i) { i.vulkanPhysicalDevice = reinterpret_cast<VkPhysicalDevice>(&i); },
         XR_ERROR_HANDLE_INVALID},
        {"create flags", [](XrVulkanDeviceCreateInfoKHR& i) { i.createFlags = 1; }, XR_ERROR_VALIDATION_FAILURE},
        {"no vkGetInstanceProcAddr", [](XrVulkanDeviceCreateInfoKHR& i) { i.pfnGetInstanceProcAddr = nullptr; },
         XR_ERROR_VALIDATION_FAILURE},
        {"no VkDeviceCreateInfo", [](XrVulkanDeviceCreateInfoKHR& i) { i.vulkanCreateInfo = nullptr; },
         XR_ERROR_VALIDATION_FAILURE},
        {"another system", [](XrVulkanDeviceCreateInfoKHR& i) { i.systemId = XR_NULL_SYSTEM_ID; },
         XR_ERROR_SYSTEM_INVALID},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XrVulkanDeviceCreateInfoKHR changed = info;
        c.change(changed);
        VkDevice device = VK_NULL_HANDLE;
        VkResult result = VK_SUCCESS;
        EXPECT_EQ(createDevice(instance, &changed, &device, &result), c.expected);
        EXPECT_EQ(device, VK_NULL_HANDLE);
    }
    VkDevice device = VK_NULL_HANDLE;
    VkResult result = VK_ERROR_UNKNOWN;
    ASSERT_EQ(createDevice(instance, &info, &device, &result), XR_SUCCESS);
    ASSERT_EQ(result, VK_SUCCESS);
    // The application named no extension; the runtime's are enabled.
    EXPECT_NE(vkGetDeviceProcAddr(device, "vkGetMemoryFdKHR"), nullptr);
    vkDestroyDevice(device, nullptr);
}

class VulkanSwapchainRulesTest : public VulkanSessionFixture {
protected:
    XrResult makeSwapchain(int64_t format, uint32_t arraySize, uint32_t samples, XrSwapchainUsageFlags usage,
                           XrSwapchain* made)
    {
        XrSwapchainCreateInfo info{XR_TYPE_SWAPCHAIN_CREATE_INFO};
        info.usageFlags = usage;
        info.format = format;
        info.sampleCount = samples;
        info.width = 64;
        info.height = 32;
        info.faceCount = 1;
        info.arraySize = arraySize;
        info.mipCount = 1;
        return xrCreateSwapchain(session, &info, made);
    }
};

// sRGB colour first (what applications take when they take the first they
// know), no BGRA order (OpenGL has no sized BGRA format), depth formats too.
TEST_F(VulkanSwapchainRulesTest, FormatsPutSrgbFirstAndLeaveBgraOut)
{
    uint32_t count = 0;
    ASSERT_EQ(xrEnumerateSwapchainFormats(session, 0, &count, nullptr), XR_SUCCESS);
    std::vector<int64_t> formats(count);
    ASSERT_EQ(xrEnumerateSwapchainFormats(session, count, &count, formats.data()), XR_SUCCESS);
    ASSERT_FALSE(formats.empty());
    EXPECT_EQ(formats.front(), VK_FORMAT_R8G8B8A8_SRGB);
    for (int64_t bgra : {VK_FORMAT_B8G8R8A8_SRGB, VK_FORMAT_B8G8R8A8_UNORM}) {
        EXPECT_EQ(std::count(formats.begin(), formats.end(), bgra), 0);
        XrSwapchain made = XR_NULL_HANDLE;
        EXPECT_EQ(makeSwapchain(bgra, 1, 1, XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT, &made),
                  XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED);
    }
    EXPECT_EQ(std::count(formats.begin(), formats.end(), VK_FORMAT_D32_SFLOAT), 1);
}

// The kinds OpenGL swapchains have: each is made, hands out Vulkan images
// (and refuses OpenGL records), and goes through acquire, wait and release.
TEST_F(VulkanSwapchainRulesTest, ArrayMultisampleAndDepthSwapchainsCycle)
{
    struct Case {
        const char* what;
        int64_t format;
        uint32_t arraySize, samples;
        XrSwapchainUsageFlags usage;
    };
    const Case cases[] = {
        {"sRGB colour", VK_FORMAT_R8G8B8A8_SRGB, 1, 1, XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT},
        {"a two-layer array", VK_FORMAT_R8G8B8A8_UNORM, 2, 1, XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT},
        {"4x multisample", VK_FORMAT_R8G8B8A8_SRGB, 1, 4, XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT},
        {"half floats", VK_FORMAT_R16G16B16A16_SFLOAT, 1, 1, XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT},
        {"depth", VK_FORMAT_D32_SFLOAT, 1, 1, XR_SWAPCHAIN_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XrSwapchain chain = XR_NULL_HANDLE;
        ASSERT_EQ(makeSwapchain(c.format, c.arraySize, c.samples, c.usage | XR_SWAPCHAIN_USAGE_SAMPLED_BIT, &chain),
                  XR_SUCCESS);
        uint32_t count = 0;
        ASSERT_EQ(xrEnumerateSwapchainImages(chain, 0, &count, nullptr), XR_SUCCESS);
        EXPECT_EQ(count, 3u);
        std::vector<XrSwapchainImageOpenGLKHR> openGL(count, {XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR});
        EXPECT_EQ(xrEnumerateSwapchainImages(chain, count, &count,
                                             reinterpret_cast<XrSwapchainImageBaseHeader*>(openGL.data())),
                  XR_ERROR_VALIDATION_FAILURE);
        std::vector<XrSwapchainImageVulkanKHR> images(count, {XR_TYPE_SWAPCHAIN_IMAGE_VULKAN_KHR});
        ASSERT_EQ(xrEnumerateSwapchainImages(chain, count, &count,
                                             reinterpret_cast<XrSwapchainImageBaseHeader*>(images.data())),
                  XR_SUCCESS);
        EXPECT_EQ(std::set<VkImage>({images[0].image, images[1].image, images[2].image}).size(), 3u);
        XrSwapchainImageWaitInfo wait{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
        wait.timeout = XR_INFINITE_DURATION;
        for (uint32_t round = 0; round < 4; ++round) {
            uint32_t index = 99;
            ASSERT_EQ(xrAcquireSwapchainImage(chain, nullptr, &index), XR_SUCCESS);
            EXPECT_EQ(index, round % 3);
            ASSERT_EQ(xrWaitSwapchainImage(chain, &wait), XR_SUCCESS);
            ASSERT_EQ(xrReleaseSwapchainImage(chain, nullptr), XR_SUCCESS);
        }
        EXPECT_EQ(xrDestroySwapchain(chain), XR_SUCCESS);
    }
}

// OpenXR hands an image over in its attachment layout, which an image without
// the attachment usage cannot be in: the runtime hands such an image over
// in VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL when the application may copy
// into it, in VK_IMAGE_LAYOUT_GENERAL otherwise. The application clears
// each colour image it may copy into in that layout; Khronos' validation
// layer checks the runtime's moves of the images and that the layout is the
// one given.
TEST_F(VulkanSwapchainRulesTest, ImagesWithoutAttachmentUsageAreHandedOverInALayoutTheirUsageAllows)
{
    struct Case {
        const char* what;
        int64_t format;
        XrSwapchainUsageFlags usage;
        VkImageLayout handedOver;
    };
    const Case cases[] = {
        {"colour to copy into", VK_FORMAT_R8G8B8A8_SRGB, XR_SWAPCHAIN_USAGE_TRANSFER_DST_BIT,
         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL},
        {"colour for shaders' stores", VK_FORMAT_R8G8B8A8_UNORM, XR_SWAPCHAIN_USAGE_UNORDERED_ACCESS_BIT,
         VK_IMAGE_LAYOUT_GENERAL},
        {"depth to copy into", VK_FORMAT_D32_SFLOAT, XR_SWAPCHAIN_USAGE_TRANSFER_DST_BIT,
         VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL},
        {"colour to draw and copy into", VK_FORMAT_R8G8B8A8_SRGB,
         XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_TRANSFER_DST_BIT,
         VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XrSwapchain chain = XR_NULL_HANDLE;
        ASSERT_EQ(makeSwapchain(c.format, 1, 1, c.usage | XR_SWAPCHAIN_USAGE_SAMPLED_BIT, &chain), XR_SUCCESS);
        uint32_t count = 0;
        ASSERT_EQ(xrEnumerateSwapchainImages(chain, 0, &count, nullptr), XR_SUCCESS);
        std::vector<XrSwapchainImageVulkanKHR> images(count, {XR_TYPE_SWAPCHAIN_IMAGE_VULKAN_KHR});
        ASSERT_EQ(xrEnumerateSwapchainImages(chain, count, &count,
                                             reinterpret_cast<XrSwapchainImageBaseHeader*>(images.data())),
                  XR_SUCCESS);
        XrSwapchainImageWaitInfo wait{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
        wait.timeout = XR_INFINITE_DURATION;
        // Each image handed over twice: from nothing, and back from the compositor.
        for (uint32_t round = 0; round < 2 * count; ++round) {
            uint32_t index = 0;
            ASSERT_EQ(xrAcquireSwapchainImage(chain, nullptr, &index), XR_SUCCESS);
            ASSERT_EQ(xrWaitSwapchainImage(chain, &wait), XR_SUCCESS);
            if ((c.usage & XR_SWAPCHAIN_USAGE_TRANSFER_DST_BIT) && c.format != VK_FORMAT_D32_SFLOAT)
                app->fill(images[index].image, 0, 1, 0, 1, c.handedOver);
            ASSERT_EQ(xrReleaseSwapchainImage(chain, nullptr), XR_SUCCESS);
        }
        EXPECT_EQ(xrDestroySwapchain(chain), XR_SUCCESS);
        expectNoValidationErrors();
    }
}

// A swapchain goes (xrDestroySwapchain) whatever its images' state: the
// runtime's own work on the application's queue (an acquired image's move
// back from the compositor) is done before the images and the commands it
// used go, as Khronos' validation layer checks.
TEST_F(VulkanSwapchainRulesTest, ASwapchainGoesOnlyOnceTheRuntimesWorkOnTheQueueIsDone)
{
    enum Call { Acquire, Wait, Release };
    struct Case {
        const char* what;
        std::vector<Call> calls;
    };
    const Case cases[] = {
        {"an image just acquired", {Acquire}},
        {"an image acquired and waited for", {Acquire, Wait}},
        {"an image acquired again after its release", {Acquire, Wait, Release, Acquire, Acquire, Acquire}},
        {"every image released", {Acquire, Wait, Release}},
    };
    XrSwapchainImageWaitInfo wait{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
    wait.timeout = XR_INFINITE_DURATION;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XrSwapchain chain = XR_NULL_HANDLE;
        ASSERT_EQ(makeSwapchain(VK_FORMAT_R8G8B8A8_SRGB, 1, 1, XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT, &chain),
                  XR_SUCCESS);
        for (Call call : c.calls) {
            uint32_t index = 0;
            ASSERT_EQ(call == Acquire ? xrAcquireSwapchainImage(chain, nullptr, &index)
                      : call == Wait  ? xrWaitSwapchainImage(chain, &wait)
                                      : xrReleaseSwapchainImage(chain, nullptr),
                      XR_SUCCESS);
        }
        EXPECT_EQ(xrDestroySwapchain(chain), XR_SUCCESS);
        expectNoValidationErrors();
    }
}

// Acquire, wait and release keep OpenXR's order for Vulkan images as for
// OpenGL's.
TEST_F(VulkanSwapchainRulesTest, AcquireWaitReleaseKeepTheirOrder)
{
    XrSwapchain chain = XR_NULL_HANDLE;
    ASSERT_EQ(makeSwapchain(VK_FORMAT_R8G8B8A8_SRGB, 1, 1, XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT, &chain),
              XR_SUCCESS);
    XrSwapchainImageWaitInfo wait{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
    wait.timeout = XR_INFINITE_DURATION;
    uint32_t index = 0;
    enum Call { Acquire, Wait, Release };
    struct Step {
        Call call;
        XrResult expected;
    };
    const Step steps[] = {
        {Wait, XR_ERROR_CALL_ORDER_INVALID},    {Release, XR_ERROR_CALL_ORDER_INVALID},
        {Acquire, XR_SUCCESS},                  {Release, XR_ERROR_CALL_ORDER_INVALID},
        {Acquire, XR_SUCCESS},                  {Acquire, XR_SUCCESS},
        {Acquire, XR_ERROR_CALL_ORDER_INVALID}, {Wait, XR_SUCCESS},
        {Wait, XR_ERROR_CALL_ORDER_INVALID},    {Release, XR_SUCCESS},
        {Acquire, XR_SUCCESS},                  {Wait, XR_SUCCESS},
        {Release, XR_SUCCESS},                  {Wait, XR_SUCCESS},
        {Release, XR_SUCCESS},
    };
    int step = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE("step " + std::to_string(step++));
        const XrResult result = s.call == Acquire ? xrAcquireSwapchainImage(chain, nullptr, &index)
                                : s.call == Wait  ? xrWaitSwapchainImage(chain, &wait)
                                                  : xrReleaseSwapchainImage(chain, nullptr);
        EXPECT_EQ(result, s.expected);
    }
}

} // namespace
} // namespace LVR::Test
