// Our OpenGL client through the loader with its frame loop on three threads,
// as XR_KHR_opengl_enable allows: one waits for frames, one begins, renders
// and ends them (the application's context is current there), and a third
// polls events and locates the views. No call waits for the compositor's
// drawing on its own thread: with the compositor held inside its draw by
// the runtime's test hook (LVR_OPENXR_TEST_HOLD_DRAW names a file; while it
// exists the compositor thread stays inside its refresh and says so with
// `<file>.held`), every call of the three threads still comes back, and the
// frames they ended are shown once the compositor goes on.
#include "openxr/client_fixture.h"
#include "openxr/compositor_hold.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

namespace LVR::Test {
namespace {

class OpenXRThreadedClientTest : public OpenXRClientTest {
protected:
    void TearDown() override
    {
        compositor.release();
        OpenXRClientTest::TearDown();
    }
    static bool eventually(const std::function<bool()>& done) { return CompositorHold::eventually(done); }

    // What a third thread calls meanwhile: the views located now in LOCAL,
    // and an event polled (none waiting counts as success).
    std::pair<XrResult, XrResult> locateAndPoll()
    {
        XrViewLocateInfo info{XR_TYPE_VIEW_LOCATE_INFO};
        info.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        info.displayTime = monotonicNow();
        info.space = local;
        XrViewState viewState{XR_TYPE_VIEW_STATE};
        XrView views[2] = {{XR_TYPE_VIEW}, {XR_TYPE_VIEW}};
        uint32_t count = 0;
        const XrResult located = xrLocateViews(session, &info, &viewState, 2, &count, views);
        XrEventDataBuffer event{XR_TYPE_EVENT_DATA_BUFFER};
        const XrResult polled = xrPollEvent(instance, &event);
        return {located, polled == XR_EVENT_UNAVAILABLE ? XR_SUCCESS : polled};
    }

    CompositorHold compositor{(home.path() / "hold-compositor").string()};
};

// The frame states the waiting thread hands to the rendering thread.
class FrameQueue {
public:
    void push(const XrFrameState& state)
    {
        std::lock_guard<std::mutex> guard(lock);
        states.push_back(state);
        arrived.notify_one();
    }
    XrFrameState pop()
    {
        std::unique_lock<std::mutex> guard(lock);
        arrived.wait(guard, [&] { return !states.empty(); });
        const XrFrameState state = states.front();
        states.pop_front();
        return state;
    }

private:
    std::mutex lock;
    std::condition_variable arrived;
    std::deque<XrFrameState> states;
};

TEST_F(OpenXRThreadedClientTest, NoCallWaitsForTheCompositorsDrawing)
{
    constexpr int Frames = 8;
    const PanelPoint centres[2] = {panelPoint(0, 0, 0), panelPoint(1, 0, 0)};
    auto eyesShow = [&](const Rgb& colour) {
        return [&, colour](const WindowShot& s) {
            return s.width > 0 && near(s.at(int(centres[0].x), int(centres[0].y)), colour, 12) &&
                   near(s.at(int(centres[1].x), int(centres[1].y)), colour, 12);
        };
    };
    // The compositor has a frame to draw at each refresh.
    const WindowShot red = panelShows([&](int eye, GLuint texture) { fillEye(eye, texture, 1, 0, 0); }, {},
                                      eyesShow({255, 0, 0}));
    ASSERT_TRUE(eyesShow({255, 0, 0})(red)) << "the first frames were never shown";

    // Held inside its draw from here on.
    ASSERT_TRUE(compositor.hold()) << "the compositor never drew again";

    // The rendering thread takes the application's context over.
    ASSERT_TRUE(glXMakeCurrent(app->display(), None, nullptr));
    FrameQueue queue;
    std::atomic<int> waited{0}, ended{0}, polls{0};
    std::atomic<bool> loopDone{false};
    std::vector<XrResult> waitResults, endResults, pollResults;
    std::thread waiter([&] {
        for (int i = 0; i < Frames; ++i) {
            XrFrameState state{XR_TYPE_FRAME_STATE};
            waitResults.push_back(xrWaitFrame(session, nullptr, &state));
            ++waited;
            queue.push(state);
        }
    });
    std::thread renderer([&] {
        glXMakeCurrent(app->display(), app->window(), app->glContext());
        for (int i = 0; i < Frames; ++i) {
            const XrFrameState state = queue.pop();
            // The last frames blue: what the panel shows once the compositor goes on.
            endResults.push_back(beginRenderEnd(state, [&](int eye, GLuint texture) {
                fillEye(eye, texture, 0, 0, 1);
            }));
            ++ended;
        }
        glXMakeCurrent(app->display(), None, nullptr);
    });
    std::thread poller([&] {
        while (!loopDone) {
            const auto [located, polled] = locateAndPoll();
            if (polls < 1000) {
                pollResults.push_back(polled);
                pollResults.push_back(located);
            }
            ++polls;
            usleep(1000);
        }
    });
    // Every frame of the loop waited for, ended, and the third thread's
    // calls made, all while the compositor stays inside its draw.
    const bool loopFinished = eventually([&] { return ended == Frames && polls > Frames; });
    const bool stillHeld = compositor.held();
    loopDone = true;
    // Let the compositor go on whatever happened, so every thread ends.
    compositor.release();
    waiter.join();
    renderer.join();
    poller.join();
    ASSERT_TRUE(glXMakeCurrent(app->display(), app->window(), app->glContext()));

    EXPECT_TRUE(loopFinished) << "frames waited " << waited << ", ended " << ended << ", third-thread rounds "
                              << polls << " while the compositor was held";
    EXPECT_TRUE(stillHeld) << "the compositor left its draw before the calls were done";
    for (XrResult r : waitResults)
        EXPECT_EQ(r, XR_SUCCESS) << "xrWaitFrame";
    for (XrResult r : endResults)
        EXPECT_EQ(r, XR_SUCCESS) << "begin, render, end";
    for (XrResult r : pollResults)
        EXPECT_EQ(r, XR_SUCCESS) << "xrPollEvent or xrLocateViews";

    // Once it goes on, the compositor shows the newest frame.
    const WindowShot blue = panelComesToShow(eyesShow({0, 0, 255}));
    EXPECT_TRUE(eyesShow({0, 0, 255})(blue)) << "the frames ended during the hold were never shown";
}

// Ending the session waits for the compositor thread to finish its refresh
// (held here), and other threads' calls come back meanwhile: the session
// stops running at once, and the views are located and events polled
// while xrEndSession still waits.
TEST_F(OpenXRThreadedClientTest, EndingTheSessionLetsOtherThreadsCallsThrough)
{
    const Rgb colours[2] = {{255, 0, 0}, {255, 0, 0}};
    const WindowShot red = panelShows([&](int eye, GLuint texture) { fillEye(eye, texture, 1, 0, 0); }, {},
                                      [&](const WindowShot& s) { return centresShow(s, reference, colours, 12); });
    ASSERT_TRUE(centresShow(red, reference, colours, 12)) << "the first frames were never shown";
    ASSERT_TRUE(compositor.hold());
    ASSERT_EQ(xrRequestExitSession(session), XR_SUCCESS);

    std::atomic<bool> ended{false};
    XrResult endResult = XR_ERROR_RUNTIME_FAILURE;
    std::thread ender([&] {
        endResult = xrEndSession(session);
        ended = true;
    });
    const bool stoppedRunning =
        eventually([&] { return xrBeginFrame(session, nullptr) == XR_ERROR_SESSION_NOT_RUNNING; });
    std::vector<XrResult> results;
    for (int i = 0; i < 20; ++i) {
        const auto [located, polled] = locateAndPoll();
        results.push_back(located);
        results.push_back(polled);
    }
    const bool endStillWaits = !ended && compositor.held();
    compositor.release();
    ender.join();

    EXPECT_TRUE(stoppedRunning) << "the session kept running";
    EXPECT_TRUE(endStillWaits) << "xrEndSession did not wait for the compositor's refresh";
    for (XrResult r : results)
        EXPECT_EQ(r, XR_SUCCESS) << "xrLocateViews or xrPollEvent";
    EXPECT_EQ(endResult, XR_SUCCESS);
}

} // namespace
} // namespace LVR::Test
