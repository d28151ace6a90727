// The images of a Vulkan session's swapchain: made on the application's
// device in exportable, dedicated memory and imported once into the
// compositor's OpenGL; and their passage between the application's queue
// and the compositor (by a queue-ownership release with a fence). Each of
// the runtime's submissions on the application's queue has a fence, which
// the images' end waits for.
#pragma once

#include "openxr/compositor/compositor_layers.h"
#include "openxr/opengl/gl_swapchain_images.h"
#include "openxr/vulkan/gl_memory_import.h"
#include "openxr/vulkan/vulkan_session.h"

#include <vector>

namespace LVR::OpenXR {

// The swapchain formats the device can make, share and the compositor can
// read, in the runtime's order of preference (sRGB colour first, depth last).
std::vector<int64_t> shareableFormats(const VulkanInstanceFunctions& vk, VkPhysicalDevice device);
bool isVulkanDepthFormat(int64_t format);
// The OpenGL internal format of an offered VkFormat.
GLenum glFormatOf(int64_t format);

// The layout an image is handed to the application in, and the access it
// is made ready for. OpenXR requires the attachment layout (colour or
// depth), which only an image with that attachment usage can be in; an
// image without it is handed over in TRANSFER_DST_OPTIMAL when the
// application may copy into it, otherwise in GENERAL (valid for any usage).
struct HandedOver {
    VkImageLayout layout;
    VkAccessFlags access;
};
HandedOver handedOverLayout(VkImageUsageFlags usage);

class VulkanSwapchainImages {
public:
    // `count` images of the create info's kind; `shape` is their OpenGL side.
    // Throws GraphicsError.
    VulkanSwapchainImages(const VulkanGraphics& graphics, const XrSwapchainCreateInfo& info,
                          const SwapchainImageShape& shape, uint32_t count);
    ~VulkanSwapchainImages();
    VulkanSwapchainImages(const VulkanSwapchainImages&) = delete;
    VulkanSwapchainImages& operator=(const VulkanSwapchainImages&) = delete;

    VkImage image(uint32_t index) const { return images[index].image; }
    std::vector<GLuint> textures() const;

    // xrAcquireSwapchainImage, once the compositor has let go of the image:
    // gives it back to the application's queue (from nothing at its first
    // acquire) in the layout handedOverLayout names.
    void acquire(uint32_t index);
    // xrReleaseSwapchainImage: releases the image from the application's
    // queue to the compositor, with a fence the compositor waits for.
    void release(uint32_t index);
    // What the compositor waits for before reading the released image.
    WriteWait written(uint32_t index) const;

private:
    // The fence of the runtime's last submission of one kind for an image
    // (what the compositor's wait for a release needs: its address stays put).
    struct SubmissionFence {
        const VulkanDeviceFunctions* vk = nullptr;
        VkDevice device = VK_NULL_HANDLE;
        VkFence fence = VK_NULL_HANDLE;
        bool submitted = false;
    };
    struct Image {
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        ImportedTexture texture;
        // Recorded once: from nothing to the handed-over layout, back from
        // the compositor, over to the compositor.
        VkCommandBuffer firstAcquire = VK_NULL_HANDLE, reacquire = VK_NULL_HANDLE, handOver = VK_NULL_HANDLE;
        SubmissionFence acquired, released;
        bool acquiredBefore = false;
    };
    // Whether a SubmissionFence's submission is over, and the wait for it
    // (the compositor's, for a release's).
    static bool isDone(const void* subject);
    static void waitDone(const void* subject);
    void makeImage(Image& made, const XrSwapchainCreateInfo& info, const SwapchainImageShape& shape);
    void makeFence(SubmissionFence& made);
    void recordBarriers(Image& image, const XrSwapchainCreateInfo& info);
    // Submits the commands with the fence, once the fence's last submission
    // (long done: the image went round since) is over.
    void submit(VkCommandBuffer commands, SubmissionFence& done);
    void destroy();

    const VulkanGraphics& graphics;
    VkCommandPool pool = VK_NULL_HANDLE;
    std::vector<Image> images;
};

} // namespace LVR::OpenXR
