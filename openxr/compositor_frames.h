// Between a session and its compositor: the compositor a session with
// graphics gets at its creation, the checks of a layer's sub-image that need
// its swapchain, and one xrEndFrame's layers turned into the compositor's
// (images as released, poses in LOCAL) and shown.
#pragma once

#include "openxr/xr_headers.h"

#include <memory>

namespace LVR::OpenXR {

class Compositor;
struct Session;

// The session's part: its compositor (none for a headless session).
struct SessionDisplay {
    SessionDisplay();
    ~SessionDisplay();
    std::unique_ptr<Compositor> compositor;
};

// Makes the compositor of a session with graphics, on the application's
// thread (its context need not be current); `title` names the panel window.
// XR_ERROR_GRAPHICS_DEVICE_INVALID when the application's display,
// configuration or context cannot be used, XR_ERROR_RUNTIME_FAILURE when
// OpenGL fails.
XrResult startCompositor(Session& session, const char* title);

// A sub-image of a swapchain of the session: XR_ERROR_LAYER_INVALID when
// the swapchain has no released image, XR_ERROR_SWAPCHAIN_RECT_INVALID when
// the rectangle is negatively sized or reaches outside the image,
// XR_ERROR_VALIDATION_FAILURE for an array index beyond the swapchain's.
XrResult checkSwapchainSubImage(const XrSwapchainSubImage& image);

// Shows the frame's layers (checked before) on the panel. Layers whose space
// cannot be located at the frame's display time are left out.
XrResult presentFrame(Session& session, const XrFrameEndInfo& frame);

} // namespace LVR::OpenXR
