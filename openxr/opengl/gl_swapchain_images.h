// The OpenGL side of a swapchain: its textures, made and deleted in the
// application's context, and the fence that tells the compositor the
// application's work on an image is done.
#pragma once

#include "openxr/opengl/gl_context.h"
#include "openxr/opengl/gl_functions.h"

#include <cstdint>
#include <vector>

namespace LVR::OpenXR {

// The formats a swapchain may have, in the runtime's order of preference:
// colour first, then depth.
const std::vector<int64_t>& swapchainFormats();
bool isDepthFormat(int64_t format);

// The largest sizes the application's OpenGL offers.
struct GlLimits {
    GLint textureSize = 0;
    GLint arrayLayers = 0;
    GLint colourSamples = 0;
    GLint depthSamples = 0;
};
GlLimits glLimits(const GlXlibBinding& binding);

struct SwapchainImageShape {
    GLenum format = GL_RGBA8;
    GLsizei width = 0, height = 0;
    GLsizei arraySize = 1;
    GLsizei samples = 1;
    GLsizei mipCount = 1;
};

// The texture target images of the shape have: 2D, 2D array, or their
// multisample kinds.
GLenum swapchainTarget(const SwapchainImageShape& shape);

// `count` textures of the shape; throws GraphicsError when OpenGL fails.
std::vector<GLuint> makeSwapchainTextures(const GlXlibBinding& binding, const SwapchainImageShape& shape,
                                          uint32_t count);
// In the application's context when it is current here, else in `own`, a
// context of the runtime's that shares its objects (ReleaseContextScope).
void deleteSwapchainTextures(const GlXlibBinding& binding, SharedGlContext& own, const std::vector<GLuint>& textures,
                             std::vector<GLsync>& releaseFences);

// A fence after the commands the application has issued so far, flushed so
// that the compositor's context can wait for it.
GLsync fenceApplicationWork(const GlXlibBinding& binding);

} // namespace LVR::OpenXR
