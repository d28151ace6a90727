// The display-time grid xrWaitFrame paces to. The panel shows a frame per
// period; a frame started at the start of an interval is shown, by the
// middle of its scan-out, a fixed delay later. Both come from the HMD's
// frame timing (lvr/visor.h), read once when the session is made, before
// the compositor takes the HMD's frame thread (its xrEndFrame calls
// visorFrameTimingBegin/End for every frame; the runtime never calls them
// again), so the runtime's prediction and the compositor's time-warp use
// the same panel period.
#pragma once

#include <lvr/visor.h>

#include "openxr/xr_headers.h"

namespace LVR::OpenXR {

class FramePacing {
public:
    // Reads the period and display delay of the HMD's frame timing; false
    // when it gives none (a frame timing that does not wait for the panel).
    bool measure(HmdDescriptor* hmd);

    // The start of the next frame interval for a wait at `now`: the first
    // one at or after `now`, and always later than the one handed out
    // before, so display times only grow.
    XrTime nextIntervalStart(XrTime now);
    // When the frame started at `intervalStart` is shown: the middle of its
    // scan-out.
    XrTime displayTime(XrTime intervalStart) const { return intervalStart + displayDelay; }
    XrDuration period() const { return framePeriod; }

private:
    XrDuration framePeriod = 0;
    XrDuration displayDelay = 0;
    // The start of one interval: the grid is origin + k * period.
    XrTime origin = 0;
    // The start of the interval handed out last (0: none yet).
    XrTime lastStart = 0;
};

// Sleeps until `time` (CLOCK_MONOTONIC nanoseconds).
void sleepUntil(XrTime time);

} // namespace LVR::OpenXR
