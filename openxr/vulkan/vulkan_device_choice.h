// What a Vulkan application must do for the runtime: the Vulkan versions it
// takes, the instance and device extensions the import of its images into
// the compositor's OpenGL needs, and the physical device: the one whose
// deviceUUID is the compositor's OpenGL device's (never chosen by index, as
// layers may reorder devices).
#pragma once

#include "openxr/vulkan/own_gl_context.h"
#include "openxr/vulkan/vulkan_functions.h"

#include <optional>
#include <string>
#include <vector>

namespace LVR::OpenXR {

// Per instance: what the application asked of the Vulkan calls so far.
struct InstanceVulkan {
    // xrGetVulkanGraphicsRequirements(2)KHR was called: sessions with
    // Vulkan may be made.
    bool requirementsQueried = false;
    // The compositor's OpenGL device, found once.
    std::optional<DeviceUuid> deviceUuid;
    // The last VkInstance the application asked xrGetVulkanGraphicsDevice(2)KHR
    // about, and the physical device it was given.
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
};

constexpr XrVersion MinVulkanVersion = XR_MAKE_VERSION(1, 0, 0);
constexpr XrVersion MaxVulkanVersion = XR_MAKE_VERSION(1, 3, 0);

const std::vector<const char*>& requiredInstanceExtensions();
const std::vector<const char*>& requiredDeviceExtensions();
// The names joined by spaces.
std::string extensionList(const std::vector<const char*>& names);

// The compositor's OpenGL device (asked once per instance). Throws
// GraphicsError when OpenGL cannot be reached or cannot import memory.
DeviceUuid compositorDevice(InstanceVulkan& vulkan);

// The physical device of `instance` that is the compositor's OpenGL device;
// VK_NULL_HANDLE when none is. `getProcAddr` reaches the instance's functions.
VkPhysicalDevice matchingPhysicalDevice(PFN_vkGetInstanceProcAddr getProcAddr, VkInstance instance,
                                        const DeviceUuid& uuid);

} // namespace LVR::OpenXR
