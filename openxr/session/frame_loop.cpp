// xrWaitFrame, xrBeginFrame and xrEndFrame.
#include "openxr/session/frame_loop.h"

#include <chrono>
#include <condition_variable>

#include "openxr/session/compositor_frames.h"
#include "openxr/compositor/compositor_thread.h"
#include "openxr/entry_points.h"
#include "openxr/session/frame_layers.h"
#include "openxr/runtime_call.h"
#include "openxr/runtime_objects.h"
#include "openxr/session/session_state.h"
#include "openxr/validation.h"

namespace LVR::OpenXR {

namespace {

// Signalled whenever a frame is begun or a session stops running, is
// destroyed or lost; waited on with the runtime's lock.
std::condition_variable_any& frameSignal()
{
    static std::condition_variable_any signal;
    return signal;
}

// A session that is running; otherwise the result the frame call gets.
XrResult runningSession(SessionCall& call, XrSession session)
{
    call = findSession(session);
    if (XR_FAILED(call.result))
        return call.result;
    return call.session->running ? XR_SUCCESS : XR_ERROR_SESSION_NOT_RUNNING;
}

} // namespace

void wakeFrameWaiters() { frameSignal().notify_all(); }

XrResult xrWaitFrame(XrSession session, const XrFrameWaitInfo* frameWaitInfo, XrFrameState* frameState)
{
    return runtimeCall([&] {
        SessionCall call = findSession(session);
        if (XR_FAILED(call.result))
            return call.result;
        if ((frameWaitInfo && frameWaitInfo->type != XR_TYPE_FRAME_WAIT_INFO) ||
            !hasType(frameState, XR_TYPE_FRAME_STATE))
            return XR_ERROR_VALIDATION_FAILURE;
        if (XrResult r = runningSession(call, session); XR_FAILED(r))
            return r;
        // OpenXR: the next frame waits until the one handed out before has
        // been begun. The wait wakes at least once a period to notice a lost
        // HMD when no other call does.
        while (call.session->frames.waited > call.session->frames.begun) {
            const std::chrono::nanoseconds period(call.session->frames.pacing.period());
            frameSignal().wait_for(runtimeLock(), period);
            if (XrResult r = runningSession(call, session); XR_FAILED(r))
                return r;
        }
        // A headless session is paced on the panel's grid; one with graphics
        // on its compositor's refreshes (frame_pacing.h).
        FramePacing& pacing = call.session->frames.pacing;
        const XrTime now = currentXrTime();
        PacedFrame paced;
        if (const CompositorThread* thread = compositorThreadOf(*call.session)) {
            paced = pacing.nextFrame(now, thread->schedule());
        } else {
            paced.wake = paced.refresh = pacing.nextIntervalStart(now);
            paced.period = pacing.period();
        }
        {
            RuntimeUnlock unlocked;
            sleepUntil(paced.wake);
        }
        if (XrResult r = runningSession(call, session); XR_FAILED(r))
            return r;
        Session& s = *call.session;
        ++s.frames.waited;
        s.frames.waitedAt = currentXrTime();
        enterSynchronized(*call.instance, s);
        frameState->predictedDisplayTime = s.frames.pacing.displayTime(paced.refresh);
        frameState->predictedDisplayPeriod = paced.period;
        // A headless session draws nothing (XR_MND_headless).
        frameState->shouldRender =
            !s.headless && (s.state == XR_SESSION_STATE_VISIBLE || s.state == XR_SESSION_STATE_FOCUSED);
        return XR_SUCCESS;
    });
}

XrResult xrBeginFrame(XrSession session, const XrFrameBeginInfo* frameBeginInfo)
{
    return runtimeCall([&] {
        SessionCall call = findSession(session);
        if (XR_FAILED(call.result))
            return call.result;
        if (frameBeginInfo && frameBeginInfo->type != XR_TYPE_FRAME_BEGIN_INFO)
            return XR_ERROR_VALIDATION_FAILURE;
        if (XrResult r = runningSession(call, session); XR_FAILED(r))
            return r;
        FrameLoop& frames = call.session->frames;
        if (frames.begun == frames.waited)
            return XR_ERROR_CALL_ORDER_INVALID;
        // A frame begun and not ended is given up for this one.
        const bool discarded = frames.inProgress;
        frames.begun = frames.waited;
        frames.begunWaitedAt = frames.waitedAt;
        frames.inProgress = true;
        wakeFrameWaiters();
        return discarded ? XR_FRAME_DISCARDED : XR_SUCCESS;
    });
}

XrResult xrEndFrame(XrSession session, const XrFrameEndInfo* frameEndInfo)
{
    return runtimeCall([&] {
        SessionCall call = findSession(session);
        if (XR_FAILED(call.result))
            return call.result;
        if (!hasType(frameEndInfo, XR_TYPE_FRAME_END_INFO))
            return XR_ERROR_VALIDATION_FAILURE;
        if (XrResult r = runningSession(call, session); XR_FAILED(r))
            return r;
        Session& s = *call.session;
        if (!s.frames.inProgress)
            return XR_ERROR_CALL_ORDER_INVALID;
        // A frame that fails stays begun: the application may end it again
        // or begin the next one.
        if (XrResult r = checkFrameLayers(s, *frameEndInfo); XR_FAILED(r))
            return r;
        if (XrResult r = submitFrame(s, *frameEndInfo); XR_FAILED(r))
            return r;
        s.frames.inProgress = false;
        s.frames.pacing.frameEnded(s.frames.begunWaitedAt, currentXrTime());
        enterShownStates(*call.instance, s);
        return XR_SUCCESS;
    });
}

} // namespace LVR::OpenXR
