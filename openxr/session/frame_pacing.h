// How xrWaitFrame paces the application. The panel refreshes once a period;
// a refresh started at a point of the grid is shown, by the middle of its
// scan-out, a fixed delay later. Both come from the HMD's frame timing
// (lvr/visor.h), read once when the session is made, before the compositor
// thread takes the HMD's frame functions (it calls visorFrameTimingBegin /
// End at each refresh; nothing else calls them again), so the runtime's
// prediction and the compositor's time-warp use the same panel period.
//
// A headless session is paced on the grid itself: each frame starts at an
// interval's start. A session with graphics is paced on the refreshes its
// compositor thread actually makes (RefreshSchedule): each frame is aimed
// at one of them (and shown there, not earlier), and the application is
// woken only as long before it as its recent frames took from xrWaitFrame
// to xrEndFrame, plus a margin. One slow frame among them does not count:
// the frames after a hitch are paced as before it, so pacing recovers at
// once instead of aiming every frame far ahead until the hitch is
// forgotten.
#pragma once

#include <lvr/visor.h>

#include "openxr/xr_headers.h"

namespace LVR::OpenXR {

// Where the compositor thread's refreshes lie: the next starts at `next`,
// the ones after it every `period`, a whole number of panel periods (the
// panel's rate while the compositor keeps up, a whole fraction of it while
// it cannot).
struct RefreshSchedule {
    XrTime next = 0;
    XrDuration period = 0;
};

// One frame of a session with graphics: when its xrWaitFrame returns, the
// refresh that shows it, and the period it is paced at.
struct PacedFrame {
    XrTime wake = 0;
    XrTime refresh = 0;
    XrDuration period = 0;
};

class FramePacing {
public:
    // Takes the period and display delay from one frame of the HMD's frame
    // timing; false when it gives none (a frame timing that does not wait
    // for the panel).
    bool measure(const FrameTimes& times);

    // The start of the next frame interval for a wait at `now`: the first
    // one at or after `now`, and always later than the one handed out
    // before, so display times only grow.
    XrTime nextIntervalStart(XrTime now);
    // When the frame started at `intervalStart` is shown: the middle of its
    // scan-out.
    XrTime displayTime(XrTime intervalStart) const { return intervalStart + displayDelay; }
    XrDuration period() const { return framePeriod; }
    // The grid's origin (a refresh start).
    XrTime gridOrigin() const { return origin; }

    // A session with graphics: the frame waited for at `now`, aimed at the
    // first refresh of the schedule the application can make and later than
    // the one aimed at before.
    PacedFrame nextFrame(XrTime now, const RefreshSchedule& schedule);
    // The application ended a frame at `ended` whose xrWaitFrame returned
    // at `waitReturned`. Its frame time runs from then, or from the end of
    // the frame before when that came later (an application that waits for
    // its next frame while it renders the last starts on the next only once
    // the last is done: a slow frame is not counted again in the one
    // queued behind it).
    void frameEnded(XrTime waitReturned, XrTime ended);
    // The refresh a frame ended with `displayTime` is for: the one that
    // shows it then, and never later than the one the latest xrWaitFrame
    // aimed at (a frame is not held back beyond the runtime's own newest
    // prediction).
    XrTime refreshFor(XrTime displayTime) const;

private:
    XrDuration framePeriod = 0;
    XrDuration displayDelay = 0;
    // The start of one interval: the grid is origin + k * period.
    XrTime origin = 0;
    // The start of the interval handed out last (0: none yet).
    XrTime lastStart = 0;
    // When the application ended its last frame (0: none yet).
    XrTime lastEnded = 0;
    // The application's recent frame times, newest at recentIndex - 1; 0
    // where none was measured yet.
    XrDuration recent[16] = {};
    size_t recentIndex = 0;
};

// Sleeps until `time` (CLOCK_MONOTONIC nanoseconds).
void sleepUntil(XrTime time);

} // namespace LVR::OpenXR
