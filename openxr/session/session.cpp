// Sessions: creation with the application's OpenGL or Vulkan binding (or
// none, with XR_MND_headless), and the calls that move a session through its states
// (session_state.h).
#include "openxr/compositor/compositor_thread.h"
#include "openxr/entry_points.h"
#include "openxr/session/frame_loop.h"
#include "openxr/opengl/gl_context.h"
#include "openxr/session/swapchains.h"
#include "openxr/handle_table.h"
#include "openxr/runtime_call.h"
#include "openxr/runtime_objects.h"
#include "openxr/session/session_state.h"
#include "openxr/instance/system.h"
#include "openxr/validation.h"
#include "openxr/spaces/views.h"

namespace LVR::OpenXR {

namespace {

// Types this runtime cannot use are listed too, so that chooseGraphics counts them and refuses
// them instead of taking the session for a headless one. A lone D3D11 binding gives a count of 1
// with both pointers null, which ends in XR_ERROR_GRAPHICS_DEVICE_INVALID.
bool isGraphicsBinding(XrStructureType type)
{
    switch (type) {
    case XR_TYPE_GRAPHICS_BINDING_OPENGL_WIN32_KHR:
    case XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR:
    case XR_TYPE_GRAPHICS_BINDING_OPENGL_XCB_KHR:
    case XR_TYPE_GRAPHICS_BINDING_OPENGL_WAYLAND_KHR:
    case XR_TYPE_GRAPHICS_BINDING_OPENGL_ES_ANDROID_KHR:
    case XR_TYPE_GRAPHICS_BINDING_VULKAN_KHR:
    case XR_TYPE_GRAPHICS_BINDING_D3D11_KHR:
    case XR_TYPE_GRAPHICS_BINDING_D3D12_KHR:
    case XR_TYPE_GRAPHICS_BINDING_EGL_MNDX:
        return true;
    default:
        return false;
    }
}

// What the session-creation chain asks for: a headless session, an OpenGL
// Xlib or a Vulkan binding, or an error.
struct GraphicsChoice {
    // Look at this first: the pointers are null after an error as well, so they mean headless only
    // when it is XR_SUCCESS.
    XrResult result = XR_SUCCESS;
    const XrGraphicsBindingOpenGLXlibKHR* binding = nullptr; // both null: headless
    const XrGraphicsBindingVulkanKHR* vulkan = nullptr;
};

// The pointers returned lead into the application's own structure chain, so they are to be used
// only while xrCreateSession runs.
GraphicsChoice chooseGraphics(const Instance& instance, const void* next)
{
    // OpenXR requires exactly one graphics binding, of an enabled graphics
    // extension; XR_MND_headless lets the application give none.
    int bindings = 0;
    const XrGraphicsBindingOpenGLXlibKHR* xlib = nullptr;
    const XrGraphicsBindingVulkanKHR* vulkan = nullptr;
    for (auto* base = static_cast<const XrBaseInStructure*>(next); base; base = base->next) {
        if (!isGraphicsBinding(base->type))
            continue;
        // Bindings are counted, not kinds of binding: two Xlib bindings make 2 and are refused
        // below, though xlib is set.
        ++bindings;
        if (base->type == XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR)
            xlib = reinterpret_cast<const XrGraphicsBindingOpenGLXlibKHR*>(base);
        if (base->type == XR_TYPE_GRAPHICS_BINDING_VULKAN_KHR)
            vulkan = reinterpret_cast<const XrGraphicsBindingVulkanKHR*>(base);
    }
    if (bindings == 0)
        return {instance.extensions.has(Extension::Headless) ? XR_SUCCESS : XR_ERROR_GRAPHICS_DEVICE_INVALID};
    // XrGraphicsBindingVulkan2KHR is the same record, of the same type.
    if (bindings == 1 && vulkan &&
        (instance.extensions.has(Extension::VulkanEnable) || instance.extensions.has(Extension::VulkanEnable2))) {
        const XrResult checked = checkVulkanBinding(instance.vulkan, *vulkan);
        return {checked, nullptr, XR_SUCCEEDED(checked) ? vulkan : nullptr};
    }
    // A Vulkan binding whose extension is not enabled also ends here, as xlib is null then.
    if (bindings > 1 || !xlib || !instance.extensions.has(Extension::OpenGLEnable))
        return {XR_ERROR_GRAPHICS_DEVICE_INVALID};
    if (!instance.graphicsRequirementsQueried)
        return {XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING};
    if (!xlib->xDisplay || !xlib->glxContext)
        return {XR_ERROR_GRAPHICS_DEVICE_INVALID};
    return {XR_SUCCESS, xlib};
}

} // namespace

// The session may be null. Its display is read before the destruction, because the session goes
// with its handle or with its instance's. With no application display to watch, the handle is
// destroyed without a trap.
void destroyWithGraphics(uint64_t handle, const Session* session, const char* call)
{
    // A Vulkan session's X connection is the runtime's own, closed as the
    // session goes: only an application's connection is watched.
    Display* display =
        session && !session->headless && !session->vulkan.graphics ? session->graphics.display : nullptr;
    if (!display) {
        handles().destroy(handle);
        return;
    }
    int error = 0;
    {
        // The trap has to span the whole destruction, and its error is read before it goes out of
        // scope; the logging waits until it is gone.
        XErrorTrap trap(display);
        handles().destroy(handle);
        error = trap.error();
    }
    if (error != 0)
        logGraphicsProblem(std::string(call) + ": X error " + std::to_string(error) +
                           " while letting the session's OpenGL objects go (the application's context may be gone "
                           "already); carried on");
}

// Checks that need no session come first, so that their failure leaves nothing to undo. Once the
// Session exists, each error return destroys its handle, and owner->session is set only when all
// has succeeded, so after a failed call the application may try again.
XrResult xrCreateSession(XrInstance instance, const XrSessionCreateInfo* createInfo, XrSession* session)
{
    return runtimeCall([&] {
        Instance* owner = lookup<Instance>(instance);
        if (!owner)
            return XR_ERROR_HANDLE_INVALID;
        if (!hasType(createInfo, XR_TYPE_SESSION_CREATE_INFO) || !session || createInfo->createFlags != 0)
            return XR_ERROR_VALIDATION_FAILURE;
        if (XrResult r = checkSystem(*owner, createInfo->systemId); XR_FAILED(r))
            return r;
        const GraphicsChoice graphics = chooseGraphics(*owner, createInfo->next);
        if (XR_FAILED(graphics.result))
            return graphics.result;
        // The runtime drives one display: one session per instance at a time.
        if (owner->session != 0)
            return XR_ERROR_LIMIT_REACHED;
        // Measured only after the check for another session, since a running session's compositor
        // thread uses the same frame functions of the HMD. Begin and End are paired before the
        // result is judged, so a failed measurement leaves no frame open.
        FramePacing pacing;
        const FrameTimes times = visorFrameTimingBegin(owner->hmd, 0);
        visorFrameTimingEnd(owner->hmd);
        if (!pacing.measure(times))
            return XR_ERROR_RUNTIME_FAILURE;

        Session* made = handles().create<Session>(owner->handle);
        made->hmd = owner->hmd;
        made->frames.pacing = pacing;
        made->headless = graphics.binding == nullptr && graphics.vulkan == nullptr;
        if (graphics.vulkan) {
            // The compositor works in the runtime's own OpenGL context.
            try {
                made->vulkan.graphics = makeVulkanGraphics(*graphics.vulkan);
            } catch (const GraphicsError& error) {
                handles().destroy(made->handle);
                return error.result;
            }
            const GlXlibBinding own = made->vulkan.graphics->gl.binding();
            // The runtime's own OpenGL binding takes the place of the application's, so the
            // compositor and release context below, and later the swapchains, are set up the same
            // way for Vulkan as for OpenGL.
            made->graphics = {own.display, 0, own.config, own.drawable, own.context};
        }
        if (graphics.binding) {
            made->graphics.display = graphics.binding->xDisplay;
            made->graphics.visualId = graphics.binding->visualid;
            made->graphics.frameBufferConfig = graphics.binding->glxFBConfig;
            made->graphics.drawable = graphics.binding->glxDrawable;
            made->graphics.context = graphics.binding->glxContext;
            try {
                // Needs the fields above filled in, as glXlibBinding reads them. The kind found
                // here is then part of every binding made from this session, the release context's
                // included.
                made->graphics.contextKind = applicationContextKind(glXlibBinding(made->graphics));
            } catch (const GraphicsError& error) {
                logGraphicsProblem(error.what());
                handles().destroy(made->handle);
                return error.result;
            }
        }
        if (!made->headless) {
            // The compositor of a session with graphics starts here, on the
            // application's thread.
            if (XrResult r = startCompositor(*made, owner->applicationName.c_str()); XR_FAILED(r)) {
                handles().destroy(made->handle);
                return r;
            }
            try {
                // Swapchains take a share of this context and delete their textures with it, so it
                // lasts until the last of them has let it go.
                made->releaseContext = std::make_shared<SharedGlContext>(glXlibBinding(made->graphics));
            } catch (const GraphicsError& error) {
                logGraphicsProblem(error.what());
                handles().destroy(made->handle);
                return error.result;
            }
        }
        owner->session = made->handle;
        enterCreatedStates(*owner, *made);
        *session = handleOf<XrSession>(made);
        return XR_SUCCESS;
    });
}

XrResult xrDestroySession(XrSession session)
{
    return runtimeCall([&] {
        // A plain lookup rather than findSession, which answers XR_ERROR_SESSION_LOST for a lost
        // session: such a session must still be destroyable.
        Session* found = lookup<Session>(session);
        if (!found)
            return XR_ERROR_HANDLE_INVALID;
        Instance* owner = handles().find<Instance>(found->instance);
        owner->session = 0;
        owner->events.forgetSession(session);
        // The thread ends before the swapchains it may read go.
        if (CompositorThread* thread = compositorThreadOf(*found))
            thread->stop();
        destroyWithGraphics(found->handle, found, "xrDestroySession");
        // Comes after the handle is gone, so a waiter that looks its session up again no longer
        // finds it.
        wakeFrameWaiters();
        return XR_SUCCESS;
    });
}

XrResult xrBeginSession(XrSession session, const XrSessionBeginInfo* beginInfo)
{
    return runtimeCall([&] {
        SessionCall call = findSession(session);
        if (XR_FAILED(call.result))
            return call.result;
        Session& s = *call.session;
        if (!hasType(beginInfo, XR_TYPE_SESSION_BEGIN_INFO))
            return XR_ERROR_VALIDATION_FAILURE;
        // A headless session has no views: OpenXR has it ignore the type.
        const XrViewConfigurationType type = beginInfo->primaryViewConfigurationType;
        if (!s.headless)
            if (XrResult r = checkViewConfigurationType(type); XR_FAILED(r))
                return r;
        // Asked before the state: a running session has usually left READY, and would otherwise be
        // answered with XR_ERROR_SESSION_NOT_READY.
        if (s.running)
            return XR_ERROR_SESSION_RUNNING;
        if (s.state != XR_SESSION_STATE_READY)
            return XR_ERROR_SESSION_NOT_READY;
        s.running = true;
        s.exitRequested = false;
        // Only the call order starts anew. The pacing keeps the refresh it aimed at last, so
        // display times go on growing from one run to the next.
        s.frames.restart();
        // The compositor draws while the session runs.
        if (CompositorThread* thread = compositorThreadOf(s))
            thread->start();
        // With graphics the session stays READY here, and its frame calls move it on.
        if (s.headless)
            enterHeadlessRunningStates(*call.instance, s);
        return XR_SUCCESS;
    });
}

XrResult xrEndSession(XrSession session)
{
    return runtimeCall([&] {
        SessionCall call = findSession(session);
        if (XR_FAILED(call.result))
            return call.result;
        Session& s = *call.session;
        if (!s.running)
            return XR_ERROR_SESSION_NOT_RUNNING;
        // A call that fails changes nothing: before STOPPING the session
        // keeps running.
        if (s.state != XR_SESSION_STATE_STOPPING)
            return XR_ERROR_SESSION_NOT_STOPPING;
        // Cleared before the lock is released below, so a second xrEndSession made meanwhile gets
        // XR_ERROR_SESSION_NOT_RUNNING. The state is still STOPPING then, which keeps
        // xrBeginSession out until the thread has stopped.
        s.running = false;
        s.frames.restart();
        wakeFrameWaiters();
        // The compositor thread finishes its refresh while other calls run.
        if (CompositorThread* thread = compositorThreadOf(s)) {
            thread->requestStop();
            {
                RuntimeUnlock unlocked;
                thread->stop();
            }
            // Another call may have destroyed the session while the lock was released, so s must
            // not be used from here on; session and instance are both looked up again.
            call.session = lookup<Session>(session);
            if (!call.session)
                return XR_ERROR_HANDLE_INVALID;
            call.instance = handles().find<Instance>(call.session->instance);
        }
        enterEndedStates(*call.instance, *call.session);
        return XR_SUCCESS;
    });
}

XrResult xrRequestExitSession(XrSession session)
{
    return runtimeCall([&] {
        SessionCall call = findSession(session);
        if (XR_FAILED(call.result))
            return call.result;
        if (!call.session->running)
            return XR_ERROR_SESSION_NOT_RUNNING;
        // Makes xrEndSession finish in EXITING instead of READY. Asking again once STOPPING
        // succeeds and queues no further event.
        call.session->exitRequested = true;
        enterStopping(*call.instance, *call.session);
        return XR_SUCCESS;
    });
}

} // namespace LVR::OpenXR
