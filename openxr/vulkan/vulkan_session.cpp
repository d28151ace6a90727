/*
 * Checks the Vulkan binding of a new session and builds the state the session works with.
 * checkVulkanBinding compares the binding with what the instance remembers from the earlier Vulkan
 * calls and needs no OpenGL. makeVulkanGraphics then loads the function tables, fetches the queue
 * and lists the shareable formats. It relies on the loader check made in checkVulkanBinding.
 */
#include "openxr/vulkan/vulkan_session.h"

#include "openxr/opengl/gl_context.h"
#include "openxr/vulkan/vulkan_swapchain_images.h"

#include <cstdio>
#include <string>

namespace LVR::OpenXR {

SessionVulkan::SessionVulkan() = default;
SessionVulkan::~SessionVulkan() = default;

XrResult checkVulkanBinding(const InstanceVulkan& instance, const XrGraphicsBindingVulkanKHR& binding)
{
    if (!instance.requirementsQueried)
        return XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING;
    if (!binding.instance || !binding.physicalDevice || !binding.device ||
        binding.physicalDevice != instance.physicalDevice || !systemVulkanLoader())
        return XR_ERROR_GRAPHICS_DEVICE_INVALID;
    std::string missing;
    // What is missing is ignored here, as this check needs just one function; makeVulkanGraphics
    // refuses an incomplete table.
    const VulkanInstanceFunctions vk = loadInstanceFunctions(systemVulkanLoader(), binding.instance, missing);
    if (!vk.vkGetPhysicalDeviceQueueFamilyProperties)
        return XR_ERROR_GRAPHICS_DEVICE_INVALID;
    uint32_t count = 0;
    vk.vkGetPhysicalDeviceQueueFamilyProperties(binding.physicalDevice, &count, nullptr);
    std::vector<VkQueueFamilyProperties> families(count);
    vk.vkGetPhysicalDeviceQueueFamilyProperties(binding.physicalDevice, &count, families.data());
    // The family index is tested first because it guards the array accesses after it. With 3
    // families, index 3 is refused; in a family of 4 queues, queue index 3 is the last accepted.
    if (binding.queueFamilyIndex >= count || !(families[binding.queueFamilyIndex].queueFlags & VK_QUEUE_GRAPHICS_BIT) ||
        binding.queueIndex >= families[binding.queueFamilyIndex].queueCount)
        return XR_ERROR_GRAPHICS_DEVICE_INVALID;
    return XR_SUCCESS;
}

namespace {

std::unique_ptr<VulkanGraphics> vulkanGraphicsOf(const XrGraphicsBindingVulkanKHR& binding)
{
    // This also constructs the OwnGlContext member, before any Vulkan function is loaded.
    auto made = std::make_unique<VulkanGraphics>();
    made->physicalDevice = binding.physicalDevice;
    made->device = binding.device;
    made->queueFamily = binding.queueFamilyIndex;
    std::string missing;
    made->vki = loadInstanceFunctions(systemVulkanLoader(), binding.instance, missing);
    if (!missing.empty())
        throw GraphicsError(XR_ERROR_GRAPHICS_DEVICE_INVALID, "the Vulkan instance lacks " + missing);
    // Has to follow the check above, since it calls vkGetDeviceProcAddr from the instance table.
    made->vkd = loadDeviceFunctions(made->vki, binding.device, missing);
    if (!missing.empty())
        throw GraphicsError(XR_ERROR_GRAPHICS_DEVICE_INVALID,
                            "the Vulkan device lacks " + missing + " (xrGetVulkanDeviceExtensionsKHR's extensions)");
    made->vkd.vkGetDeviceQueue(binding.device, binding.queueFamilyIndex, binding.queueIndex, &made->queue);
    made->vki.vkGetPhysicalDeviceMemoryProperties(binding.physicalDevice, &made->memory);
    made->formats = shareableFormats(made->vki, binding.physicalDevice);

    // External semaphores need both sides; without them the release fence
    // is the one way, and the runtime takes it on every machine for now.
    const bool vulkanSemaphores = made->vki.vkGetDeviceProcAddr(binding.device, "vkGetSemaphoreFdKHR") != nullptr;
    // The semaphore support is only logged; nothing is chosen by it.
    std::fprintf(stderr,
                 "[OpenXR] Vulkan session: images in exportable memory imported into OpenGL; synchronised by "
                 "a queue-ownership release with a fence (external semaphores: Vulkan %s, OpenGL %s)\n",
                 vulkanSemaphores ? "yes" : "no", made->gl.hasSemaphores() ? "yes" : "no");
    return made;
}

} // namespace

// Logs the reason and rethrows the same exception, so the caller still sees its result code.
std::unique_ptr<VulkanGraphics> makeVulkanGraphics(const XrGraphicsBindingVulkanKHR& binding)
{
    try {
        return vulkanGraphicsOf(binding);
    } catch (const GraphicsError& error) {
        logGraphicsProblem(std::string("xrCreateSession: no Vulkan session: ") + error.what());
        throw;
    }
}

} // namespace LVR::OpenXR
