/*
 * Makes swapchain images in exportable Vulkan memory, imports each into OpenGL as a texture, and
 * passes them between the application's queue and the compositor. Each image gets three command
 * buffers, recorded once at construction: first acquire, reacquire and hand-over. acquire and
 * release submit them on the application's queue, each with a fence of its own, and written gives
 * the compositor a way to wait for the release fence. A failure during construction undoes what
 * was made so far.
 */
#include "openxr/vulkan/vulkan_swapchain_images.h"

#include <unistd.h>

namespace LVR::OpenXR {

namespace {

// Pairs a Vulkan format with the OpenGL internal format of the same layout. The order of the table
// is the order in which shareableFormats offers them.
struct SharedFormat {
    VkFormat vulkan;
    GLenum gl;
};

// OpenGL has no sized BGRA format: only RGBA orders are offered.
constexpr SharedFormat sharedFormats[] = {
    {VK_FORMAT_R8G8B8A8_SRGB, GL_SRGB8_ALPHA8},
    {VK_FORMAT_R8G8B8A8_UNORM, GL_RGBA8},
    {VK_FORMAT_R16G16B16A16_SFLOAT, GL_RGBA16F},
    {VK_FORMAT_A2B10G10R10_UNORM_PACK32, GL_RGB10_A2},
    {VK_FORMAT_D16_UNORM, GL_DEPTH_COMPONENT16},
    {VK_FORMAT_X8_D24_UNORM_PACK32, GL_DEPTH_COMPONENT24},
    {VK_FORMAT_D32_SFLOAT, GL_DEPTH_COMPONENT32F},
    {VK_FORMAT_D24_UNORM_S8_UINT, GL_DEPTH24_STENCIL8},
    {VK_FORMAT_D32_SFLOAT_S8_UINT, GL_DEPTH32F_STENCIL8},
};

// The support query, the image, the allocation and the export all have to name the same handle
// type, so it is defined once.
constexpr VkExternalMemoryHandleTypeFlagBits OpaqueFd = VK_EXTERNAL_MEMORY_HANDLE_TYPE_OPAQUE_FD_BIT;

bool hasStencil(int64_t format)
{
    return format == VK_FORMAT_D24_UNORM_S8_UINT || format == VK_FORMAT_D32_SFLOAT_S8_UINT;
}

// Turns OpenXR usage flags into Vulkan ones. An attachment flag that does not fit the kind of
// format is dropped: a depth format asked for with colour attachment and transfer source gets
// sampled and transfer source only.
VkImageUsageFlags usageOf(XrSwapchainUsageFlags usage, bool depth)
{
    // The compositor samples every image.
    VkImageUsageFlags flags = VK_IMAGE_USAGE_SAMPLED_BIT;
    if ((usage & XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT) && !depth)
        flags |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if ((usage & XR_SWAPCHAIN_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT) && depth)
        flags |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    if (usage & XR_SWAPCHAIN_USAGE_UNORDERED_ACCESS_BIT)
        flags |= VK_IMAGE_USAGE_STORAGE_BIT;
    if (usage & XR_SWAPCHAIN_USAGE_TRANSFER_SRC_BIT)
        flags |= VK_IMAGE_USAGE_TRANSFER_SRC_BIT;
    if (usage & XR_SWAPCHAIN_USAGE_TRANSFER_DST_BIT)
        flags |= VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    return flags;
}

// Whether the device makes 2D images of the format, usage and kind in
// memory it can export as an opaque file descriptor.
bool exportable(const VulkanInstanceFunctions& vk, VkPhysicalDevice device, VkFormat format, VkImageUsageFlags usage,
                VkImageCreateFlags flags, VkImageFormatProperties* limits = nullptr)
{
    // Two chains take part: external extends the question with the handle type, and
    // externalProperties receives the part of the answer about memory export.
    VkPhysicalDeviceExternalImageFormatInfo external{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_EXTERNAL_IMAGE_FORMAT_INFO};
    external.handleType = OpaqueFd;
    VkPhysicalDeviceImageFormatInfo2 info{VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_IMAGE_FORMAT_INFO_2, &external};
    info.format = format;
    info.type = VK_IMAGE_TYPE_2D;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = usage;
    info.flags = flags;
    VkExternalImageFormatProperties externalProperties{VK_STRUCTURE_TYPE_EXTERNAL_IMAGE_FORMAT_PROPERTIES};
    VkImageFormatProperties2 properties{VK_STRUCTURE_TYPE_IMAGE_FORMAT_PROPERTIES_2, &externalProperties};
    // Vulkan reports an unsupported combination as an error code, so any result but success means
    // no.
    if (vk.vkGetPhysicalDeviceImageFormatProperties2(device, &info, &properties) != VK_SUCCESS)
        return false;
    // Filled before the export test, so limits can be set even when the function then returns
    // false.
    if (limits)
        *limits = properties.imageFormatProperties;
    // Only the exportable bit is asked for. A format that also demands a dedicated allocation
    // passes, which is fine because makeImage always makes one.
    return (externalProperties.externalMemoryProperties.externalMemoryFeatures &
            VK_EXTERNAL_MEMORY_FEATURE_EXPORTABLE_BIT) != 0;
}

// Picks the first allowed device-local type, else the first allowed type of any kind. With allowed
// 0b0110 and only type 2 device-local the answer is 2; if neither type 1 nor type 2 were, it would
// be 1.
uint32_t memoryType(const VkPhysicalDeviceMemoryProperties& memory, uint32_t allowed)
{
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
        if ((allowed & (1u << i)) && (memory.memoryTypes[i].propertyFlags & VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT))
            return i;
    for (uint32_t i = 0; i < memory.memoryTypeCount; ++i)
        if (allowed & (1u << i))
            return i;
    throw GraphicsError(XR_ERROR_RUNTIME_FAILURE, "no Vulkan memory type holds the swapchain's image");
}

// Turns any result other than VK_SUCCESS into a GraphicsError, including the positive status codes
// that Vulkan does not count as errors.
void check(VkResult result, const char* what)
{
    if (result != VK_SUCCESS)
        throw GraphicsError(XR_ERROR_RUNTIME_FAILURE,
                            std::string(what) + " failed with VkResult " + std::to_string(int(result)));
}

} // namespace

// Gives the layout and access an image has while the application holds it. The first match wins,
// so an image with colour attachment and transfer destination usage is in the colour attachment
// layout. One with only sampled or storage usage falls through to the general layout.
HandedOver handedOverLayout(VkImageUsageFlags usage)
{
    if (usage & VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT)
        return {VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT};
    if (usage & VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT)
        return {VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT};
    if (usage & VK_IMAGE_USAGE_TRANSFER_DST_BIT)
        return {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT};
    return {VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT};
}

std::vector<int64_t> shareableFormats(const VulkanInstanceFunctions& vk, VkPhysicalDevice device)
{
    std::vector<int64_t> formats;
    for (const SharedFormat& f : sharedFormats) {
        const bool depth = isVulkanDepthFormat(f.vulkan);
        VkFormatProperties properties{};
        vk.vkGetPhysicalDeviceFormatProperties(device, f.vulkan, &properties);
        // Both features must be there, hence the comparison with needed below instead of a test
        // for non-zero: a format that can be sampled but not rendered to is left out.
        const VkFormatFeatureFlags needed =
            VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT |
            (depth ? VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT);
        const VkImageUsageFlags usage =
            VK_IMAGE_USAGE_SAMPLED_BIT |
            (depth ? VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT : VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT);
        // Asked with the plain attachment usage and no create flags. A swapchain may want more, so
        // makeImage asks again with its real usage and flags.
        if ((properties.optimalTilingFeatures & needed) == needed && exportable(vk, device, f.vulkan, usage, 0))
            formats.push_back(f.vulkan);
    }
    return formats;
}

// Has to agree with the depth entries of sharedFormats: a depth format added there but not here
// would be given colour usage and the colour aspect.
bool isVulkanDepthFormat(int64_t format)
{
    switch (format) {
    case VK_FORMAT_D16_UNORM:
    case VK_FORMAT_X8_D24_UNORM_PACK32:
    case VK_FORMAT_D32_SFLOAT:
    case VK_FORMAT_D24_UNORM_S8_UINT:
    case VK_FORMAT_D32_SFLOAT_S8_UINT:
        return true;
    default:
        return false;
    }
}

// GL_NONE stands for a format that is not in the table.
GLenum glFormatOf(int64_t format)
{
    for (const SharedFormat& f : sharedFormats)
        if (f.vulkan == format)
            return f.gl;
    return GL_NONE;
}

VulkanSwapchainImages::VulkanSwapchainImages(const VulkanGraphics& graphics, const XrSwapchainCreateInfo& info,
                                             const SwapchainImageShape& shape, uint32_t count)
    : graphics(graphics), images(count)
{
    // The pool comes first because recordBarriers allocates from it. It belongs to the session's
    // queue family, as command buffers may be submitted only to queues of their pool's family.
    const VulkanDeviceFunctions& vk = graphics.vkd;
    try {
        VkCommandPoolCreateInfo poolInfo{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
        poolInfo.queueFamilyIndex = graphics.queueFamily;
        check(vk.vkCreateCommandPool(graphics.device, &poolInfo, nullptr, &pool), "vkCreateCommandPool");
        for (Image& image : images) {
            makeImage(image, info, shape);
            recordBarriers(image, info);
        }
    } catch (...) {
        // The destructor does not run for an object whose constructor threw, so the cleanup has to
        // be called here. destroy skips the handles that are still null.
        destroy();
        throw;
    }
}

VulkanSwapchainImages::~VulkanSwapchainImages()
{
    destroy();
}

// Each handle is written straight into made, so that destroy finds whatever exists when a later
// step throws. The order is fixed: image, memory sized for it, binding, export, import, fences.
void VulkanSwapchainImages::makeImage(Image& made, const XrSwapchainCreateInfo& info,
                                      const SwapchainImageShape& shape)
{
    const VulkanDeviceFunctions& vk = graphics.vkd;
    const bool depth = isVulkanDepthFormat(info.format);
    const VkImageUsageFlags usage = usageOf(info.usageFlags, depth);
    const VkImageCreateFlags flags =
        (info.usageFlags & XR_SWAPCHAIN_USAGE_MUTABLE_FORMAT_BIT) ? VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT : 0;
    VkImageFormatProperties limits{};
    // The limits hold for exactly this format, usage and flags. Vulkan's sample bits equal the
    // sample counts, so the count can be tested against the mask directly: a mask of 0x5 allows 1
    // and 4 samples and refuses 2.
    if (!exportable(graphics.vki, graphics.physicalDevice, VkFormat(info.format), usage, flags, &limits) ||
        !(limits.sampleCounts & info.sampleCount) || info.arraySize > limits.maxArrayLayers ||
        info.mipCount > limits.maxMipLevels)
        throw GraphicsError(XR_ERROR_FEATURE_UNSUPPORTED, "the Vulkan device cannot share images of this kind");

    // An image that is to be bound to exportable memory must be created with the same handle type.
    VkExternalMemoryImageCreateInfo external{VK_STRUCTURE_TYPE_EXTERNAL_MEMORY_IMAGE_CREATE_INFO};
    external.handleTypes = OpaqueFd;
    VkImageCreateInfo imageInfo{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO, &external};
    imageInfo.flags = flags;
    imageInfo.imageType = VK_IMAGE_TYPE_2D;
    imageInfo.format = VkFormat(info.format);
    imageInfo.extent = {info.width, info.height, 1};
    imageInfo.mipLevels = info.mipCount;
    imageInfo.arrayLayers = info.arraySize;
    imageInfo.samples = VkSampleCountFlagBits(info.sampleCount);
    imageInfo.tiling = VK_IMAGE_TILING_OPTIMAL;
    imageInfo.usage = usage;
    imageInfo.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    imageInfo.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    check(vk.vkCreateImage(graphics.device, &imageInfo, nullptr, &made.image), "vkCreateImage");

    VkMemoryRequirements needs{};
    vk.vkGetImageMemoryRequirements(graphics.device, made.image, &needs);
    // The allocation is dedicated to this one image and chained behind the export request. Vulkan
    // requires such memory to be bound at offset 0 and to have exactly the size the image
    // reported.
    VkMemoryDedicatedAllocateInfo dedicated{VK_STRUCTURE_TYPE_MEMORY_DEDICATED_ALLOCATE_INFO};
    dedicated.image = made.image;
    VkExportMemoryAllocateInfo exported{VK_STRUCTURE_TYPE_EXPORT_MEMORY_ALLOCATE_INFO, &dedicated};
    exported.handleTypes = OpaqueFd;
    VkMemoryAllocateInfo allocation{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO, &exported};
    allocation.allocationSize = needs.size;
    allocation.memoryTypeIndex = memoryType(graphics.memory, needs.memoryTypeBits);
    check(vk.vkAllocateMemory(graphics.device, &allocation, nullptr, &made.memory), "vkAllocateMemory");
    check(vk.vkBindImageMemory(graphics.device, made.image, made.memory, 0), "vkBindImageMemory");

    // OpenGL takes the descriptor over.
    VkMemoryGetFdInfoKHR fdInfo{VK_STRUCTURE_TYPE_MEMORY_GET_FD_INFO_KHR};
    fdInfo.memory = made.memory;
    fdInfo.handleType = OpaqueFd;
    int fd = -1;
    check(vk.vkGetMemoryFdKHR(graphics.device, &fdInfo, &fd), "vkGetMemoryFdKHR");
    // The descriptor is still the runtime's when the import throws, so it is closed only on that
    // path. Closing it after a successful import would take it away from its new owner.
    try {
        made.texture = importTexture(graphics.gl.binding(), fd, needs.size, shape);
    } catch (...) {
        close(fd);
        throw;
    }

    makeFence(made.acquired);
    makeFence(made.released);
}

// The fence starts unsignalled and submitted stays false, so nothing waits on it before its first
// submission; such a wait would not end. The function table and device are stored beside it
// because isDone and waitDone are static and receive nothing but this object.
void VulkanSwapchainImages::makeFence(SubmissionFence& made)
{
    VkFenceCreateInfo fenceInfo{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
    check(graphics.vkd.vkCreateFence(graphics.device, &fenceInfo, nullptr, &made.fence), "vkCreateFence");
    made.vk = &graphics.vkd;
    made.device = graphics.device;
}

// Records the three ownership changes of one image. For a colour attachment the layouts go from
// undefined to colour attachment, then to shader read at hand-over, and back to colour attachment
// at each reacquire.
void VulkanSwapchainImages::recordBarriers(Image& image, const XrSwapchainCreateInfo& info)
{
    const VulkanDeviceFunctions& vk = graphics.vkd;
    const bool depth = isVulkanDepthFormat(info.format);
    VkCommandBufferAllocateInfo allocation{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
    allocation.commandPool = pool;
    allocation.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocation.commandBufferCount = 3;
    VkCommandBuffer buffers[3] = {};
    check(vk.vkAllocateCommandBuffers(graphics.device, &allocation, buffers), "vkAllocateCommandBuffers");
    image.firstAcquire = buffers[0];
    image.reacquire = buffers[1];
    image.handOver = buffers[2];

    const HandedOver held = handedOverLayout(usageOf(info.usageFlags, depth));
    // The layout the compositor's OpenGL samples the image in (every image
    // has the sampled usage).
    const VkImageLayout reading = VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
    VkImageMemoryBarrier barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
    barrier.image = image.image;
    // A barrier on a combined depth and stencil image has to name both aspects, unless separate
    // layouts are enabled.
    barrier.subresourceRange.aspectMask =
        depth ? VK_IMAGE_ASPECT_DEPTH_BIT | (hasStencil(info.format) ? VK_IMAGE_ASPECT_STENCIL_BIT : 0)
              : VK_IMAGE_ASPECT_COLOR_BIT;
    // One barrier covers all mip levels and array layers, so the whole image changes hands at
    // once.
    barrier.subresourceRange.levelCount = VK_REMAINING_MIP_LEVELS;
    barrier.subresourceRange.layerCount = VK_REMAINING_ARRAY_LAYERS;

    const auto record = [&](VkCommandBuffer commands, VkImageLayout from, VkImageLayout to, uint32_t fromFamily,
                            uint32_t toFamily, VkAccessFlags srcAccess, VkAccessFlags dstAccess,
                            VkPipelineStageFlags srcStage, VkPipelineStageFlags dstStage) {
        VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
        // The buffers are not marked one-time, as they are submitted again on later cycles without
        // being recorded anew.
        begin.flags = VK_COMMAND_BUFFER_USAGE_SIMULTANEOUS_USE_BIT;
        check(vk.vkBeginCommandBuffer(commands, &begin), "vkBeginCommandBuffer");
        barrier.oldLayout = from;
        barrier.newLayout = to;
        barrier.srcQueueFamilyIndex = fromFamily;
        barrier.dstQueueFamilyIndex = toFamily;
        barrier.srcAccessMask = srcAccess;
        barrier.dstAccessMask = dstAccess;
        vk.vkCmdPipelineBarrier(commands, srcStage, dstStage, 0, 0, nullptr, 0, nullptr, 1, &barrier);
        check(vk.vkEndCommandBuffer(commands), "vkEndCommandBuffer");
    };
    const uint32_t application = graphics.queueFamily;
    // The image has not been handed over yet, so no queue family gives it up. The undefined old
    // layout lets Vulkan discard the contents, which nobody has written.
    record(image.firstAcquire, VK_IMAGE_LAYOUT_UNDEFINED, held.layout, VK_QUEUE_FAMILY_IGNORED,
           VK_QUEUE_FAMILY_IGNORED, 0, held.access, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT,
           VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    // Takes the image back from the external family. Layouts and families mirror those of
    // handOver; the old layout must be the one it was left in, or its contents could be lost. The
    // source access is 0 because an acquire has no writes of its own to flush.
    record(image.reacquire, reading, held.layout, VK_QUEUE_FAMILY_EXTERNAL, application, 0, held.access,
           VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
    // Releases ownership after all earlier commands on the queue, making the application's writes
    // available. The destination access is 0, since what follows happens outside this queue.
    record(image.handOver, held.layout, reading, application, VK_QUEUE_FAMILY_EXTERNAL, held.access, 0,
           VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT);
}

// Submits one prerecorded buffer and marks its end with the fence. The queue is the application's
// own, and Vulkan requires access to a queue to be synchronised externally, so no other thread may
// use it meanwhile.
void VulkanSwapchainImages::submit(VkCommandBuffer commands, SubmissionFence& done)
{
    const VulkanDeviceFunctions& vk = graphics.vkd;
    // A fence can serve one pending submission at a time and must be reset before it is used
    // again. From the second use on, this blocks until the previous submission with the same fence
    // has finished.
    if (done.submitted) {
        check(vk.vkWaitForFences(graphics.device, 1, &done.fence, VK_TRUE, UINT64_MAX), "vkWaitForFences");
        check(vk.vkResetFences(graphics.device, 1, &done.fence), "vkResetFences");
    }
    VkSubmitInfo info{VK_STRUCTURE_TYPE_SUBMIT_INFO};
    info.commandBufferCount = 1;
    info.pCommandBuffers = &commands;
    check(vk.vkQueueSubmit(graphics.queue, 1, &info, done.fence), "vkQueueSubmit");
    done.submitted = true;
}

// Names are in image order, so position i is the image that acquire(i) and release(i) act on.
std::vector<GLuint> VulkanSwapchainImages::textures() const
{
    std::vector<GLuint> names;
    for (const Image& image : images)
        names.push_back(image.texture.texture);
    return names;
}

// The index is not checked and must be below the image count. The flag is set after the
// submission, so if the first one throws, the next call still uses firstAcquire.
void VulkanSwapchainImages::acquire(uint32_t index)
{
    Image& image = images[index];
    submit(image.acquiredBefore ? image.reacquire : image.firstAcquire, image.acquired);
    image.acquiredBefore = true;
}

// Must come after the application has submitted its rendering on the same queue: the barrier
// covers only work that precedes it there.
void VulkanSwapchainImages::release(uint32_t index)
{
    submit(images[index].handOver, images[index].released);
}

// Hands out two functions and the fence object they act on. The pointer goes into images, so it
// must not be used once destroy has cleared them.
WriteWait VulkanSwapchainImages::written(uint32_t index) const
{
    return {&VulkanSwapchainImages::isDone, &VulkanSwapchainImages::waitDone, &images[index].released};
}

// An image that was never released counts as done. Otherwise this polls without blocking, and any
// status but VK_SUCCESS means not yet.
bool VulkanSwapchainImages::isDone(const void* subject)
{
    const auto* done = static_cast<const SubmissionFence*>(subject);
    return !done->submitted || done->vk->vkGetFenceStatus(done->device, done->fence) == VK_SUCCESS;
}

void VulkanSwapchainImages::waitDone(const void* subject)
{
    const auto* done = static_cast<const SubmissionFence*>(subject);
    // The test keeps a fence that was never submitted from being waited on. The wait itself has no
    // time limit.
    if (done->submitted)
        done->vk->vkWaitForFences(done->device, 1, &done->fence, VK_TRUE, UINT64_MAX);
}

void VulkanSwapchainImages::destroy()
{
    const VulkanDeviceFunctions& vk = graphics.vkd;
    // The runtime's own submissions are over before what they use goes
    // (the application's own work on its queue is its to wait for).
    for (Image& image : images)
        for (const SubmissionFence* done : {&image.acquired, &image.released})
            waitDone(done);
    // The texture goes before the Vulkan image and memory behind it, and the image before the
    // memory it is bound to. Each handle is tested first, as construction may have stopped
    // halfway.
    for (Image& image : images) {
        if (image.texture.texture)
            deleteImportedTexture(graphics.gl.binding(), image.texture);
        for (const SubmissionFence* done : {&image.acquired, &image.released})
            if (done->fence)
                vk.vkDestroyFence(graphics.device, done->fence, nullptr);
        if (image.image)
            vk.vkDestroyImage(graphics.device, image.image, nullptr);
        if (image.memory)
            vk.vkFreeMemory(graphics.device, image.memory, nullptr);
    }
    images.clear();
    // Destroying the pool frees the command buffers of all images with it, so they are not freed
    // one by one. None may still be running, which the waits at the top ensure.
    if (pool)
        vk.vkDestroyCommandPool(graphics.device, pool, nullptr);
    pool = VK_NULL_HANDLE;
}

} // namespace LVR::OpenXR
