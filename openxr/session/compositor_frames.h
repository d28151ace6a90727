// Between a session and its compositor: the compositor and its thread a
// session with graphics gets at its creation, the checks of a layer's
// sub-image that need its swapchain, and one xrEndFrame's layers recorded
// for the compositor thread (images as released with their readiness
// fences, poses in LOCAL).
#pragma once

#include "openxr/xr_headers.h"

#include <memory>

namespace LVR::OpenXR {

class Compositor;
class CompositorThread;
struct Session;

// The session's part: its compositor and the thread that draws with it
// while the session runs (none for a headless session). The thread ends
// before the compositor goes.
struct SessionDisplay {
    SessionDisplay();
    ~SessionDisplay();
    std::unique_ptr<Compositor> compositor;
    std::unique_ptr<CompositorThread> thread;
};

// The session's compositor thread; null for a headless session.
CompositorThread* compositorThreadOf(const Session& session);

// Makes the compositor of a session with graphics and its thread (not yet
// started), on the application's thread (its context need not be
// current); `title` names the panel window.
// XR_ERROR_GRAPHICS_DEVICE_INVALID when the application's display,
// configuration or context cannot be used, XR_ERROR_RUNTIME_FAILURE when
// OpenGL fails.
XrResult startCompositor(Session& session, const char* title);

// A sub-image of a swapchain of the session: XR_ERROR_LAYER_INVALID when
// the swapchain has no released image, XR_ERROR_SWAPCHAIN_RECT_INVALID when
// the rectangle is negatively sized or reaches outside the image,
// XR_ERROR_VALIDATION_FAILURE for an array index beyond the swapchain's.
XrResult checkSwapchainSubImage(const XrSwapchainSubImage& image);

// Records the frame's layers (checked before) and hands them to the
// compositor thread, which shows them from its next refresh on. Layers
// whose space cannot be located at the frame's display time are left out.
XrResult submitFrame(Session& session, const XrFrameEndInfo& frame);

} // namespace LVR::OpenXR
