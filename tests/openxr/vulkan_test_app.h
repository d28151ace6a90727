// What a Vulkan application has, for the OpenXR tests: a VkInstance and a
// VkDevice made as OpenXR asks (through XR_KHR_vulkan_enable's calls, or
// made by the runtime with XR_KHR_vulkan_enable2's), on the physical device
// the runtime names, with a graphics queue; and swapchain images cleared to
// plain colours on that queue. Optionally with Khronos' validation layer on
// the instance, whose errors (the runtime's calls on the device included)
// are kept for the test to look at.
#pragma once

#include <vulkan/vulkan.h>

#define XR_USE_GRAPHICS_API_VULKAN
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace LVR::Test {

// The messages of ERROR severity that Khronos' validation layer reported,
// from any thread.
class ValidationErrors {
public:
    void add(const std::string& message);
    // The messages so far, forgotten here.
    std::vector<std::string> take();

private:
    std::mutex mutex;
    std::vector<std::string> messages;
};

class VulkanTestApp {
public:
    enum class Enable { One, Two };
    // Makes the instance and device; ok() tells whether it worked, error() why not.
    // With `validation`, the instance has Khronos' validation layer
    // (VK_LAYER_KHRONOS_validation) and a VK_EXT_debug_utils messenger that
    // adds its errors there, from the instance's creation to its end;
    // `validation` must outlive the application.
    VulkanTestApp(XrInstance xrInstance, XrSystemId system, Enable enable, ValidationErrors* validation = nullptr);
    ~VulkanTestApp();
    VulkanTestApp(const VulkanTestApp&) = delete;
    VulkanTestApp& operator=(const VulkanTestApp&) = delete;

    bool ok() const { return commands != VK_NULL_HANDLE; }
    const std::string& error() const { return failure; }
    // The session's binding: this device and its graphics queue.
    XrGraphicsBindingVulkanKHR binding() const;
    VkInstance vkInstance() const { return instance; }
    VkPhysicalDevice vkPhysicalDevice() const { return physicalDevice; }
    VkDevice vkDevice() const { return device; }
    uint32_t queueFamilyCount() const { return familyCount; }

    // Clears every layer of a colour image that is in `layout`
    // (VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, as OpenXR hands over an
    // image with the attachment usage, or VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL)
    // to the colour (linear values: an sRGB image stores them encoded),
    // leaves it in that layout and waits until done.
    void fill(VkImage image, float r, float g, float b, float a = 1.0f,
              VkImageLayout layout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);

    // Writes RGBA bytes (row 0 at the top, `width` a row) into the first
    // layer of a colour image in VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL
    // (made with XR_SWAPCHAIN_USAGE_TRANSFER_DST_BIT) and waits until done.
    void upload(VkImage image, uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels);

private:
    // Records `copy` between moves of the image from `layout` into
    // TRANSFER_DST_OPTIMAL and back, submits it and waits until done.
    void transfer(VkImage image, VkImageLayout layout, const std::function<void(VkCommandBuffer)>& copy);
    void fail(const std::string& why) { failure = why; }

    VkInstance instance = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    uint32_t queueFamily = 0;
    uint32_t familyCount = 0;
    VkQueue queue = VK_NULL_HANDLE;
    VkCommandPool pool = VK_NULL_HANDLE;
    VkCommandBuffer commands = VK_NULL_HANDLE;
    std::string failure;
};

// The linear value an sRGB image stores as the byte.
double linearOfSrgbByte(int byte);

} // namespace LVR::Test
