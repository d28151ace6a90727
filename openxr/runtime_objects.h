// The records behind the runtime's instance and session handles. The
// records of spaces, swapchains, action sets and actions are in the headers
// of their parts (spaces.h, swapchains.h, actions.h).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <lvr/visor.h>

#include "openxr/actions/actions.h"
#include "openxr/session/compositor_frames.h"
#include "openxr/instance/event_queue.h"
#include "openxr/instance/extensions.h"
#include "openxr/session/frame_loop.h"
#include "openxr/opengl/gl_context.h"
#include "openxr/handle_table.h"
#include "openxr/instance/paths.h"
#include "openxr/vulkan/vulkan_device_choice.h"
#include "openxr/vulkan/vulkan_session.h"
#include "openxr/xr_headers.h"

namespace LVR::OpenXR {

struct Instance : Object {
    static constexpr ObjectKind Kind = ObjectKind::Instance;
    ~Instance() override;

    std::string applicationName;
    uint32_t applicationVersion = 0;
    std::string engineName;
    uint32_t engineVersion = 0;
    XrVersion apiVersion = 0;
    EnabledExtensions extensions;
    EventQueue events;
    PathTable paths;

    // The HMD xrGetSystem opened (null until then); closed with the instance.
    HmdDescriptor* hmd = nullptr;
    // The one system the runtime offers, the HMD, by the id xrGetSystem gave
    // it. An HMD whose service went away is replaced by a new one (with a new
    // id) once the service is back; the lost ones stay open, for the sessions
    // that may still use them, until the instance goes.
    XrSystemId systemId = XR_NULL_SYSTEM_ID;
    std::vector<HmdDescriptor*> lostHmds;
    // xrGetOpenGLGraphicsRequirementsKHR was called: sessions with OpenGL may
    // be made.
    bool graphicsRequirementsQueried = false;
    // XR_KHR_vulkan_enable(2): the requirements asked for, the device given.
    InstanceVulkan vulkan;
    // The instance's session (0 for none); OpenXR allows one at a time.
    uint64_t session = 0;
    // xrSuggestInteractionProfileBindings (actions.h).
    SuggestedBindings suggestedBindings;
};

// What the application's OpenGL Xlib binding named; for a Vulkan session,
// the runtime's own context (OwnGlContext).
struct GraphicsBinding {
    Display* display = nullptr;
    uint32_t visualId = 0;
    GLXFBConfig frameBufferConfig = nullptr;
    GLXDrawable drawable = 0;
    GLXContext context = nullptr;
    // Read from the context in xrCreateSession (gl_context.h).
    GlContextKind contextKind;
};

struct Session : Object {
    static constexpr ObjectKind Kind = ObjectKind::Session;

    // A session without graphics (XR_MND_headless).
    bool headless = false;
    GraphicsBinding graphics;
    // The HMD of the session's instance.
    HmdDescriptor* hmd = nullptr;

    // The state machine (session_state.h).
    XrSessionState state = XR_SESSION_STATE_IDLE;
    // Between xrBeginSession and xrEndSession.
    bool running = false;
    bool exitRequested = false;
    XrViewConfigurationType viewConfiguration = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    // The HMD was found lost: LOSS_PENDING is queued and calls with the
    // session fail with XR_ERROR_SESSION_LOST.
    bool lost = false;
    FrameLoop frames;
    // The attached action sets (actions.h).
    SessionActions actions;
    // A Vulkan application's device and the runtime's OpenGL context
    // (vulkan/vulkan_session.h); destroyed after the compositor.
    SessionVulkan vulkan;
    // The compositor (compositor_frames.h).
    SessionDisplay display;
    // A context of the runtime's own sharing the application's objects, made
    // with the session, for letting them go where OpenXR keeps the runtime
    // from the application's context (gl_context.h: ReleaseContextScope).
    std::shared_ptr<SharedGlContext> releaseContext;
};

} // namespace LVR::OpenXR
