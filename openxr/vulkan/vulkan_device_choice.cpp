/*
 * Finds the Vulkan device that is the same hardware as the compositor's OpenGL, so that images
 * allocated on one can be imported by the other. compositorDevice gets the OpenGL side's UUID, and
 * matchingPhysicalDevice looks for it among the instance's devices. The extension lists name what
 * the application's instance and device must enable for that sharing, and extensionList joins such
 * a list with single spaces.
 */
#include "openxr/vulkan/vulkan_device_choice.h"

#include <cstring>

namespace LVR::OpenXR {

const std::vector<const char*>& requiredInstanceExtensions()
{
    // Core in Vulkan 1.1; named for the 1.0 instances applications make.
    static const std::vector<const char*> names = {"VK_KHR_external_memory_capabilities",
                                                   "VK_KHR_get_physical_device_properties2"};
    return names;
}

const std::vector<const char*>& requiredDeviceExtensions()
{
    // Exportable, dedicated memory for each image. External semaphores are
    // not asked for: a device without them (lavapipe) would refuse the list.
    static const std::vector<const char*> names = {"VK_KHR_external_memory", "VK_KHR_external_memory_fd",
                                                   "VK_KHR_dedicated_allocation",
                                                   "VK_KHR_get_memory_requirements2"};
    return names;
}

std::string extensionList(const std::vector<const char*>& names)
{
    std::string list;
    for (const char* name : names)
        list += (list.empty() ? "" : " ") + std::string(name);
    return list;
}

DeviceUuid compositorDevice(InstanceVulkan& vulkan)
{
    // The probe opens an X connection and a context just to read the UUID, so the answer is kept
    // in the InstanceVulkan. A failure stores nothing, and the next call probes again.
    if (!vulkan.deviceUuid) {
        const OwnGlContext probe;
        if (!probe.deviceUuid())
            throw GraphicsError(XR_ERROR_RUNTIME_FAILURE,
                                "the compositor's OpenGL cannot import Vulkan memory (GL_EXT_memory_object_fd)");
        vulkan.deviceUuid = probe.deviceUuid();
    }
    return *vulkan.deviceUuid;
}

VkPhysicalDevice matchingPhysicalDevice(PFN_vkGetInstanceProcAddr getProcAddr, VkInstance instance,
                                        const DeviceUuid& uuid)
{
    std::string missing;
    const VulkanInstanceFunctions vk = loadInstanceFunctions(getProcAddr, instance, missing);
    if (!vk.vkEnumeratePhysicalDevices || !vk.vkGetPhysicalDeviceProperties2)
        return VK_NULL_HANDLE;
    uint32_t count = 0;
    if (vk.vkEnumeratePhysicalDevices(instance, &count, nullptr) != VK_SUCCESS)
        return VK_NULL_HANDLE;
    std::vector<VkPhysicalDevice> devices(count);
    // Only negative results are errors: VK_INCOMPLETE is positive and still leaves usable entries.
    // The call rewrites count to the number filled in, which is why the loop runs to count.
    if (vk.vkEnumeratePhysicalDevices(instance, &count, devices.data()) < 0)
        return VK_NULL_HANDLE;
    for (uint32_t i = 0; i < count; ++i) {
        // Chained through pNext, so the properties query fills in deviceUUID as well.
        VkPhysicalDeviceIDProperties id{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_ID_PROPERTIES};
        VkPhysicalDeviceProperties2 properties{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &id};
        vk.vkGetPhysicalDeviceProperties2(devices[i], &properties);
        if (std::memcmp(id.deviceUUID, uuid.data(), uuid.size()) == 0)
            return devices[i];
    }
    // No match gives the same null handle as a failed enumeration.
    return VK_NULL_HANDLE;
}

} // namespace LVR::OpenXR
