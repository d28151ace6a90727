// The primary stereo view configuration: its two eyes, where they are and
// what they see.
#pragma once

#include <lvr/visor.h>

#include "openxr/spaces/spaces.h"
#include "openxr/xr_headers.h"

namespace LVR::OpenXR {

// View 0 is the left eye, view 1 the right.
constexpr uint32_t StereoViewCount = 2;

// XR_SUCCESS for the one view configuration the runtime offers (primary
// stereo); XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED for any other value,
// whether OpenXR, an extension or nothing names it.
XrResult checkViewConfigurationType(XrViewConfigurationType type);

// The eye in the head: the head-centred view moved by the eye's offset.
Placement eyePlacement(HmdDescriptor* hmd, EyeIndex eye);

// The eye's field of view (its recommended one) as four angles.
XrFovf eyeFov(const HmdDescriptor& hmd, EyeIndex eye);

} // namespace LVR::OpenXR
