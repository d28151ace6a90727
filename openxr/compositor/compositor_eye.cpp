/*
 * Builds one eye's drawing resources from the HMD's description: a half-float image with its
 * framebuffer, the lens-distortion mesh, and a per-pixel map rendered from that mesh. The map's
 * constructor makes a temporary mesh, takes the mesh's panel bounds as its own size and draws the
 * mesh once into each of its two textures; the mesh and the shader program are gone when it
 * returns. Framebuffers and vertex arrays are not shared between contexts, so these objects must
 * be made, used and destroyed with the same context current.
 */
#include "openxr/compositor/compositor_eye.h"

#include "openxr/compositor/compositor_shaders.h"
#include "openxr/opengl/gl_context.h"
#include "openxr/compositor/gl_program.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace LVR::OpenXR {

EyeImage::EyeImage(HmdDescriptor* hmd, EyeIndex eye)
{
    // One field of view gives both the size and the mapping below, so the two agree on the
    // direction each texel shows.
    const FovTangents fov = hmd->recommendedFov[eye];
    pixels = visorRecommendedEyeTextureSize(hmd, eye, fov, 1.0f);
    if (pixels.width <= 0 || pixels.height <= 0)
        throw GraphicsError(XR_ERROR_RUNTIME_FAILURE, "the HMD recommends an empty eye image");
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
    // No destructor runs for an object whose constructor throws, so both names are deleted by hand
    // before the throw.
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
        visorFreeDistortionGrid(&grid);
        throw GraphicsError(XR_ERROR_RUNTIME_FAILURE, "the HMD gives no distortion mesh");
    }
    indexCount = GLsizei(grid.indexCount);
    // Each bound starts at the opposite edge of the -1 to 1 range, so the first vertex inside the
    // panel replaces both. A mesh wholly beyond an edge ends with an empty size after the clamping
    // below.
    float low[2] = {1.0f, 1.0f}, high[2] = {-1.0f, -1.0f};
    for (uint32_t i = 0; i < grid.vertexCount; ++i)
        for (int axis = 0; axis < 2; ++axis) {
            const float p = axis == 0 ? grid.vertices[i].screenPos.x : grid.vertices[i].screenPos.y;
            low[axis] = std::min(low[axis], p);
            high[axis] = std::max(high[axis], p);
        }
    const int panel[2] = {hmd->resolution.width, hmd->resolution.height};
    int from[2], to[2];
    for (int axis = 0; axis < 2; ++axis) {
        // Maps -1..1 to pixels, rounding outwards so that partly covered pixels count. On a panel
        // 1000 pixels wide, low -0.5013 gives 249.35 and so 249, and high 0.0013 gives 500.65 and
        // so 501: a width of 252.
        from[axis] = std::clamp(int(std::floor((low[axis] + 1.0f) * 0.5f * float(panel[axis]))), 0, panel[axis]);
        to[axis] = std::clamp(int(std::ceil((high[axis] + 1.0f) * 0.5f * float(panel[axis]))), 0, panel[axis]);
    }
    covered = {{from[0], from[1]}, {std::max(0, to[0] - from[0]), std::max(0, to[1] - from[1])}};
    gl().glGenVertexArrays(1, &vertexArray);
    gl().glBindVertexArray(vertexArray);
    gl().glGenBuffers(2, buffers);
    gl().glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    gl().glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(grid.vertexCount * sizeof(DistortionGridVertex)), grid.vertices,
                      GL_STATIC_DRAW);
    // The vertex array records this element buffer binding, which is why it is bound first and why
    // draw() need bind nothing else.
    gl().glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    gl().glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(grid.indexCount * sizeof(uint16_t)), grid.indices,
                      GL_STATIC_DRAW);
    // glBufferData has copied the vertices and indices, so the grid can go; only the offsets of
    // its vertex type are needed from here on.
    visorFreeDistortionGrid(&grid);

    const GLsizei stride = sizeof(DistortionGridVertex);
    const size_t offsets[4] = {offsetof(DistortionGridVertex, screenPos), offsetof(DistortionGridVertex, redDirection),
                               offsetof(DistortionGridVertex, greenDirection),
                               offsetof(DistortionGridVertex, blueDirection)};
    for (GLuint attribute = 0; attribute < 4; ++attribute) {
        gl().glEnableVertexAttribArray(attribute);
        // The pointer refers to the buffer bound to GL_ARRAY_BUFFER, still buffers[0]. Attribute 0
        // reads four floats from screenPos on, so the weight and vignette must directly follow it
        // in the vertex; the directions are two floats each.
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

void DistortionMesh::draw() const
{
    gl().glBindVertexArray(vertexArray);
    glDrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_SHORT, nullptr);
    gl().glBindVertexArray(0);
}

DistortionMap::DistortionMap(HmdDescriptor* hmd, EyeIndex eye)
{
    const DistortionMesh mesh(hmd, eye);
    rect = mesh.bounds();
    // Checked before any texture is made, since texture storage needs a width and height of at
    // least 1.
    if (rect.size.width <= 0 || rect.size.height <= 0)
        throw GraphicsError(XR_ERROR_RUNTIME_FAILURE, "the distortion mesh covers no panel pixel");
    const GlProgram program("distortion map", CompositorShaders::distortionMapVertex(),
                            CompositorShaders::distortionMapFragment(),
                            {"vertex", "redDirection", "greenDirection", "blueDirection"});
    GLuint framebuffer = 0;
    gl().glGenFramebuffers(1, &framebuffer);
    gl().glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    gl().glUseProgram(program.id());
    glGenTextures(2, textures);
    bool complete = true;
    for (int part = 0; part < 2; ++part) {
        glBindTexture(GL_TEXTURE_2D, textures[part]);
        gl().glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA32F, rect.size.width, rect.size.height);
        // Each texel belongs to one panel pixel. Linear filtering would blend the -1 outside the
        // mesh into the values along its edge.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        gl().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[part], 0);
        // Attaching another texture can change completeness, so each part is checked before it is
        // drawn.
        complete = complete && gl().glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
        if (!complete)
            break;
        // The mesh's window positions, shifted so that the map starts at its bounds.
        glViewport(-rect.origin.x, -rect.origin.y, hmd->resolution.width, hmd->resolution.height);
        // A float texture keeps the negative alpha unclamped, so untouched texels stay distinct
        // from a drawn vignette of 0.
        glClearColor(0.0f, 0.0f, 0.0f, -1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        gl().glUniform1i(program.uniform("part"), part);
        mesh.draw();
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    gl().glUseProgram(0);
    gl().glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gl().glDeleteFramebuffers(1, &framebuffer);
    // Both names were generated before the loop, so both are deleted even when it stopped at the
    // first part.
    if (!complete) {
        glDeleteTextures(2, textures);
        throw GraphicsError(XR_ERROR_RUNTIME_FAILURE, "the distortion map cannot be drawn into (RGBA32F)");
    }
}

DistortionMap::~DistortionMap()
{
    glDeleteTextures(2, textures);
}

void DistortionMap::bind() const
{
    for (int part = 0; part < 2; ++part) {
        gl().glActiveTexture(GL_TEXTURE1 + part);
        glBindTexture(GL_TEXTURE_2D, textures[part]);
    }
    // Leaves unit 0 active, so that a caller's next glBindTexture does not replace one of the
    // map's textures.
    gl().glActiveTexture(GL_TEXTURE0);
}

} // namespace LVR::OpenXR
