// What the compositor takes for one frame: the application's composition
// layers, resolved to OpenGL images and poses in the runtime's tracking frame
// (LOCAL). The frame loop validates the layers and fills these records.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>
#include <openxr/openxr.h>

#include <variant>
#include <vector>

namespace LVR::OpenXR {

// The readiness of an image another API writes (a Vulkan image released
// with a fence): `done(subject)` tells without waiting whether the writing
// has finished, `wait(subject)` waits until it has.
struct WriteWait {
    bool (*done)(const void* subject) = nullptr;
    void (*wait)(const void* subject) = nullptr;
    const void* subject = nullptr;
};

// One image region of a swapchain as the application released it.
struct LayerImage {
    GLuint texture = 0;
    // GL_TEXTURE_2D, GL_TEXTURE_2D_ARRAY, GL_TEXTURE_2D_MULTISAMPLE or
    // GL_TEXTURE_2D_MULTISAMPLE_ARRAY.
    GLenum target = GL_TEXTURE_2D;
    // The image's internal format (a multisample image is resolved into a
    // texture of the same format).
    GLenum format = GL_RGBA8;
    uint32_t arrayIndex = 0;
    // The whole image's size and the region to show, in pixels; OpenGL's
    // origin: row 0 is the image's bottom (a negative height reads the
    // region upside down, as for Vulkan's images, whose row 0 is the top).
    XrExtent2Di size{};
    XrRect2Di rect{};
    // The image's readiness: signalled when the application's rendering into
    // it is done (inserted at its release in the application's context);
    // 0: none.
    GLsync fence = nullptr;
    // The same for another API's writing (a Vulkan image); none: nothing
    // beyond `fence`.
    WriteWait written;
};

struct ProjectionView {
    LayerImage image;
    XrPosef pose{};  // the eye the application rendered from, in LOCAL (or the head)
    XrFovf fov{};    // the field of view it rendered with
};

struct ProjectionLayer {
    XrCompositionLayerFlags flags = 0;
    // The views' poses are relative to the head (a projection in the VIEW
    // reference space): the layer moves with the head.
    bool headLocked = false;
    ProjectionView views[2];
};

struct QuadLayer {
    XrCompositionLayerFlags flags = 0;
    XrEyeVisibility eyeVisibility = XR_EYE_VISIBILITY_BOTH;
    LayerImage image;
    // In LOCAL, or relative to the head when headLocked (a quad in the VIEW
    // reference space).
    XrPosef pose{};
    bool headLocked = false;
    XrExtent2Df size{};  // meters
};

// Depth images (XR_KHR_composition_layer_depth) are not among them: the
// compositor does not reproject by depth, so it needs none.
using CompositionLayer = std::variant<ProjectionLayer, QuadLayer>;
using FrameLayers = std::vector<CompositionLayer>;

// Calls f with every image of the layers, in order (both views of a
// projection layer); const or not as the layers are.
template <class Layers, class F>
void forEachImage(Layers& layers, F&& f)
{
    for (auto& layer : layers) {
        if (auto* projection = std::get_if<ProjectionLayer>(&layer)) {
            f(projection->views[0].image);
            f(projection->views[1].image);
        } else if (auto* quad = std::get_if<QuadLayer>(&layer)) {
            f(quad->image);
        }
    }
}

} // namespace LVR::OpenXR
