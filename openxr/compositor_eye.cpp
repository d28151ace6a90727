/*
 * Holds the GL objects one eye needs: a half-float image with a frame buffer to compose into, and
 * the indexed triangle mesh that carries that image to the panel. Both take their field of view
 * from the HMD's recommended one for the eye, so the image's mapping and the mesh's directions
 * agree. Constructors, draw and destructors all need a current GL context. Constructors leave
 * texture, frame buffer and vertex array unbound, so they must not run amid drawing that relies on
 * those bindings.
 */
#include "openxr/compositor_eye.h"

#include "openxr/gl_context.h"

#include <cstddef>

namespace LVR::OpenXR {

EyeImage::EyeImage(HmdDescriptor* hmd, EyeIndex eye)
{
    const FovTangents fov = hmd->recommendedFov[eye];
    pixels = visorRecommendedEyeTextureSize(hmd, eye, fov, 1.0f);
    // Checked before any GL object is made, so this throw has nothing to delete.
    if (pixels.width <= 0 || pixels.height <= 0)
        throw GraphicsError(XR_ERROR_RUNTIME_FAILURE, "the HMD recommends an empty eye image");
    // The rectangle starts at 0, 0 and has the image's full size, so the mapping covers the whole
    // texture.
    visorEyeUvScaleOffset(fov, pixels, PixelRect{{0, 0}, pixels}, &uvScaleOffset);

    glGenTextures(1, &image);
    glBindTexture(GL_TEXTURE_2D, image);
    gl().glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA16F, pixels.width, pixels.height);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);

    gl().glGenFramebuffers(1, &target);
    gl().glBindFramebuffer(GL_FRAMEBUFFER, target);
    gl().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, image, 0);
    const GLenum status = gl().glCheckFramebufferStatus(GL_FRAMEBUFFER);
    gl().glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // The destructor will not run after a throw here, so both objects are deleted by hand.
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        gl().glDeleteFramebuffers(1, &target);
        glDeleteTextures(1, &image);
        throw GraphicsError(XR_ERROR_RUNTIME_FAILURE, "the eye image cannot be drawn into (RGBA16F)");
    }
}

EyeImage::~EyeImage()
{
    gl().glDeleteFramebuffers(1, &target);
    glDeleteTextures(1, &image);
}

DistortionMesh::DistortionMesh(HmdDescriptor* hmd, EyeIndex eye)
{
    DistortionGrid grid = {};
    if (!visorBuildDistortionGrid(hmd, eye, hmd->recommendedFov[eye], 0, &grid) || grid.vertexCount == 0) {
        // The grid starts zeroed and is freed on this path too, since a grid with no vertices is
        // refused even when the build call succeeds.
        visorFreeDistortionGrid(&grid);
        throw GraphicsError(XR_ERROR_RUNTIME_FAILURE, "the HMD gives no distortion mesh");
    }
    // Kept because draw needs the count after the grid has been freed.
    indexCount = GLsizei(grid.indexCount);
    gl().glGenVertexArrays(1, &vertexArray);
    // The vertex array records the index buffer binding and the attribute layout, so it must be
    // bound before either is set.
    gl().glBindVertexArray(vertexArray);
    gl().glGenBuffers(2, buffers);
    gl().glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    gl().glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(grid.vertexCount * sizeof(DistortionGridVertex)), grid.vertices,
                      GL_STATIC_DRAW);
    gl().glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    // The 16-bit indices match GL_UNSIGNED_SHORT in draw; the two must change together.
    gl().glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(grid.indexCount * sizeof(uint16_t)), grid.indices,
                      GL_STATIC_DRAW);
    // glBufferData has copied the vertices and indices, so the grid is no longer needed.
    visorFreeDistortionGrid(&grid);

    const GLsizei stride = sizeof(DistortionGridVertex);
    const size_t offsets[4] = {offsetof(DistortionGridVertex, screenPos), offsetof(DistortionGridVertex, redDirection),
                               offsetof(DistortionGridVertex, greenDirection),
                               offsetof(DistortionGridVertex, blueDirection)};
    // Attribute 0 reads four floats starting at screenPos, running on into the time-warp weight
    // and vignette, so it relies on those fields following directly; attributes 1 to 3 read two
    // floats each. The pointer argument is a byte offset into the buffer bound to GL_ARRAY_BUFFER
    // at the time of the call.
    for (GLuint attribute = 0; attribute < 4; ++attribute) {
        gl().glEnableVertexAttribArray(attribute);
        gl().glVertexAttribPointer(attribute, attribute == 0 ? 4 : 2, GL_FLOAT, GL_FALSE, stride,
                                   reinterpret_cast<const void*>(offsets[attribute]));
    }
    gl().glBindVertexArray(0);
}

DistortionMesh::~DistortionMesh()
{
    gl().glDeleteBuffers(2, buffers);
    gl().glDeleteVertexArrays(1, &vertexArray);
}

// Draws with whatever program, textures and frame buffer the caller has bound; the null pointer
// means offset 0 in the index buffer that the vertex array remembers.
void DistortionMesh::draw() const
{
    gl().glBindVertexArray(vertexArray);
    glDrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_SHORT, nullptr);
    gl().glBindVertexArray(0);
}

} // namespace LVR::OpenXR
