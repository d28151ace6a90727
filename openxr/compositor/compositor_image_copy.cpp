/*
 * Duplicates a swapchain image into a new texture with a GPU-side copy, once the pending writes to
 * it are ordered before that copy, and deletes such duplicates in bulk. The caller owns the
 * returned name.
 */
#include "openxr/compositor/compositor_image_copy.h"

#include "openxr/opengl/gl_context.h"
#include "openxr/opengl/gl_functions.h"

#include <algorithm>
#include <string>

namespace LVR::OpenXR {

namespace {

// Gives the query name for a target's current binding, so that the copy can put the binding back;
// a target not listed is treated as GL_TEXTURE_2D.
GLenum bindingOf(GLenum target)
{
    switch (target) {
    case GL_TEXTURE_2D_ARRAY:
        return GL_TEXTURE_BINDING_2D_ARRAY;
    case GL_TEXTURE_2D_MULTISAMPLE:
        return GL_TEXTURE_BINDING_2D_MULTISAMPLE;
    case GL_TEXTURE_2D_MULTISAMPLE_ARRAY:
        return GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY;
    default:
        return GL_TEXTURE_BINDING_2D;
    }
}

} // namespace

GLuint copyImageTexture(const LayerImage& image)
{
    // Empties the error queue, so that the check after the copy reports only errors raised here.
    while (glGetError() != GL_NO_ERROR) {
    }
    // Makes the GPU wait without blocking this thread, whereas the other API's wait below returns
    // only once its writing has finished.
    if (image.fence)
        gl().glWaitSync(image.fence, 0, GL_TIMEOUT_IGNORED);
    if (image.written.wait)
        image.written.wait(image.written.subject);

    GLint before = 0;
    glGetIntegerv(bindingOf(image.target), &before);
    GLint width = 0, height = 0, layers = 0, samples = 0;
    glBindTexture(image.target, image.texture);
    glGetTexLevelParameteriv(image.target, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(image.target, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(image.target, 0, GL_TEXTURE_DEPTH, &layers);
    glGetTexLevelParameteriv(image.target, 0, GL_TEXTURE_SAMPLES, &samples);

    GLuint copy = 0;
    glGenTextures(1, &copy);
    glBindTexture(image.target, copy);
    // glCopyImageSubData needs compatible formats and equal sample counts, so the storage takes
    // the image's format and the values queried from the texture itself.
    switch (image.target) {
    case GL_TEXTURE_2D_ARRAY:
        gl().glTexStorage3D(image.target, 1, image.format, width, height, layers);
        break;
    case GL_TEXTURE_2D_MULTISAMPLE:
        gl().glTexStorage2DMultisample(image.target, samples, image.format, width, height, GL_TRUE);
        break;
    case GL_TEXTURE_2D_MULTISAMPLE_ARRAY:
        gl().glTexStorage3DMultisample(image.target, samples, image.format, width, height, layers, GL_TRUE);
        break;
    default:
        gl().glTexStorage2D(image.target, 1, image.format, width, height);
        break;
    }
    glBindTexture(image.target, GLuint(before));
    // The copy names both textures directly, so the earlier binding can already be restored. Array
    // layers count as depth: 2 layers copy as depth 2, and a plain 2D image as 1.
    gl().glCopyImageSubData(image.texture, image.target, 0, 0, 0, 0, copy, image.target, 0, 0, 0, 0, width, height,
                            std::max(layers, 1));
    if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
        glDeleteTextures(1, &copy);
        throw GraphicsError(XR_ERROR_RUNTIME_FAILURE,
                            std::string("copying a swapchain image failed with ") + glErrorName(error));
    }
    return copy;
}

void deleteImageCopies(const std::vector<GLuint>& copies)
{
    if (!copies.empty())
        glDeleteTextures(GLsizei(copies.size()), copies.data());
}

} // namespace LVR::OpenXR
