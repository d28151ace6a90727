/*
 * Makes and deletes the OpenGL textures behind a swapchain, reports the limits they must stay
 * within, and fences the work an application has issued. Each function that calls OpenGL first
 * enters a context scope, which lasts until it returns. The shape alone decides the texture
 * target, and allocation, measuring and restoring the old binding must then use that same target.
 */
#include "openxr/opengl/gl_swapchain_images.h"

#include <openxr/openxr.h>


namespace LVR::OpenXR {

const std::vector<int64_t>& swapchainFormats()
{
    static const std::vector<int64_t> formats = {
        GL_SRGB8_ALPHA8,        GL_RGBA8,           GL_RGBA16F,           GL_RGB10_A2,
        GL_DEPTH_COMPONENT16,   GL_DEPTH_COMPONENT24, GL_DEPTH_COMPONENT32F, GL_DEPTH24_STENCIL8,
        GL_DEPTH32F_STENCIL8};
    return formats;
}

// The cases are the depth entries of swapchainFormats; a depth format added there needs a case
// here too, or it is taken for colour.
bool isDepthFormat(int64_t format)
{
    switch (format) {
    case GL_DEPTH_COMPONENT16:
    case GL_DEPTH_COMPONENT24:
    case GL_DEPTH_COMPONENT32F:
    case GL_DEPTH24_STENCIL8:
    case GL_DEPTH32F_STENCIL8:
        return true;
    default:
        return false;
    }
}

GlLimits glLimits(const GlXlibBinding& binding)
{
    ApplicationContextScope current(binding);
    // The fields start at 0 and glGetIntegerv writes nothing on an error, so a limit OpenGL does
    // not know stays 0.
    GlLimits limits;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &limits.textureSize);
    glGetIntegerv(GL_MAX_ARRAY_TEXTURE_LAYERS, &limits.arrayLayers);
    glGetIntegerv(GL_MAX_COLOR_TEXTURE_SAMPLES, &limits.colourSamples);
    glGetIntegerv(GL_MAX_DEPTH_TEXTURE_SAMPLES, &limits.depthSamples);
    return limits;
}

GLenum swapchainTarget(const SwapchainImageShape& shape)
{
    // An array size of 1 gives a plain 2D target, not an array of one layer: 4 samples and 2
    // layers give the multisample array, 4 samples and 1 layer plain multisample.
    if (shape.samples > 1)
        return shape.arraySize > 1 ? GL_TEXTURE_2D_MULTISAMPLE_ARRAY : GL_TEXTURE_2D_MULTISAMPLE;
    return shape.arraySize > 1 ? GL_TEXTURE_2D_ARRAY : GL_TEXTURE_2D;
}

std::vector<GLuint> makeSwapchainTextures(const GlXlibBinding& binding, const SwapchainImageShape& shape,
                                          uint32_t count)
{
    // An error the application has not read yet is its own: the textures
    // are checked by what they became, never with glGetError.
    ApplicationContextScope current(binding);
    GLint previous = 0;
    const GLenum target = swapchainTarget(shape);
    // Each target has its own binding in a texture unit, so the query must match the target or the
    // wrong texture would be put back below.
    const GLenum bindingQuery = target == GL_TEXTURE_2D                 ? GL_TEXTURE_BINDING_2D
                                : target == GL_TEXTURE_2D_ARRAY         ? GL_TEXTURE_BINDING_2D_ARRAY
                                : target == GL_TEXTURE_2D_MULTISAMPLE   ? GL_TEXTURE_BINDING_2D_MULTISAMPLE
                                                                        : GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY;
    glGetIntegerv(bindingQuery, &previous);
    std::vector<GLuint> textures(count);
    glGenTextures(GLsizei(count), textures.data());
    for (GLuint texture : textures) {
        // The first bind fixes the kind of a new texture name, so it must come before the storage
        // call.
        glBindTexture(target, texture);
        switch (target) {
        case GL_TEXTURE_2D:
            gl().glTexStorage2D(target, shape.mipCount, shape.format, shape.width, shape.height);
            break;
        case GL_TEXTURE_2D_ARRAY:
            gl().glTexStorage3D(target, shape.mipCount, shape.format, shape.width, shape.height, shape.arraySize);
            break;
        case GL_TEXTURE_2D_MULTISAMPLE:
            // Multisample textures have no mip levels, so mipCount is not used for them.
            gl().glTexImage2DMultisample(target, shape.samples, shape.format, shape.width, shape.height, GL_TRUE);
            break;
        default:
            gl().glTexImage3DMultisample(target, shape.samples, shape.format, shape.width, shape.height, shape.arraySize,
                                         GL_TRUE);
            break;
        }
    }
    // A failed allocation leaves level 0 without its size: a width of 0 against a wanted 1024
    // clears the flag, and one bad texture fails the whole set.
    bool made = true;
    for (GLuint texture : textures) {
        glBindTexture(target, texture);
        GLint width = 0, height = 0;
        glGetTexLevelParameteriv(target, 0, GL_TEXTURE_WIDTH, &width);
        glGetTexLevelParameteriv(target, 0, GL_TEXTURE_HEIGHT, &height);
        made = made && width == shape.width && height == shape.height;
    }
    // The application's binding is its own.
    glBindTexture(target, GLuint(previous));
    // Thrown only after the old binding is back, and with the whole set deleted, so a failure
    // leaves no textures behind.
    if (!made) {
        glDeleteTextures(GLsizei(count), textures.data());
        throw GraphicsError(XR_ERROR_RUNTIME_FAILURE, "the swapchain's textures could not be made");
    }
    return textures;
}

void deleteSwapchainTextures(const GlXlibBinding& binding, SharedGlContext& own, const std::vector<GLuint>& textures,
                             std::vector<GLsync>& releaseFences)
{
    ReleaseContextScope current(own, binding.context);
    // The caller's entries are set to null, so a later pass over the same vector cannot delete a
    // fence twice.
    for (GLsync& fence : releaseFences)
        if (fence) {
            gl().glDeleteSync(fence);
            fence = nullptr;
        }
    glDeleteTextures(GLsizei(textures.size()), textures.data());
}

GLsync fenceApplicationWork(const GlXlibBinding& binding)
{
    ApplicationContextScope current(binding);
    GLsync fence = gl().glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Without the flush the fence could stay queued in this context, and a wait in another context
    // might never end.
    glFlush();
    return fence;
}

} // namespace LVR::OpenXR
