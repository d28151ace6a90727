// A session's frame loop: xrWaitFrame paces the application to the panel
// (to its compositor's refreshes when it has graphics), xrBeginFrame and
// xrEndFrame keep OpenXR's call order, and xrEndFrame hands the validated
// layers to the compositor thread and returns.
#pragma once

#include <cstdint>

#include "openxr/session/frame_pacing.h"

namespace LVR::OpenXR {

struct FrameLoop {
    FramePacing pacing;
    // Frames xrWaitFrame handed out and xrBeginFrame began since the session
    // began running (OpenXR restarts the call order there). A frame waited
    // for and not begun makes the next xrWaitFrame wait.
    uint64_t waited = 0;
    uint64_t begun = 0;
    // Begun and not yet ended successfully.
    bool inProgress = false;
    // When xrWaitFrame handed out the frame waited for last, and the frame
    // begun last (the application's frame time runs from there to its
    // xrEndFrame).
    XrTime waitedAt = 0;
    XrTime begunWaitedAt = 0;

    void restart()
    {
        waited = begun = 0;
        inProgress = false;
    }
};

// Wakes every xrWaitFrame that waits for its previous frame to be begun, to
// look at its session again (begun, ended, destroyed or lost).
void wakeFrameWaiters();

} // namespace LVR::OpenXR
