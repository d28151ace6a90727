// XR_KHR_vulkan_enable and XR_KHR_vulkan_enable2: the Vulkan versions, the
// extensions and the physical device the runtime needs, and (enable2) the
// application's VkInstance and VkDevice made with the runtime's extensions
// added, through the application's vkGetInstanceProcAddr.
#include "openxr/entry_points.h"
#include "openxr/runtime_call.h"
#include "openxr/runtime_objects.h"
#include "openxr/instance/system.h"
#include "openxr/validation.h"
#include "openxr/vulkan/vulkan_device_choice.h"

#include <cstring>

namespace LVR::OpenXR {

namespace {

// Both revisions of the requirements call end here. The checks run in the order handle, structure
// type, system, and the first to fail decides the result, so requirements is written only once all
// three have passed.
XrResult answerRequirements(XrInstance instance, XrSystemId systemId, XrGraphicsRequirementsVulkanKHR* requirements)
{
    return runtimeCall([&] {
        Instance* owner = lookup<Instance>(instance);
        if (!owner)
            return XR_ERROR_HANDLE_INVALID;
        if (!hasType(requirements, XR_TYPE_GRAPHICS_REQUIREMENTS_VULKAN_KHR))
            return XR_ERROR_VALIDATION_FAILURE;
        if (XrResult r = checkSystem(*owner, systemId); XR_FAILED(r))
            return r;
        requirements->minApiVersionSupported = MinVulkanVersion;
        requirements->maxApiVersionSupported = MaxVulkanVersion;
        // Set last, so a call refused above does not count. While this is false,
        // checkVulkanBinding answers XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING.
        owner->vulkan.requirementsQueried = true;
        return XR_SUCCESS;
    });
}

// Serves the instance and the device extension queries, which differ only in the list given as
// names. The list goes out as one space-separated string, not as an array, because that is the
// form XR_KHR_vulkan_enable defines.
XrResult extensionsOf(XrInstance instance, XrSystemId systemId, uint32_t capacity, uint32_t* countOutput,
                      char* buffer, const std::vector<const char*>& names)
{
    return runtimeCall([&] {
        Instance* owner = lookup<Instance>(instance);
        if (!owner)
            return XR_ERROR_HANDLE_INVALID;
        if (XrResult r = checkSystem(*owner, systemId); XR_FAILED(r))
            return r;
        // The joined string is a temporary that lives until twoCallString returns, so its c_str()
        // must not be kept beyond this statement.
        return twoCallString(capacity, countOutput, buffer, extensionList(names).c_str());
    });
}

// The compositor's device among the VkInstance's, remembered for the
// session's and xrCreateVulkanDeviceKHR's checks.
XrResult graphicsDevice(XrInstance instance, XrSystemId systemId, VkInstance vulkanInstance,
                        VkPhysicalDevice* physicalDevice)
{
    // Both revisions of the graphics device query end here. The device is found by UUID:
    // compositorDevice gives the OpenGL device's, and matchingPhysicalDevice looks for it among
    // the devices of the application's VkInstance.
    return runtimeCall([&] {
        Instance* owner = lookup<Instance>(instance);
        if (!owner)
            return XR_ERROR_HANDLE_INVALID;
        if (!vulkanInstance || !physicalDevice)
            return XR_ERROR_VALIDATION_FAILURE;
        if (XrResult r = checkSystem(*owner, systemId); XR_FAILED(r))
            return r;
        // matchingPhysicalDevice is handed this loader as its getProcAddr below, so a system
        // without libvulkan.so.1 has to be turned away first.
        if (!systemVulkanLoader())
            return XR_ERROR_RUNTIME_FAILURE;
        // compositorDevice throws GraphicsError when OpenGL cannot be reached or cannot import
        // memory. The error's own result becomes the answer of the call.
        try {
            const DeviceUuid uuid = compositorDevice(owner->vulkan);
            const VkPhysicalDevice found = matchingPhysicalDevice(systemVulkanLoader(), vulkanInstance, uuid);
            if (!found)
                return XR_ERROR_RUNTIME_FAILURE;
            // The pair is stored together and only after a match, so a failed query leaves the
            // earlier pair in place. A later successful query replaces it, and from then on
            // bindings and device creation are compared with the new device.
            owner->vulkan.instance = vulkanInstance;
            owner->vulkan.physicalDevice = found;
            *physicalDevice = found;
            return XR_SUCCESS;
        } catch (const GraphicsError& error) {
            return error.result;
        }
    });
}

// The application's extensions with the runtime's added (each once).
std::vector<const char*> withRequired(uint32_t count, const char* const* names,
                                      const std::vector<const char*>& required)
{
    // Holds the application's pointers, not copies of the strings, so the names must outlive the
    // create call. A count of 0 gives an empty range, and the result is then just the required
    // names.
    std::vector<const char*> all(names, names + count);
    for (const char* name : required) {
        bool present = false;
        for (const char* existing : all)
            present = present || std::strcmp(existing, name) == 0;
        // Names are compared by content, as equal strings may have different addresses. With an
        // application list of A, B and a required list of B, C, the result is A, B, C: the
        // application's order stays and missing names go to the end.
        if (!present)
            all.push_back(name);
    }
    return all;
}

} // namespace

XrResult xrGetVulkanGraphicsRequirementsKHR(XrInstance instance, XrSystemId systemId,
                                            XrGraphicsRequirementsVulkanKHR* graphicsRequirements)
{
    return answerRequirements(instance, systemId, graphicsRequirements);
}

XrResult xrGetVulkanGraphicsRequirements2KHR(XrInstance instance, XrSystemId systemId,
                                             XrGraphicsRequirementsVulkanKHR* graphicsRequirements)
{
    return answerRequirements(instance, systemId, graphicsRequirements);
}

XrResult xrGetVulkanInstanceExtensionsKHR(XrInstance instance, XrSystemId systemId, uint32_t bufferCapacityInput,
                                          uint32_t* bufferCountOutput, char* buffer)
{
    return extensionsOf(instance, systemId, bufferCapacityInput, bufferCountOutput, buffer,
                        requiredInstanceExtensions());
}

XrResult xrGetVulkanDeviceExtensionsKHR(XrInstance instance, XrSystemId systemId, uint32_t bufferCapacityInput,
                                        uint32_t* bufferCountOutput, char* buffer)
{
    return extensionsOf(instance, systemId, bufferCapacityInput, bufferCountOutput, buffer,
                        requiredDeviceExtensions());
}

XrResult xrGetVulkanGraphicsDeviceKHR(XrInstance instance, XrSystemId systemId, VkInstance vkInstance,
                                      VkPhysicalDevice* vkPhysicalDevice)
{
    return graphicsDevice(instance, systemId, vkInstance, vkPhysicalDevice);
}

XrResult xrGetVulkanGraphicsDevice2KHR(XrInstance instance, const XrVulkanGraphicsDeviceGetInfoKHR* getInfo,
                                       VkPhysicalDevice* vulkanPhysicalDevice)
{
    // The structure is checked here because its fields are read to make the forwarded call. A bad
    // instance handle still takes precedence over a bad structure, hence the lookup on this
    // failure path.
    if (!hasType(getInfo, XR_TYPE_VULKAN_GRAPHICS_DEVICE_GET_INFO_KHR))
        return runtimeCall([&] { return lookup<Instance>(instance) ? XR_ERROR_VALIDATION_FAILURE : XR_ERROR_HANDLE_INVALID; });
    return graphicsDevice(instance, getInfo->systemId, getInfo->vulkanInstance, vulkanPhysicalDevice);
}

// Makes the application's VkInstance with the runtime's extensions merged in. The new instance is
// not remembered here; that happens when the application asks for its graphics device.
XrResult xrCreateVulkanInstanceKHR(XrInstance instance, const XrVulkanInstanceCreateInfoKHR* createInfo,
                                   VkInstance* vulkanInstance, VkResult* vulkanResult)
{
    return runtimeCall([&] {
        Instance* owner = lookup<Instance>(instance);
        if (!owner)
            return XR_ERROR_HANDLE_INVALID;
        if (!hasType(createInfo, XR_TYPE_VULKAN_INSTANCE_CREATE_INFO_KHR) || createInfo->createFlags != 0 ||
            !createInfo->pfnGetInstanceProcAddr || !createInfo->vulkanCreateInfo || !vulkanInstance || !vulkanResult)
            return XR_ERROR_VALIDATION_FAILURE;
        if (XrResult r = checkSystem(*owner, createInfo->systemId); XR_FAILED(r))
            return r;
        // vkCreateInstance is a global Vulkan command, so it is looked up with a null instance.
        // The application's own pfnGetInstanceProcAddr is used, not the system loader.
        auto create = reinterpret_cast<PFN_vkCreateInstance>(
            createInfo->pfnGetInstanceProcAddr(VK_NULL_HANDLE, "vkCreateInstance"));
        if (!create)
            return XR_ERROR_RUNTIME_FAILURE;
        // A shallow copy, as the application's structure is const. Its pNext chain, flags, layers
        // and application info pass through unchanged, and only the extension list is replaced.
        VkInstanceCreateInfo info = *createInfo->vulkanCreateInfo;
        // This vector owns the array that info points to, so it has to stay alive and unchanged
        // until create has returned.
        const std::vector<const char*> extensions =
            withRequired(info.enabledExtensionCount, info.ppEnabledExtensionNames, requiredInstanceExtensions());
        info.enabledExtensionCount = uint32_t(extensions.size());
        info.ppEnabledExtensionNames = extensions.data();
        *vulkanResult = create(&info, createInfo->vulkanAllocator, vulkanInstance);
        // XR_SUCCESS says only that vkCreateInstance was called. Whether it worked is in
        // vulkanResult, which the application must check before it uses the instance.
        return XR_SUCCESS;
    });
}

// Makes the application's VkDevice with the runtime's device extensions merged in. It depends on
// an earlier successful graphics device query, which supplies both the physical device compared
// below and the VkInstance used to look up vkCreateDevice.
XrResult xrCreateVulkanDeviceKHR(XrInstance instance, const XrVulkanDeviceCreateInfoKHR* createInfo,
                                 VkDevice* vulkanDevice, VkResult* vulkanResult)
{
    return runtimeCall([&] {
        Instance* owner = lookup<Instance>(instance);
        if (!owner)
            return XR_ERROR_HANDLE_INVALID;
        if (!hasType(createInfo, XR_TYPE_VULKAN_DEVICE_CREATE_INFO_KHR) || createInfo->createFlags != 0 ||
            !createInfo->pfnGetInstanceProcAddr || !createInfo->vulkanCreateInfo || !vulkanDevice || !vulkanResult)
            return XR_ERROR_VALIDATION_FAILURE;
        // After this, the null test on the physical device matters as much as the comparison:
        // before any graphics device query the remembered one is null too, and two nulls would
        // compare equal.
        if (XrResult r = checkSystem(*owner, createInfo->systemId); XR_FAILED(r))
            return r;
        // OpenXR: a physical device other than the one
        // xrGetVulkanGraphicsDevice2KHR gave is an invalid handle.
        if (!createInfo->vulkanPhysicalDevice || createInfo->vulkanPhysicalDevice != owner->vulkan.physicalDevice)
            return XR_ERROR_HANDLE_INVALID;
        // vkCreateDevice is an instance-level command, so it needs a real VkInstance. The
        // remembered one is the instance the accepted physical device was found in.
        auto create = reinterpret_cast<PFN_vkCreateDevice>(
            createInfo->pfnGetInstanceProcAddr(owner->vulkan.instance, "vkCreateDevice"));
        if (!create)
            return XR_ERROR_RUNTIME_FAILURE;
        // Copied and extended as in xrCreateVulkanInstanceKHR: queues, features and the pNext
        // chain stay the application's. A failure of vkCreateDevice likewise goes to vulkanResult
        // while the call returns XR_SUCCESS.
        VkDeviceCreateInfo info = *createInfo->vulkanCreateInfo;
        const std::vector<const char*> extensions =
            withRequired(info.enabledExtensionCount, info.ppEnabledExtensionNames, requiredDeviceExtensions());
        info.enabledExtensionCount = uint32_t(extensions.size());
        info.ppEnabledExtensionNames = extensions.data();
        *vulkanResult = create(createInfo->vulkanPhysicalDevice, &info, createInfo->vulkanAllocator, vulkanDevice);
        return XR_SUCCESS;
    });
}

} // namespace LVR::OpenXR
