// A session's life cycle: the states OpenXR names, each change queued on the
// instance as an XrEventDataSessionStateChanged, and the loss of the HMD.
//
// The runtime shows one application at a time and has no user presence
// sensor, so nothing but the application and the tracking service moves a
// session:
//   created                IDLE, READY
//   first xrWaitFrame      SYNCHRONIZED (its frame is not shown: shouldRender false)
//   first xrEndFrame       VISIBLE, FOCUSED (the compositor shows its frames)
//   headless xrBeginSession SYNCHRONIZED, VISIBLE, FOCUSED (no frame loop needed)
//   xrRequestExitSession   down through VISIBLE and SYNCHRONIZED to STOPPING
//   xrEndSession           IDLE, EXITING (only once STOPPING; before it the
//                          call fails and the session keeps running)
//   HMD lost               LOSS_PENDING; then XR_ERROR_SESSION_LOST
#pragma once

#include <cstdint>

#include "openxr/xr_headers.h"

namespace LVR::OpenXR {

struct Instance;
struct Session;

// The session's clock: nanoseconds of CLOCK_MONOTONIC.
XrTime currentXrTime();

void enterCreatedStates(Instance& instance, Session& session);
void enterHeadlessRunningStates(Instance& instance, Session& session);
void enterSynchronized(Instance& instance, Session& session);
void enterShownStates(Instance& instance, Session& session);
void enterStopping(Instance& instance, Session& session);
void enterEndedStates(Instance& instance, Session& session);

// A call made with a session handle: the session and its instance, and
// XR_ERROR_HANDLE_INVALID, XR_ERROR_SESSION_LOST (see checkSessionLoss) or
// XR_SUCCESS.
struct SessionCall {
    XrResult result = XR_SUCCESS;
    Session* session = nullptr;
    Instance* instance = nullptr;
};
SessionCall findSession(XrSession handle);

// Destroys the object of `handle` (a session, or an instance with its
// session) and all that belongs to it. Letting a session's OpenGL objects go
// may meet X errors (an application that destroyed its context first): they
// are caught for the call and logged, and the call carries on.
void destroyWithGraphics(uint64_t handle, const Session* session, const char* call);

// XR_SUCCESS while the session's HMD is there. When the HMD is found lost the
// first time, LOSS_PENDING is queued; from then on every call made with the
// session that OpenXR lets fail with XR_ERROR_SESSION_LOST answers that.
XrResult checkSessionLoss(Instance& instance, Session& session);
// The same for every session of the instance (xrPollEvent: an application
// that only polls events learns of the loss too).
void checkSessionLoss(Instance& instance);

} // namespace LVR::OpenXR
