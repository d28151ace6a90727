// A session of a Vulkan application: its binding's checks, and what the
// session keeps of it — the device's functions and queue, the swapchain
// formats the device can share and the runtime's own OpenGL context the
// compositor works in. An image passes between the application's queue and
// the compositor by a queue-ownership release to VK_QUEUE_FAMILY_EXTERNAL
// with a fence at xrReleaseSwapchainImage, which the compositor waits for
// before reading, and is acquired back at its next xrAcquireSwapchainImage
// once the compositor has let go of it (vulkan_swapchain_images.h): the one
// way where either side lacks external semaphores.
#pragma once

#include "openxr/vulkan/own_gl_context.h"
#include "openxr/vulkan/vulkan_device_choice.h"
#include "openxr/vulkan/vulkan_functions.h"

#include <memory>
#include <vector>

namespace LVR::OpenXR {

struct VulkanGraphics {
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    uint32_t queueFamily = 0;
    VkQueue queue = VK_NULL_HANDLE;
    VulkanInstanceFunctions vki;
    VulkanDeviceFunctions vkd;
    VkPhysicalDeviceMemoryProperties memory{};
    // The swapchain formats (VkFormat), in the runtime's order of preference.
    std::vector<int64_t> formats;
    OwnGlContext gl;
};

// The session's part (none for a session without Vulkan).
struct SessionVulkan {
    SessionVulkan();
    ~SessionVulkan();
    std::unique_ptr<VulkanGraphics> graphics;
};

// OpenXR's checks of a Vulkan binding: XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING
// before xrGetVulkanGraphicsRequirements(2)KHR, XR_ERROR_GRAPHICS_DEVICE_INVALID
// for null handles, a physical device other than the one
// xrGetVulkanGraphicsDevice(2)KHR gave, or a queue the device has not.
XrResult checkVulkanBinding(const InstanceVulkan& instance, const XrGraphicsBindingVulkanKHR& binding);

// The session's Vulkan part; logs the synchronisation it uses and whether
// each side has external semaphores. Throws GraphicsError
// (XR_ERROR_GRAPHICS_DEVICE_INVALID when the device lacks the extensions the
// runtime asked for; XR_ERROR_RUNTIME_FAILURE when the runtime's own OpenGL
// cannot be made, e.g. with the X server gone), once it has logged why.
std::unique_ptr<VulkanGraphics> makeVulkanGraphics(const XrGraphicsBindingVulkanKHR& binding);

} // namespace LVR::OpenXR
