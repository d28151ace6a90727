// One eye's parts of the compositor: the linear eye image the layers are
// composed into, and the lens-distortion mesh that draws it onto the panel.
#pragma once

#include "lvr/visor.h"
#include "openxr/gl_functions.h"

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

private:
    GLuint vertexArray = 0;
    GLuint buffers[2] = {};
    GLsizei indexCount = 0;
};

} // namespace LVR::OpenXR
