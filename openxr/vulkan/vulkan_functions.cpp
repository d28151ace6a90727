/*
 * Finds the system's Vulkan loader and fills the tables of function pointers through which the
 * runtime calls Vulkan. The instance table comes first, since the device table is loaded through
 * its vkGetDeviceProcAddr. Neither loader throws: each reports the first absent name in missing
 * and returns the table as far as it was filled.
 */
#include "openxr/vulkan/vulkan_functions.h"

#include <dlfcn.h>

namespace LVR::OpenXR {

PFN_vkGetInstanceProcAddr systemVulkanLoader()
{
    // Runs once per process, so a failed load is remembered as null too. The library is not
    // closed, which keeps the pointer valid.
    static const PFN_vkGetInstanceProcAddr entry = [] {
        void* library = dlopen("libvulkan.so.1", RTLD_NOW | RTLD_LOCAL);
        return library ? reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(library, "vkGetInstanceProcAddr"))
                       : nullptr;
    }();
    return entry;
}

VulkanInstanceFunctions loadInstanceFunctions(PFN_vkGetInstanceProcAddr getProcAddr, VkInstance instance,
                                              std::string& missing)
{
    VulkanInstanceFunctions f;
    missing.clear();
    const auto load = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(getProcAddr(instance, name));
        if (!slot && missing.empty())
            missing = name;
    };
// The lists in the header drive both the members and this loading, so a function added there is
// loaded here as well.
#define LVR_VK_LOAD(name) load(f.name, #name);
    LVR_VK_INSTANCE_FUNCTIONS(LVR_VK_LOAD)
#undef LVR_VK_LOAD
    // A Vulkan 1.0 instance has them only through the extension.
    for (const char* name : {"vkGetPhysicalDeviceProperties2", "vkGetPhysicalDeviceProperties2KHR"})
        if (!f.vkGetPhysicalDeviceProperties2)
            f.vkGetPhysicalDeviceProperties2 =
                reinterpret_cast<PFN_vkGetPhysicalDeviceProperties2>(getProcAddr(instance, name));
    for (const char* name : {"vkGetPhysicalDeviceImageFormatProperties2", "vkGetPhysicalDeviceImageFormatProperties2KHR"})
        if (!f.vkGetPhysicalDeviceImageFormatProperties2)
            f.vkGetPhysicalDeviceImageFormatProperties2 =
                reinterpret_cast<PFN_vkGetPhysicalDeviceImageFormatProperties2>(getProcAddr(instance, name));
    // Reported only when nothing earlier was absent, so missing keeps the first name.
    if (missing.empty() && !f.vkGetPhysicalDeviceProperties2)
        missing = "vkGetPhysicalDeviceProperties2KHR";
    if (missing.empty() && !f.vkGetPhysicalDeviceImageFormatProperties2)
        missing = "vkGetPhysicalDeviceImageFormatProperties2KHR";
    return f;
}

// Needs instance.vkGetDeviceProcAddr to be loaded, as it is called unchecked. A function of an
// extension the device was not created with ends up as missing.
VulkanDeviceFunctions loadDeviceFunctions(const VulkanInstanceFunctions& instance, VkDevice device,
                                          std::string& missing)
{
    VulkanDeviceFunctions f;
    missing.clear();
    const auto load = [&](auto& slot, const char* name) {
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(instance.vkGetDeviceProcAddr(device, name));
        if (!slot && missing.empty())
            missing = name;
    };
#define LVR_VK_LOAD(name) load(f.name, #name);
    LVR_VK_DEVICE_FUNCTIONS(LVR_VK_LOAD)
#undef LVR_VK_LOAD
    return f;
}

} // namespace LVR::OpenXR
