// The images of a Vulkan session's swapchain: made on the application's
// device in exportable, dedicated memory and imported once into the
// compositor's OpenGL; and their passage between the application's queue
// and the compositor (by a queue-ownership release with a fence).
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
    // gives it back to the application's queue in its attachment layout
    // (from nothing at its first acquire).
    void acquire(uint32_t index);
    // xrReleaseSwapchainImage: releases the image from the application's
    // queue to the compositor, with a fence the compositor waits for.
    void release(uint32_t index);
    // What the compositor waits for before reading the released image.
    WriteWait written(uint32_t index) const;

private:
    // What the compositor's wait needs (its address stays put).
    struct ReleaseFence {
        const VulkanDeviceFunctions* vk = nullptr;
        VkDevice device = VK_NULL_HANDLE;
        VkFence fence = VK_NULL_HANDLE;
        bool submitted = false;
    };
    struct Image {
        VkImage image = VK_NULL_HANDLE;
        VkDeviceMemory memory = VK_NULL_HANDLE;
        ImportedTexture texture;
        // Recorded once: from nothing to the attachment layout, back from
        // the compositor, over to the compositor.
        VkCommandBuffer firstAcquire = VK_NULL_HANDLE, reacquire = VK_NULL_HANDLE, handOver = VK_NULL_HANDLE;
        ReleaseFence released;
        bool acquiredBefore = false;
    };
    // The compositor's check of and wait for a ReleaseFence.
    static bool isReleased(const void* subject);
    static void waitReleased(const void* subject);
    void makeImage(Image& made, const XrSwapchainCreateInfo& info, const SwapchainImageShape& shape);
    void recordBarriers(Image& image, const XrSwapchainCreateInfo& info);
    void submit(VkCommandBuffer commands, VkFence fence);
    void destroy();

    const VulkanGraphics& graphics;
    VkCommandPool pool = VK_NULL_HANDLE;
    std::vector<Image> images;
};

} // namespace LVR::OpenXR
