/*
 * Moves a session from state to state and tells the application of each step through its
 * instance's event queue. The enter functions check or assume the state they start from and pass
 * each step to one helper, which sets the state and queues the event together. Session calls come
 * in through findSession, which also looks for a lost HMD; that loss is remembered for good.
 */
#include "openxr/session/session_state.h"

#include <ctime>

#include "openxr/compositor/compositor_thread.h"
#include "openxr/session/frame_loop.h"
#include "openxr/runtime_objects.h"
#include "openxr/instance/system.h"

namespace LVR::OpenXR {

namespace {

// Does not check that the step is allowed; that is up to the callers.
void enter(Instance& instance, Session& session, XrSessionState state)
{
    session.state = state;
    XrEventDataSessionStateChanged event{XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED};
    event.session = handleOf<XrSession>(&session);
    event.state = state;
    event.time = currentXrTime();
    instance.events.push(event);
}

} // namespace

XrTime currentXrTime()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before the multiplication: 5 s and 250 ns give 5000000250, more than 32 bits hold.
    return XrTime(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void enterCreatedStates(Instance& instance, Session& session)
{
    enter(instance, session, XR_SESSION_STATE_IDLE);
    enter(instance, session, XR_SESSION_STATE_READY);
}

void enterHeadlessRunningStates(Instance& instance, Session& session)
{
    enter(instance, session, XR_SESSION_STATE_SYNCHRONIZED);
    enter(instance, session, XR_SESSION_STATE_VISIBLE);
    enter(instance, session, XR_SESSION_STATE_FOCUSED);
}

// Does nothing in any state but READY, so repeated calls queue no second event.
void enterSynchronized(Instance& instance, Session& session)
{
    if (session.state == XR_SESSION_STATE_READY)
        enter(instance, session, XR_SESSION_STATE_SYNCHRONIZED);
}

void enterShownStates(Instance& instance, Session& session)
{
    if (session.state != XR_SESSION_STATE_SYNCHRONIZED || session.exitRequested)
        return;
    enter(instance, session, XR_SESSION_STATE_VISIBLE);
    enter(instance, session, XR_SESSION_STATE_FOCUSED);
}

// Each test sees the state the one before left, so no step is skipped: FOCUSED queues VISIBLE,
// SYNCHRONIZED and STOPPING, while READY queues the last two.
void enterStopping(Instance& instance, Session& session)
{
    if (session.state == XR_SESSION_STATE_FOCUSED)
        enter(instance, session, XR_SESSION_STATE_VISIBLE);
    if (session.state == XR_SESSION_STATE_VISIBLE || session.state == XR_SESSION_STATE_READY)
        enter(instance, session, XR_SESSION_STATE_SYNCHRONIZED);
    if (session.state == XR_SESSION_STATE_SYNCHRONIZED)
        enter(instance, session, XR_SESSION_STATE_STOPPING);
}

void enterEndedStates(Instance& instance, Session& session)
{
    enter(instance, session, XR_SESSION_STATE_IDLE);
    enter(instance, session, session.exitRequested ? XR_SESSION_STATE_EXITING : XR_SESSION_STATE_READY);
}

XrResult checkSessionLoss(Instance& instance, Session& session)
{
    // Once lost is set the HMD is not asked again, so LOSS_PENDING is queued once.
    if (!session.lost && hmdLost(session.hmd)) {
        session.lost = true;
        // Its compositor stops drawing (the thread is joined when the
        // session ends or goes).
        if (CompositorThread* thread = compositorThreadOf(session))
            thread->requestStop();
        enter(instance, session, XR_SESSION_STATE_LOSS_PENDING);
        wakeFrameWaiters();
    }
    return session.lost ? XR_ERROR_SESSION_LOST : XR_SUCCESS;
}

// For a lost session the pointers are set although the result is an error; for an unknown handle
// they are null.
SessionCall findSession(XrSession handle)
{
    Session* session = lookup<Session>(handle);
    if (!session)
        return {XR_ERROR_HANDLE_INVALID};
    Instance* instance = handles().find<Instance>(session->instance);
    return {checkSessionLoss(*instance, *session), session, instance};
}

void checkSessionLoss(Instance& instance)
{
    for (Session* session : handles().children<Session>(instance.handle))
        checkSessionLoss(instance, *session);
}

} // namespace LVR::OpenXR
