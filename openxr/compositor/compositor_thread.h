// The compositor's thread, one per running session with graphics. It owns
// the compositor's OpenGL context while it runs and makes the panel's
// refreshes on the HMD frame clock's grid: at each, it takes the newest
// frame the application has ended for that refresh (or an earlier one)
// whose images are ready, or keeps the one it showed before, and draws it
// time-warped to the head's newest prediction (Compositor::refresh). A
// refresh that takes longer than a panel period skips the refreshes it
// overran; frames never queue.
//
// A swapchain image is the application's to draw into from its wait to its
// release (letGo, released). A frame that still shows such an image is
// given the thread's copy of it as it was released, made between
// refreshes, so the panel keeps its picture and the application never
// waits for the panel to move on.
//
// The application's side (xrEndFrame, the swapchain calls, xrWaitFrame)
// talks to it through one small mutex that the thread never holds while it
// draws, copies, waits for a fence or swaps, so no OpenXR call waits for a
// composition (except the ones that must take an image away from it:
// letGo and forget wait for the thread to finish reading it).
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

    // Starts the thread (xrBeginSession).
    void start();
    // Asks the thread to end and returns at once (a lost session).
    void requestStop();
    // Ends the thread and waits for it: its refresh in progress finishes,
    // the frames it held are dropped (nothing shows them any more), the
    // frame timing is ended and its context released.
    void stop();

    // xrEndFrame: the frame's layers, with their readiness fences, for the
    // refresh that starts at `due`. They replace any frame not yet shown and
    // are shown from the first refresh that starts no earlier than half a
    // panel period before `due`, once their images are ready. The error of
    // a refresh that failed since the previous call, once; XR_SUCCESS
    // otherwise.
    XrResult submit(FrameLayers layers, XrTime due);
    // The application takes `image` (a whole swapchain image as it was
    // released) back to draw into it until `released`. Frames that show it
    // are given the thread's copy of it; with `keep` (the frames its
    // swapchain will be shown by until a newer release show this image) the
    // copy is made even when no frame shows it yet, and frames submitted
    // later are given it too. Waits until the thread no longer reads the
    // image, or until `deadline` (false; the wait may be made again). The
    // runtime's lock must not be held.
    bool letGo(const LayerImage& image, bool keep, XrTime deadline);
    // The application has released the texture: frames show it again.
    void released(GLuint texture);
    // A frame the thread shows or is to show reads the texture (not a copy
    // of it).
    bool reads(GLuint texture) const;
    // The application deletes these textures: frames that show them are
    // dropped, waiting for a refresh that draws them to finish. The
    // runtime's lock must not be held.
    void forget(const std::vector<GLuint>& textures);
    // Where the thread's next refreshes lie.
    RefreshSchedule schedule() const;

private:
    // A swapchain image the application draws into.
    struct Taken {
        LayerImage image;
        bool keep = false;
        // The thread's copy of it (0: none made).
        GLuint copy = 0;
        // The thread has finished reading the image.
        bool served = false;
    };

    void run();
    // stop, with `lifecycle` held.
    void stopThread();
    // The frame to draw at the refresh starting at `start`, taken under the
    // lock; false: none.
    bool latch(XrTime start, FrameLayers& frame);
    // With the lock held by `guard`: copies the taken images that frames
    // show (or that are kept), and gives the frames the copies.
    void serveTaken(std::unique_lock<std::mutex>& guard);
    bool needsServing() const;
    // Frames show the copies of taken images instead of the images.
    void showCopies(FrameLayers& layers) const;
    // Deletes the copies nothing refers to any more (on the thread).
    void deleteUnusedCopies();
    // The test hook: while the named file exists the thread stays inside its
    // refresh (and says so with the file `<name>.held`), even when asked to
    // stop.
    void holdWhileAsked();

    Compositor& compositor;
    const XrTime gridOrigin;
    const XrDuration panelPeriod;
    // LVR_OPENXR_TEST_HOLD_DRAW, read once; empty: no hook.
    const std::string holdFile;

    // Held while the thread is started or stopped (from any thread).
    std::mutex lifecycle;
    mutable std::mutex lock;
    std::condition_variable changed;
    std::optional<FrameLayers> pending;
    XrTime pendingDue = 0;
    std::optional<FrameLayers> shown;
    std::vector<Taken> taken;
    // Every copy the thread made and has not deleted.
    std::vector<GLuint> copies;
    bool drawing = false;
    bool stopping = false;
    // The thread runs (from start until it has let go of every frame).
    bool running = false;
    XrResult failure = XR_SUCCESS;
    RefreshSchedule published;
    std::thread thread;
};

} // namespace LVR::OpenXR
