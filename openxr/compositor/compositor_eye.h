// One eye's parts of the compositor: the linear eye image the layers are
// composed into, and the lens-distortion mesh that draws it onto the panel.
#pragma once

#include "lvr/visor.h"
#include "openxr/opengl/gl_functions.h"

namespace LVR::OpenXR {

// An RGBA16F image at the HMD's recommended field of view for the eye, with
// its frame buffer. Texel (u, v) shows the direction (tangents, y down)
// ((u, v) - offset) / scale of uvScaleOffset; row 0 is the top.
class EyeImage {
public:
    EyeImage(HmdDescriptor* hmd, EyeIndex eye);
    ~EyeImage();
    EyeImage(const EyeImage&) = delete;
    EyeImage& operator=(const EyeImage&) = delete;

    GLuint texture() const { return image; }
    GLuint framebuffer() const { return target; }
    PixelSize size() const { return pixels; }
    const UvScaleOffset& mapping() const { return uvScaleOffset; }

private:
    GLuint image = 0;
    GLuint target = 0;
    PixelSize pixels{};
    UvScaleOffset uvScaleOffset{};
};

// The eye's distortion grid in vertex and index buffers, attributes 0 to 3:
// screen position / time-warp weight / vignette, and the red, green and
// blue directions.
class DistortionMesh {
public:
    // Throws GraphicsError when the HMD gives no grid.
    DistortionMesh(HmdDescriptor* hmd, EyeIndex eye);
    ~DistortionMesh();
    DistortionMesh(const DistortionMesh&) = delete;
    DistortionMesh& operator=(const DistortionMesh&) = delete;

    void draw() const;
    // The panel pixels the mesh's triangles can cover (window pixels, row 0
    // at the bottom), within the panel.
    PixelRect bounds() const { return covered; }

private:
    GLuint vertexArray = 0;
    GLuint buffers[2] = {};
    GLsizei indexCount = 0;
    PixelRect covered{};
};

// What the eye's distortion mesh gives each panel pixel it covers, drawn
// once when the compositor starts: the red, green and blue directions
// (tangents, y down), the time-warp weight and the vignette, interpolated
// across the mesh's triangles as the rasteriser interpolates them. Each
// refresh reads them per pixel instead of running the mesh's vertices and
// triangles again: on a software OpenGL those are the calling thread's work.
// Two RGBA32F textures over the mesh's bounds; where the mesh does not
// reach, the vignette is -1. The panel pass skips pixels whose vignette is
// not above 0: they stay black.
class DistortionMap {
public:
    // Throws GraphicsError when the HMD gives no grid or the map cannot be drawn.
    DistortionMap(HmdDescriptor* hmd, EyeIndex eye);
    ~DistortionMap();
    DistortionMap(const DistortionMap&) = delete;
    DistortionMap& operator=(const DistortionMap&) = delete;

    // Texture units 1 (red and green directions) and 2 (blue direction,
    // weight, vignette).
    void bind() const;
    // Texel (0, 0) is the window pixel bounds().origin.
    PixelRect bounds() const { return rect; }

private:
    GLuint textures[2] = {};
    PixelRect rect{};
};

} // namespace LVR::OpenXR
