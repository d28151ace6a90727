// The Vulkan functions the runtime calls, fetched through
// vkGetInstanceProcAddr and vkGetDeviceProcAddr into tables (never linked
// directly: an application may export functions of the same names).
#pragma once

#include "openxr/xr_headers.h"

#include <string>

namespace LVR::OpenXR {

// The system's Vulkan loader's vkGetInstanceProcAddr (libvulkan.so.1, loaded
// on first use); null when there is none.
PFN_vkGetInstanceProcAddr systemVulkanLoader();

// Functions of an instance and its physical devices.
#define LVR_VK_INSTANCE_FUNCTIONS(X)                              \
    X(vkCreateDevice)                                             \
    X(vkEnumerateDeviceExtensionProperties)                       \
    X(vkEnumeratePhysicalDevices)                                 \
    X(vkGetDeviceProcAddr)                                        \
    X(vkGetPhysicalDeviceFormatProperties)                        \
    X(vkGetPhysicalDeviceMemoryProperties)                        \
    X(vkGetPhysicalDeviceProperties)                              \
    X(vkGetPhysicalDeviceQueueFamilyProperties)

// Functions of a device; the last ones belong to the device extensions the
// runtime asks for.
#define LVR_VK_DEVICE_FUNCTIONS(X)                                \
    X(vkAllocateCommandBuffers)                                   \
    X(vkAllocateMemory)                                           \
    X(vkBeginCommandBuffer)                                       \
    X(vkBindImageMemory)                                          \
    X(vkCmdPipelineBarrier)                                       \
    X(vkCreateCommandPool)                                        \
    X(vkCreateFence)                                              \
    X(vkCreateImage)                                              \
    X(vkDestroyCommandPool)                                       \
    X(vkDestroyFence)                                             \
    X(vkDestroyImage)                                             \
    X(vkEndCommandBuffer)                                         \
    X(vkFreeMemory)                                               \
    X(vkGetDeviceQueue)                                           \
    X(vkGetFenceStatus)                                           \
    X(vkGetImageMemoryRequirements)                               \
    X(vkQueueSubmit)                                              \
    X(vkResetFences)                                              \
    X(vkWaitForFences)                                            \
    X(vkGetMemoryFdKHR)

struct VulkanInstanceFunctions {
#define LVR_VK_MEMBER(name) PFN_##name name = nullptr;
    LVR_VK_INSTANCE_FUNCTIONS(LVR_VK_MEMBER)
    // vkGetPhysicalDeviceProperties2 of Vulkan 1.1 or of
    // VK_KHR_get_physical_device_properties2, whichever the instance has.
    PFN_vkGetPhysicalDeviceProperties2 vkGetPhysicalDeviceProperties2 = nullptr;
    PFN_vkGetPhysicalDeviceImageFormatProperties2 vkGetPhysicalDeviceImageFormatProperties2 = nullptr;
};

struct VulkanDeviceFunctions {
    LVR_VK_DEVICE_FUNCTIONS(LVR_VK_MEMBER)
#undef LVR_VK_MEMBER
};

// The instance's functions through `getProcAddr`; `missing` names the first
// one it lacks (empty when all are there).
VulkanInstanceFunctions loadInstanceFunctions(PFN_vkGetInstanceProcAddr getProcAddr, VkInstance instance,
                                              std::string& missing);
VulkanDeviceFunctions loadDeviceFunctions(const VulkanInstanceFunctions& instance, VkDevice device,
                                          std::string& missing);

} // namespace LVR::OpenXR
