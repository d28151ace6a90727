// The compositor's thread, one per running session with graphics. It owns
// the compositor's OpenGL context while it runs and makes the panel's
// refreshes on the HMD frame clock's grid: at each, it takes the newest
// frame the application has ended whose images are ready, or keeps the one
// it showed before, and draws it time-warped to the head's newest
// prediction (Compositor::refresh). A refresh that takes longer than a panel
// period skips the refreshes it overran; frames never queue.
//
// The application's side (xrEndFrame, the swapchain calls, xrWaitFrame)
// talks to it through one small mutex that the thread never holds while it
// draws, waits for a fence or swaps, so no OpenXR call waits for a
// composition (except the swapchain destruction that must take an image
// away from it, see forget).
#pragma once

#include "openxr/compositor/compositor.h"
#include "openxr/compositor/compositor_layers.h"
#include "openxr/session/frame_pacing.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace LVR::OpenXR {

// The thread's name (at most 15 characters, as Linux keeps them).
constexpr char CompositorThreadName[] = "lvr-compositor";

class CompositorThread {
public:
    // The thread draws with `compositor`, which outlives it; the refreshes
    // lie on the grid gridOrigin + k * panelPeriod (nanoseconds of
    // CLOCK_MONOTONIC).
    CompositorThread(Compositor& compositor, XrTime gridOrigin, XrDuration panelPeriod);
    ~CompositorThread();
    CompositorThread(const CompositorThread&) = delete;
    CompositorThread& operator=(const CompositorThread&) = delete;

    // Starts the thread (xrBeginSession); the frame it showed last, if any,
    // is forgotten.
    void start();
    // Asks the thread to end and returns at once (a lost session).
    void requestStop();
    // Ends the thread and waits for it: its refresh in progress finishes,
    // the frame timing is ended and its context released.
    void stop();

    // xrEndFrame: the frame's layers, with their readiness fences, replace
    // any frame not yet shown. The error of a refresh that failed since the
    // previous call, once; XR_SUCCESS otherwise.
    XrResult submit(FrameLayers layers);
    // The compositor may still read the texture: it is in the frame shown
    // last (drawn again at each refresh until a newer one replaces it) or
    // in the frame waiting to be shown. A texture no longer held has been
    // read for the last time (the thread finishes its reads before it
    // lets go).
    bool holds(GLuint texture) const;
    // The application deletes these textures: frames that show them are
    // dropped, waiting for a refresh that draws them to finish.
    void forget(const std::vector<GLuint>& textures);
    // Where the thread's next refreshes lie.
    RefreshSchedule schedule() const;

private:
    void run();
    // The frame to draw at this refresh, taken under the lock; false: none.
    bool latch(FrameLayers& frame);
    // The test hook: while the named file exists the thread stays inside its
    // refresh (and says so with the file `<name>.held`).
    void holdWhileAsked();

    Compositor& compositor;
    const XrTime gridOrigin;
    const XrDuration panelPeriod;
    // LVR_OPENXR_TEST_HOLD_DRAW, read once; empty: no hook.
    const std::string holdFile;

    mutable std::mutex lock;
    std::condition_variable changed;
    std::optional<FrameLayers> pending;
    std::optional<FrameLayers> shown;
    bool drawing = false;
    bool stopping = false;
    XrResult failure = XR_SUCCESS;
    RefreshSchedule published;
    std::thread thread;
};

} // namespace LVR::OpenXR
