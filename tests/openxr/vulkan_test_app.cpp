/*
 * Sets up a Vulkan instance, device, queue and command buffer the way an OpenXR runtime asks for
 * them, then records small transfers into colour images. The constructor either creates the Vulkan
 * objects itself from the runtime's extension lists or has the runtime create them, and both ways
 * end in the same members. The binding and the transfers use those members, so they need a
 * constructor that ran to its end. When a ValidationErrors object is given, the validation layer's
 * callback fills it under a mutex and a test empties it. It must outlive the application, whose
 * destruction can still report errors.
 */
#include "openxr/vulkan_test_app.h"

#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <sstream>
#include <vector>

namespace LVR::Test {

namespace {

// A function the instance does not offer comes back as null, since found starts null and the
// call's result is not looked at. Callers test the pointer before using it.
template <class Function>
Function xrFunction(XrInstance instance, const char* name)
{
    PFN_xrVoidFunction found = nullptr;
    xrGetInstanceProcAddr(instance, name, &found);
    return reinterpret_cast<Function>(found);
}

// The runtime's space-separated extension list.
std::vector<std::string> extensionNames(XrInstance instance, XrSystemId system, const char* call)
{
    // The instance and device list functions take the same parameters, so one pointer type serves
    // for both names passed in call.
    auto get = xrFunction<PFN_xrGetVulkanInstanceExtensionsKHR>(instance, call);
    uint32_t count = 0;
    if (!get || get(instance, system, 0, &count, nullptr) != XR_SUCCESS)
        return {};
    // The count includes the terminating null. For the list "VK_A VK_B" it is 10, and reading
    // through c_str() below stops after 9 characters, so the null does not become part of the last
    // name.
    std::string text(count, '\0');
    if (get(instance, system, count, &count, text.data()) != XR_SUCCESS)
        return {};
    std::istringstream words(text.c_str());
    std::vector<std::string> names;
    for (std::string name; words >> name;)
        names.push_back(name);
    return names;
}

// The pointers lead into the strings of names, which must outlive them unchanged. Callers
// therefore keep the string vector in a named variable until the Vulkan call has returned; a
// temporary would leave them dangling.
std::vector<const char*> pointers(const std::vector<std::string>& names)
{
    std::vector<const char*> out;
    for (const std::string& name : names)
        out.push_back(name.c_str());
    return out;
}

// Mesa's Vulkan driver and its device-selection layer, which the Vulkan
// loader loads for an instance and drops again when it goes, and Mesa's
// OpenGL, which the runtime's compositor loads for each X connection of its
// own and drops again when it closes it, stay loaded to the process's end:
// memory they keep for the process is then still theirs when LeakSanitizer
// looks (and its suppressions name them). The OpenGL libraries are loaded
// here before the runtime first uses them; the Vulkan ones are kept once
// the device is made.
void keepOpenGLDriversLoaded()
{
    // RTLD_NODELETE is what keeps a library in the process, so the handles can be dropped. A
    // library that is not there just gives null, which is ignored.
    for (const char* library : {"libGLX_mesa.so.0", "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
        dlopen(library, RTLD_LAZY | RTLD_NODELETE);
}

void keepVulkanDriversLoaded()
{
    // With RTLD_NOLOAD a library is only marked if it is loaded already, and none is brought in by
    // this call. That is why it has to run while the Vulkan instance and device exist.
    for (const char* library : {"libvulkan_lvp.so", "libVkLayer_MESA_device_select.so"})
        dlopen(library, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

// Vulkan takes the layer names as an array of pointers. The address of this constant serves as an
// array of one.
constexpr const char* ValidationLayer = "VK_LAYER_KHRONOS_validation";

// Asked before the instance is made, because vkCreateInstance fails on a layer that is not
// installed, and the constructor can then say which package is needed.
bool hasValidationLayer()
{
    uint32_t count = 0;
    vkEnumerateInstanceLayerProperties(&count, nullptr);
    std::vector<VkLayerProperties> layers(count);
    vkEnumerateInstanceLayerProperties(&count, layers.data());
    for (const VkLayerProperties& layer : layers)
        if (std::strcmp(layer.layerName, ValidationLayer) == 0)
            return true;
    return false;
}

// The last parameter is the pUserData of the messenger's record, here the ValidationErrors.
// VK_FALSE lets the reported Vulkan call go on as it would without the layer; VK_TRUE would make
// it fail.
VKAPI_ATTR VkBool32 VKAPI_CALL keepValidationError(VkDebugUtilsMessageSeverityFlagBitsEXT,
                                                   VkDebugUtilsMessageTypeFlagsEXT,
                                                   const VkDebugUtilsMessengerCallbackDataEXT* data, void* errors)
{
    static_cast<ValidationErrors*>(errors)->add(data->pMessage ? data->pMessage : "(no message)");
    return VK_FALSE;
}

} // namespace

// The layer calls back on the thread that made the Vulkan call, which need not be the one calling
// take(), hence the lock.
void ValidationErrors::add(const std::string& message)
{
    std::lock_guard<std::mutex> guard(mutex);
    messages.push_back(message);
}

// Moving the vector out leaves the member empty, so each message is handed out once and the next
// call gives only what was reported since.
std::vector<std::string> ValidationErrors::take()
{
    std::lock_guard<std::mutex> guard(mutex);
    return std::move(messages);
}

// The sRGB decoding curve, from a byte of 0 to 255 to linear light of 0 to 1. Byte 10 is 0.0392,
// on the straight part, and gives about 0.0030; byte 128 is 0.502, on the power part, and gives
// about 0.216.
double linearOfSrgbByte(int byte)
{
    const double c = byte / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

// The value of enable must match an extension enabled on xrInstance, or the functions looked up
// are missing and construction fails. A failing step calls fail and returns instead of throwing,
// so the destructor still runs and frees the handles made up to then.
VulkanTestApp::VulkanTestApp(XrInstance xrInstance, XrSystemId system, Enable enable, ValidationErrors* validation)
{
    keepOpenGLDriversLoaded();
    VkApplicationInfo application{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    application.pApplicationName = "openxr-test";
    // Under Vulkan 1.0, functionality that became core in 1.1 has to be enabled by extension name,
    // so the runtime's lists matter here.
    application.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo instanceInfo{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    instanceInfo.pApplicationInfo = &application;
    // The validation layer's errors, from vkCreateInstance on (the record
    // in the chain) and after it (the messenger made from the record).
    std::vector<std::string> ownInstanceExtensions;
    // Used twice, in the instance's pNext chain and for the messenger, so it stays a local of the
    // whole constructor. If validation is null it is filled in but goes unused.
    VkDebugUtilsMessengerCreateInfoEXT messengerInfo{VK_STRUCTURE_TYPE_DEBUG_UTILS_MESSENGER_CREATE_INFO_EXT};
    messengerInfo.messageSeverity = VK_DEBUG_UTILS_MESSAGE_SEVERITY_ERROR_BIT_EXT;
    messengerInfo.messageType = VK_DEBUG_UTILS_MESSAGE_TYPE_GENERAL_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_VALIDATION_BIT_EXT |
                                VK_DEBUG_UTILS_MESSAGE_TYPE_PERFORMANCE_BIT_EXT;
    messengerInfo.pfnUserCallback = &keepValidationError;
    messengerInfo.pUserData = validation;
    if (validation) {
        if (!hasValidationLayer())
            { fail("Khronos' validation layer (VK_LAYER_KHRONOS_validation, vulkan-validationlayers) is missing"); return; }
        instanceInfo.enabledLayerCount = 1;
        instanceInfo.ppEnabledLayerNames = &ValidationLayer;
        instanceInfo.pNext = &messengerInfo;
        ownInstanceExtensions.push_back(VK_EXT_DEBUG_UTILS_EXTENSION_NAME);
    }

    // One graphics queue of the first family that has one.
    const float priority = 1.0f;
    // deviceInfo points at this record, so the family that chooseQueue writes into it later
    // reaches device creation without further copying.
    VkDeviceQueueCreateInfo queueInfo{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    queueInfo.queueCount = 1;
    queueInfo.pQueuePriorities = &priority;
    VkDeviceCreateInfo deviceInfo{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    deviceInfo.queueCreateInfoCount = 1;
    deviceInfo.pQueueCreateInfos = &queueInfo;
    // Needs physicalDevice, so it runs after the runtime has named the device and before the
    // logical device is made. With families of transfer, graphics and graphics again, it takes
    // index 1.
    const auto chooseQueue = [&] {
        vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, nullptr);
        std::vector<VkQueueFamilyProperties> families(familyCount);
        vkGetPhysicalDeviceQueueFamilyProperties(physicalDevice, &familyCount, families.data());
        for (uint32_t i = 0; i < familyCount; ++i)
            if (families[i].queueFlags & VK_QUEUE_GRAPHICS_BIT) {
                queueFamily = i;
                break;
            }
        queueInfo.queueFamilyIndex = queueFamily;
    };

    VkDevice made = VK_NULL_HANDLE;
    if (enable == Enable::One) {
        std::vector<std::string> instanceExtensions =
            extensionNames(xrInstance, system, "xrGetVulkanInstanceExtensionsKHR");
        // The debug extension goes in beside the runtime's names, since the messenger below cannot
        // be made without it.
        instanceExtensions.insert(instanceExtensions.end(), ownInstanceExtensions.begin(), ownInstanceExtensions.end());
        const std::vector<const char*> instanceNames = pointers(instanceExtensions);
        instanceInfo.enabledExtensionCount = uint32_t(instanceNames.size());
        instanceInfo.ppEnabledExtensionNames = instanceNames.data();
        if (VkResult r = vkCreateInstance(&instanceInfo, nullptr, &instance); r != VK_SUCCESS)
            { fail("vkCreateInstance: " + std::to_string(r)); return; }
        // The runtime picks the physical device, and a session's binding is refused if it names
        // another one.
        auto device = xrFunction<PFN_xrGetVulkanGraphicsDeviceKHR>(xrInstance, "xrGetVulkanGraphicsDeviceKHR");
        if (!device || device(xrInstance, system, instance, &physicalDevice) != XR_SUCCESS)
            { fail("xrGetVulkanGraphicsDeviceKHR failed"); return; }
        chooseQueue();
        const std::vector<std::string> deviceExtensions =
            extensionNames(xrInstance, system, "xrGetVulkanDeviceExtensionsKHR");
        const std::vector<const char*> deviceNames = pointers(deviceExtensions);
        deviceInfo.enabledExtensionCount = uint32_t(deviceNames.size());
        deviceInfo.ppEnabledExtensionNames = deviceNames.data();
        if (VkResult r = vkCreateDevice(physicalDevice, &deviceInfo, nullptr, &made); r != VK_SUCCESS)
            { fail("vkCreateDevice: " + std::to_string(r)); return; }
    } else {
        auto createInstance = xrFunction<PFN_xrCreateVulkanInstanceKHR>(xrInstance, "xrCreateVulkanInstanceKHR");
        auto device = xrFunction<PFN_xrGetVulkanGraphicsDevice2KHR>(xrInstance, "xrGetVulkanGraphicsDevice2KHR");
        auto createDevice = xrFunction<PFN_xrCreateVulkanDeviceKHR>(xrInstance, "xrCreateVulkanDeviceKHR");
        if (!createInstance || !device || !createDevice)
            { fail("XR_KHR_vulkan_enable2's functions are missing"); return; }
        // Only the application's own names are given; under this extension the runtime adds those
        // it needs. The same holds for deviceInfo below, which names none.
        const std::vector<const char*> instanceNames = pointers(ownInstanceExtensions);
        instanceInfo.enabledExtensionCount = uint32_t(instanceNames.size());
        instanceInfo.ppEnabledExtensionNames = instanceNames.data();
        XrVulkanInstanceCreateInfoKHR xrInstanceInfo{XR_TYPE_VULKAN_INSTANCE_CREATE_INFO_KHR};
        xrInstanceInfo.systemId = system;
        xrInstanceInfo.pfnGetInstanceProcAddr = &vkGetInstanceProcAddr;
        xrInstanceInfo.vulkanCreateInfo = &instanceInfo;
        // Two results come back, OpenXR's and Vulkan's, and both must be success. Starting from an
        // error keeps an unwritten result from passing for success.
        VkResult result = VK_ERROR_UNKNOWN;
        if (createInstance(xrInstance, &xrInstanceInfo, &instance, &result) != XR_SUCCESS || result != VK_SUCCESS)
            { fail("xrCreateVulkanInstanceKHR: " + std::to_string(result)); return; }
        XrVulkanGraphicsDeviceGetInfoKHR getInfo{XR_TYPE_VULKAN_GRAPHICS_DEVICE_GET_INFO_KHR};
        getInfo.systemId = system;
        getInfo.vulkanInstance = instance;
        if (device(xrInstance, &getInfo, &physicalDevice) != XR_SUCCESS)
            { fail("xrGetVulkanGraphicsDevice2KHR failed"); return; }
        chooseQueue();
        XrVulkanDeviceCreateInfoKHR xrDeviceInfo{XR_TYPE_VULKAN_DEVICE_CREATE_INFO_KHR};
        xrDeviceInfo.systemId = system;
        xrDeviceInfo.pfnGetInstanceProcAddr = &vkGetInstanceProcAddr;
        xrDeviceInfo.vulkanPhysicalDevice = physicalDevice;
        xrDeviceInfo.vulkanCreateInfo = &deviceInfo;
        if (createDevice(xrInstance, &xrDeviceInfo, &made, &result) != XR_SUCCESS || result != VK_SUCCESS)
            { fail("xrCreateVulkanDeviceKHR: " + std::to_string(result)); return; }
    }
    device = made;
    keepVulkanDriversLoaded();
    if (validation) {
        // The loader does not export extension functions such as this one, so it is looked up
        // through the instance.
        auto createMessenger = reinterpret_cast<PFN_vkCreateDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkCreateDebugUtilsMessengerEXT"));
        if (!createMessenger || createMessenger(instance, &messengerInfo, nullptr, &messenger) != VK_SUCCESS)
            { fail("vkCreateDebugUtilsMessengerEXT"); return; }
    }
    vkGetDeviceQueue(device, queueFamily, 0, &queue);
    VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    // Lets transfer() reset and record the one command buffer again for each call.
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = queueFamily;
    VkCommandBufferAllocateInfo bufferInfo{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    bufferInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    bufferInfo.commandBufferCount = 1;
    if (vkCreateCommandPool(device, &poolInfo, nullptr, &pool) != VK_SUCCESS)
        { fail("vkCreateCommandPool"); return; }
    bufferInfo.commandPool = pool;
    if (vkAllocateCommandBuffers(device, &bufferInfo, &commands) != VK_SUCCESS)
        { fail("vkAllocateCommandBuffers"); return; }
}

// The device goes first, once idle, and the command buffer goes with its pool. The messenger
// outlasts the device so that errors from destroying it are still reported, and the instance goes
// last because the others were made from it. Each handle is tested, as construction may have
// stopped early.
VulkanTestApp::~VulkanTestApp()
{
    if (device) {
        vkDeviceWaitIdle(device);
        if (pool)
            vkDestroyCommandPool(device, pool, nullptr);
        vkDestroyDevice(device, nullptr);
    }
    if (messenger) {
        auto destroyMessenger = reinterpret_cast<PFN_vkDestroyDebugUtilsMessengerEXT>(
            vkGetInstanceProcAddr(instance, "vkDestroyDebugUtilsMessengerEXT"));
        destroyMessenger(instance, messenger, nullptr);
    }
    if (instance)
        vkDestroyInstance(instance, nullptr);
}

XrGraphicsBindingVulkanKHR VulkanTestApp::binding() const
{
    XrGraphicsBindingVulkanKHR b{XR_TYPE_GRAPHICS_BINDING_VULKAN_KHR};
    b.instance = instance;
    b.physicalDevice = physicalDevice;
    b.device = device;
    b.queueFamilyIndex = queueFamily;
    // Index 0 is the queue the constructor fetched, so runtime and application submit to the same
    // one. Vulkan requires that two threads do not use it at the same time.
    b.queueIndex = 0;
    return b;
}

// Brings the image from layout to the transfer layout, lets copy record its commands, and brings
// it back, so the caller finds the layout unchanged. The image must be a colour image already in
// that layout. There is only one command buffer, so copy must not call transfer() again.
void VulkanTestApp::transfer(VkImage image, VkImageLayout layout, const std::function<void(VkCommandBuffer)>& copy)
{
    const bool attachment = layout == VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    // Access and stage of whoever holds the image outside the copy. They are the source of the
    // first barrier and the destination of the second, which orders the copy after earlier
    // attachment writes and before later ones.
    const VkAccessFlags heldAccess = attachment ? VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT : VK_ACCESS_TRANSFER_WRITE_BIT;
    const VkPipelineStageFlags heldStage =
        attachment ? VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT : VK_PIPELINE_STAGE_TRANSFER_BIT;
    vkResetCommandBuffer(commands, 0);
    VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
    begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    vkBeginCommandBuffer(commands, &begin);
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.srcQueueFamilyIndex = barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0, VK_REMAINING_ARRAY_LAYERS};
    // If layout is the transfer layout itself, old and new are equal: the barrier then changes no
    // layout and only orders the writes.
    barrier.oldLayout = layout;
    barrier.newLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.srcAccessMask = heldAccess;
    barrier.dstAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    vkCmdPipelineBarrier(commands, heldStage, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, 0, nullptr, 0, nullptr, 1, &barrier);
    copy(commands);
    barrier.oldLayout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    barrier.newLayout = layout;
    barrier.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
    barrier.dstAccessMask = heldAccess;
    vkCmdPipelineBarrier(commands, VK_PIPELINE_STAGE_TRANSFER_BIT, heldStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
    vkEndCommandBuffer(commands);
    VkSubmitInfo submit{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commands;
    vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE);
    // Waiting here allows the next call to reset the command buffer, and upload() to free its
    // buffer as soon as transfer() returns.
    vkQueueWaitIdle(queue);
}

// Clears all mip levels and array layers. For an sRGB format the colour is given in linear values
// and Vulkan encodes it, so 0.216 is stored as about byte 128, the reverse of linearOfSrgbByte.
// The image needs transfer destination usage.
void VulkanTestApp::fill(VkImage image, float r, float g, float b, float a, VkImageLayout layout)
{
    transfer(image, layout, [&](VkCommandBuffer commands) {
        const VkClearColorValue colour{{r, g, b, a}};
        const VkImageSubresourceRange all{VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0,
                                          VK_REMAINING_ARRAY_LAYERS};
        vkCmdClearColorImage(commands, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &colour, 1, &all);
    });
}

// Copies pixels row by row, without gaps, into mip level 0 of layer 0, through a temporary buffer.
// The vector must hold at least width times height values and the format must have four bytes a
// texel; 64 by 32 takes 2048 values, or 8192 bytes. The bytes go in as they are, with no sRGB
// encoding, unlike the colour of fill().
void VulkanTestApp::upload(VkImage image, uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels)
{
    VkBufferCreateInfo bufferInfo{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    bufferInfo.size = pixels.size() * sizeof(uint32_t);
    bufferInfo.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    vkCreateBuffer(device, &bufferInfo, nullptr, &buffer);
    VkMemoryRequirements needs{};
    vkGetBufferMemoryRequirements(device, buffer, &needs);
    VkPhysicalDeviceMemoryProperties memory{};
    vkGetPhysicalDeviceMemoryProperties(physicalDevice, &memory);
    const VkMemoryPropertyFlags visible = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    VkMemoryAllocateInfo allocation{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    allocation.allocationSize = needs.size;
    // Bit i of memoryTypeBits says whether the buffer may live in type i. With bits 110 and only
    // type 2 both host visible and coherent, index 2 is taken. Comparing with the whole mask
    // demands both properties; coherent memory needs no flush after the memcpy.
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
        if ((needs.memoryTypeBits & (1u << i)) && (memory.memoryTypes[i].propertyFlags & visible) == visible) {
            allocation.memoryTypeIndex = i;
            break;
        }
    VkDeviceMemory bytes = VK_NULL_HANDLE;
    vkAllocateMemory(device, &allocation, nullptr, &bytes);
    vkBindBufferMemory(device, buffer, bytes, 0);
    void* mapped = nullptr;
    vkMapMemory(device, bytes, 0, bufferInfo.size, 0, &mapped);
    std::memcpy(mapped, pixels.data(), bufferInfo.size);
    vkUnmapMemory(device, bytes);
    // The lambda may hold locals by reference because transfer() runs it before returning.
    transfer(image, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, [&](VkCommandBuffer commands) {
        VkBufferImageCopy region{};
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.imageExtent = {width, height, 1};
        vkCmdCopyBufferToImage(commands, buffer, image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region);
    });
    vkDestroyBuffer(device, buffer, nullptr);
    vkFreeMemory(device, bytes, nullptr);
}

} // namespace LVR::Test
