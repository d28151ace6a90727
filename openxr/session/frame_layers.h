// The composition layers of one xrEndFrame: checked as OpenXR requires
// before anything is shown.
#pragma once

#include "openxr/xr_headers.h"

namespace LVR::OpenXR {

struct Session;

// XR_SUCCESS when every layer of the frame may be composed; otherwise the
// error OpenXR names for the first fault found.
XrResult checkFrameLayers(const Session& session, const XrFrameEndInfo& frame);

} // namespace LVR::OpenXR
