// Headless sessions only, until the session part is in: enough for spaces,
// views and visibility masks to be used through the loader.
#include "openxr/entry_points.h"
#include "openxr/runtime_call.h"
#include "openxr/runtime_objects.h"
#include "openxr/system.h"
#include "openxr/validation.h"

namespace LVR::OpenXR {

// Creates and destroys sessions that have no graphics binding, at most one at a time for an
// instance. Creation stores the new session's handle in its instance; while that field is nonzero
// another creation fails, and destruction sets it back to zero. The checks come before anything is
// made, so a refused creation leaves the instance and `*session` untouched.
XrResult xrCreateSession(XrInstance instance, const XrSessionCreateInfo* createInfo, XrSession* session)
{
    return runtimeCall([&] {
        Instance* owner = lookup<Instance>(instance);
        if (!owner)
            return XR_ERROR_HANDLE_INVALID;
        if (!hasType(createInfo, XR_TYPE_SESSION_CREATE_INFO) || !session)
            return XR_ERROR_VALIDATION_FAILURE;
        if (XrResult r = checkSystem(*owner, createInfo->systemId); XR_FAILED(r))
            return r;
        // A chained structure of whatever type is refused here, a graphics binding included.
        if (!owner->extensions.has(Extension::Headless) || createInfo->next)
            return XR_ERROR_GRAPHICS_DEVICE_INVALID;
        if (owner->session)
            return XR_ERROR_LIMIT_REACHED;
        Session* made = handles().create<Session>(owner->handle);
        made->headless = true;
        made->hmd = owner->hmd;
        owner->session = made->handle;
        *session = handleOf<XrSession>(made);
        return XR_SUCCESS;
    });
}

XrResult xrDestroySession(XrSession session)
{
    return runtimeCall([&] {
        Session* gone = lookup<Session>(session);
        if (!gone)
            return XR_ERROR_HANDLE_INVALID;
        // Done before the destroy below, as the parent's handle is read from the session itself.
        if (Instance* owner = handles().find<Instance>(gone->parent))
            owner->session = 0;
        handles().destroy(gone->handle);
        return XR_SUCCESS;
    });
}

} // namespace LVR::OpenXR
