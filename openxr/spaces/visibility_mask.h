// XR_KHR_visibility_mask: which part of each eye's image the lens shows,
// from the distortion mesh the panel is drawn with.
#pragma once

#include <lvr/visor.h>

#include "openxr/spaces/mask_geometry.h"
#include "openxr/xr_headers.h"

namespace LVR::OpenXR {

// The eye's image is its recommended field of view. The visible part is the
// set of directions the eye's distortion mesh samples; the hidden part is
// the rest of the image. Empty when the mesh cannot be built, and every kind
// empty when nothing is hidden. (Both models' panels show the whole of their
// recommended fields: their masks are empty.)
MaskGeometry maskGeometry(HmdDescriptor* hmd, EyeIndex eye, XrVisibilityMaskTypeKHR type);

} // namespace LVR::OpenXR
