// Swapchains (OpenGL textures made in the application's context, or Vulkan
// images imported into the compositor's OpenGL) and what the frame loop asks
// of them when it hands layers to the compositor.
#pragma once

#include "openxr/compositor/compositor_layers.h"
#include "openxr/opengl/gl_swapchain_images.h"
#include "openxr/runtime_objects.h"
#include "openxr/vulkan/vulkan_swapchain_images.h"

#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace LVR::OpenXR {

struct Swapchain : Object {
    static constexpr ObjectKind Kind = ObjectKind::Swapchain;
    ~Swapchain() override;

    // The application's context, or for Vulkan the runtime's own.
    GlXlibBinding binding;
    // The session's context for letting the textures go (Session).
    std::shared_ptr<SharedGlContext> releaseContext;
    // The compositor thread of the swapchain's session, which outlives it.
    CompositorThread* compositor = nullptr;
    // The images' OpenGL side.
    SwapchainImageShape shape;
    // XR_SWAPCHAIN_CREATE_STATIC_IMAGE_BIT: one image, acquired once.
    bool isStatic = false;
    std::vector<GLuint> textures;
    // A Vulkan session's images (null for OpenGL); `textures` are their
    // OpenGL side.
    std::unique_ptr<VulkanSwapchainImages> vulkan;
    // Per image: the fence after the application's work on it (set at its
    // release; the compositor's readiness check).
    std::vector<GLsync> releaseFences;

    // Acquired images not yet released, oldest first; whether the oldest
    // has been waited for.
    std::deque<uint32_t> acquired;
    bool oldestWaited = false;
    uint32_t acquireCount = 0;
    // Per image: when it was last released (a count); acquire hands out the
    // one released longest ago, as the images go round.
    std::vector<uint64_t> releasedAt;
    uint64_t releaseCount = 0;
    // What the swapchain's layers show: the image released last.
    std::optional<uint32_t> lastReleased;
};

// The application's OpenGL binding as the compositor and swapchains use it.
GlXlibBinding glXlibBinding(const GraphicsBinding& graphics);

// For the frame loop's checks of a layer's sub-image: an image has been
// released (a layer may show it); the rectangle lies within the images
// (offset not negative, extent positive); the array index exists.
bool hasReleasedImage(const Swapchain& swapchain);
bool rectFits(const Swapchain& swapchain, const XrRect2Di& rect);
bool arrayIndexFits(const Swapchain& swapchain, uint32_t arrayIndex);

// The sub-image of the image the application released last, as the
// compositor takes it (hasReleasedImage must hold).
LayerImage releasedImage(Swapchain& swapchain, const XrSwapchainSubImage& subImage);

} // namespace LVR::OpenXR
