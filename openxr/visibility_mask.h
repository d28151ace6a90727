// XR_KHR_visibility_mask: which part of each eye's image the lens shows,
// from the distortion mesh the panel is drawn with.
#pragma once

#include <cstdint>
#include <vector>

#include <lvr/visor.h>

#include "openxr/xr_headers.h"

namespace LVR::OpenXR {

// Vertices on the view's plane z = -1 (x right, y up) and the indices of
// triangles (counter-clockwise) or of one counter-clockwise line loop.
struct MaskGeometry {
    std::vector<XrVector2f> vertices;
    std::vector<uint32_t> indices;
};

// The eye's image is its recommended field of view. The visible part is the
// set of directions the eye's distortion mesh samples; the hidden part is
// the rest of the image. Empty when the mesh cannot be built.
MaskGeometry maskGeometry(HmdDescriptor* hmd, EyeIndex eye, XrVisibilityMaskTypeKHR type);

} // namespace LVR::OpenXR
