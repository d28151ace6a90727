// A session's frame loop: xrWaitFrame paces the application to the panel,
// xrBeginFrame and xrEndFrame keep OpenXR's call order, and xrEndFrame hands
// the validated layers to the compositor.
#pragma once

#include <cstdint>

#include "openxr/frame_pacing.h"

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
