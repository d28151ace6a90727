// The frame loop through the real loader: xrWaitFrame's pacing and display
// times, the order of wait, begin and end, and what xrEndFrame accepts.
#include "openxr/session_fixture.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace LVR::Test {
namespace {

using namespace std::chrono_literals;

// Builds on the session fixture, whose helpers wait, begin and end frames in the current session.
// The helper added here serves the tests in which something other than a begin has to free a
// blocked wait.
class OpenXRFrameTest : public OpenXRSessionFixture {
protected:
    // In a running session: after one wait, the result of a second wait,
    // which blocks (the first frame is not begun) until `release` has run.
    XrResult blockedWaitReleasedBy(const std::function<void()>& release)
    {
        // An EXPECT, as GoogleTest's ASSERT macros need a function that returns void. This first
        // frame stays waited for but not begun, which is what makes the second wait block.
        EXPECT_EQ(waitFrame(), XR_SUCCESS);
        XrResult blocked = XR_SUCCESS;
        // The thread writes `blocked` without a lock; the join below makes it fine to read
        // afterwards.
        std::thread waiter([&] { blocked = waitFrame(); });
        // Time for the thread to get into the wait. It is a delay and no handshake, so it makes
        // the blocking likely rather than certain.
        std::this_thread::sleep_for(50ms);
        release();
        // Joined before returning because the thread refers to this function's locals. If
        // `release` does not free the wait, the test hangs here.
        waiter.join();
        return blocked;
    }
};

// Runs twelve complete frames and checks each prediction against the clock and against the frame
// before. Display times are compared with monotonicNow directly, so the test relies on both using
// one clock.
TEST_F(OpenXRFrameTest, DisplayTimesLieInTheFutureAndAdvanceByThePeriod)
{
    // A failed ASSERT inside a helper leaves only that helper; the wrapper makes it end the test
    // as well.
    ASSERT_NO_FATAL_FAILURE(makeInstance());
    ASSERT_NO_FATAL_FAILURE(runningSession());
    constexpr int Frames = 12;
    XrFrameState previous{XR_TYPE_FRAME_STATE};
    // Read before the first wait. Twelve frames have eleven gaps, so the loop must last eleven
    // periods at least, about 183 ms at 60 Hz.
    const XrTime start = monotonicNow();
    for (int i = 0; i < Frames; ++i) {
        XrFrameState state{XR_TYPE_FRAME_STATE};
        ASSERT_EQ(waitFrame(&state), XR_SUCCESS);
        const XrTime returned = monotonicNow();
        // A panel of 30 to 240 Hz.
        EXPECT_GE(state.predictedDisplayPeriod, 4'000'000);
        // The bounds leave a little room: 240 Hz is 4,166,667 ns and 30 Hz is 33,333,333 ns.
        EXPECT_LE(state.predictedDisplayPeriod, 34'000'000);
        EXPECT_GT(state.predictedDisplayTime, returned);
        EXPECT_FALSE(state.shouldRender) << "a headless session draws nothing";
        if (i > 0) {
            EXPECT_EQ(state.predictedDisplayPeriod, previous.predictedDisplayPeriod);
            // With a period of 16,666,667 ns, steps of 16,666,667 and 33,333,334 pass, while
            // 20,000,000 leaves a remainder and fails. A step of zero would leave none, hence the
            // separate lower bound.
            const XrDuration step = state.predictedDisplayTime - previous.predictedDisplayTime;
            // One period when the loop keeps up; whole periods when it does not.
            EXPECT_GE(step, state.predictedDisplayPeriod);
            EXPECT_EQ(step % state.predictedDisplayPeriod, 0) << "display times on the panel's grid";
        }
        // Kept for the next comparison, and after the loop for the period in the total time check.
        previous = state;
        ASSERT_EQ(beginFrame(), XR_SUCCESS);
        ASSERT_EQ(endFrame(state.predictedDisplayTime), XR_SUCCESS);
    }
    // The waits hold the loop to the panel's rate: no faster than a frame a period.
    EXPECT_GE(monotonicNow() - start, (Frames - 1) * previous.predictedDisplayPeriod);
}

// Restarts the service once per headset model and compares the period that the first wait reports
// with that model's refresh time.
TEST_F(OpenXRFrameTest, ThePeriodIsThePanelsOfEachHeadset)
{
    struct Case {
        const char* model;
        double refreshSeconds; // the simulated panel's vertical sync to the next
    };
    // Written as floats and then widened, so the expected values carry float rounding. The first
    // gives about 13,333,000 ns, and the check below accepts 1,000 ns either way.
    const Case cases[] = {{"hx2", double(0.013333f)}, {"hx1", double(1.0f / 60.0f)}};
    // The service already running has to go first, so that each case can start one with its own
    // model.
    stopService();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        ASSERT_NO_FATAL_FAILURE(startService({"--model", c.model}));
        ASSERT_NO_FATAL_FAILURE(makeInstance());
        ASSERT_NO_FATAL_FAILURE(runningSession());
        XrFrameState state{XR_TYPE_FRAME_STATE};
        // Read before the wait, so the bound below counts from the request. That bound multiplies
        // before it divides: 13,333,000 * 3 / 2 is 19,999,500, whereas 3 / 2 alone would be 1 in
        // integers.
        const XrTime asked = monotonicNow();
        ASSERT_EQ(waitFrame(&state), XR_SUCCESS);
        EXPECT_NEAR(double(state.predictedDisplayPeriod), c.refreshSeconds * 1e9, 1000.0);
        // The frame starts no earlier than it was asked for and lights up on
        // the panel a whole period later at least: the middle of its
        // scan-out is one and a half periods after that or later.
        EXPECT_GE(state.predictedDisplayTime, asked + state.predictedDisplayPeriod * 3 / 2);
        // The instance goes before its service, and the next case makes a new one against the next
        // service.
        dropInstance();
        stopService();
    }
}

// Plays short scripts of frame calls, each in a session of its own, and checks the result of every
// step. The new session keeps the call order left by one case out of the next.
TEST_F(OpenXRFrameTest, FrameCallsOutOfOrderFail)
{
    enum Call { Wait, Begin, End };
    struct Step {
        Call call;
        XrResult expected;
    };
    struct Case {
        const char* what;
        // When false, the session is created but never begun.
        bool running;
        std::vector<Step> steps;
    };
    // In the case of the frame given up, the second begin drops the first frame and returns
    // XR_FRAME_DISCARDED, which is a success code. The new frame is then begun, so a single end
    // completes the script.
    const Case cases[] = {
        {"begin without a wait", true, {{Begin, XR_ERROR_CALL_ORDER_INVALID}}},
        {"end without a begin", true, {{End, XR_ERROR_CALL_ORDER_INVALID}}},
        {"end after a wait alone", true, {{Wait, XR_SUCCESS}, {End, XR_ERROR_CALL_ORDER_INVALID}}},
        {"begin twice for one wait", true,
         {{Wait, XR_SUCCESS}, {Begin, XR_SUCCESS}, {Begin, XR_ERROR_CALL_ORDER_INVALID}}},
        {"a begun frame given up for the next", true,
         {{Wait, XR_SUCCESS}, {Begin, XR_SUCCESS}, {Wait, XR_SUCCESS}, {Begin, XR_FRAME_DISCARDED}, {End, XR_SUCCESS}}},
        {"end twice", true,
         {{Wait, XR_SUCCESS}, {Begin, XR_SUCCESS}, {End, XR_SUCCESS}, {End, XR_ERROR_CALL_ORDER_INVALID}}},
        {"a full frame, then the next", true,
         {{Wait, XR_SUCCESS}, {Begin, XR_SUCCESS}, {End, XR_SUCCESS}, {Wait, XR_SUCCESS}, {Begin, XR_SUCCESS}}},
        {"wait before the session begins", false, {{Wait, XR_ERROR_SESSION_NOT_RUNNING}}},
        {"begin before the session begins", false, {{Begin, XR_ERROR_SESSION_NOT_RUNNING}}},
        {"end before the session begins", false, {{End, XR_ERROR_SESSION_NOT_RUNNING}}},
    };
    ASSERT_NO_FATAL_FAILURE(makeInstance());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(createSession(), XR_SUCCESS);
        if (c.running)
            ASSERT_EQ(beginSession(), XR_SUCCESS);
        for (const Step& step : c.steps) {
            const XrResult result = step.call == Wait ? waitFrame() : step.call == Begin ? beginFrame() : endFrame();
            // The loop takes steps by reference, so the pointer difference is the step's index,
            // counted from zero.
            EXPECT_EQ(result, step.expected) << "step " << (&step - c.steps.data());
        }
        states();
        // Some scripts stop with a frame waited for or begun, so the session must also be
        // destroyable in the middle of a frame.
        ASSERT_EQ(xrDestroySession(session), XR_SUCCESS);
    }
}

// Two threads share one session: the second wait starts while the first frame is not begun, and
// may return only once it is. The full order is wait, blocked wait, begin, end, begin, end.
TEST_F(OpenXRFrameTest, AWaitBlocksUntilThePreviousFrameIsBegun)
{
    ASSERT_NO_FATAL_FAILURE(makeInstance());
    ASSERT_NO_FATAL_FAILURE(runningSession());
    XrFrameState first{XR_TYPE_FRAME_STATE};
    ASSERT_EQ(waitFrame(&first), XR_SUCCESS);

    // These two are atomic because one thread reads them while the other may be running. The plain
    // variables below are read only after the join.
    std::atomic<bool> returned{false};
    std::atomic<bool> begun{false};
    XrFrameState second{XR_TYPE_FRAME_STATE};
    // Starts as a failure, so that only a result from the call itself can pass.
    XrResult secondResult = XR_ERROR_RUNTIME_FAILURE;
    bool returnedAfterBegin = false;
    std::thread waiter([&] {
        secondResult = xrWaitFrame(session, nullptr, &second);
        returnedAfterBegin = begun.load();
        returned = true;
    });
    // Several periods: a wait that does not block would be back by then.
    std::this_thread::sleep_for(std::chrono::nanoseconds(5 * first.predictedDisplayPeriod));
    EXPECT_FALSE(returned.load());
    // Set before the begin. Set after it, the waiter could return in between, still read false and
    // fail the test wrongly.
    begun = true;
    EXPECT_EQ(beginFrame(), XR_SUCCESS);
    waiter.join();
    EXPECT_EQ(secondResult, XR_SUCCESS);
    EXPECT_TRUE(returnedAfterBegin);
    EXPECT_GT(second.predictedDisplayTime, first.predictedDisplayTime);
    // The frames' ends come in any order with the next wait.
    EXPECT_EQ(endFrame(first.predictedDisplayTime), XR_SUCCESS);
    EXPECT_EQ(beginFrame(), XR_SUCCESS);
    EXPECT_EQ(endFrame(second.predictedDisplayTime), XR_SUCCESS);
}

// Here the main thread ends the session under the blocked wait, which must return the same error
// as a wait in a session that was never begun.
TEST_F(OpenXRFrameTest, EndingTheSessionReleasesABlockedWait)
{
    ASSERT_NO_FATAL_FAILURE(makeInstance());
    ASSERT_NO_FATAL_FAILURE(runningSession());
    const XrResult blocked = blockedWaitReleasedBy([&] {
        EXPECT_EQ(xrRequestExitSession(session), XR_SUCCESS);
        EXPECT_EQ(xrEndSession(session), XR_SUCCESS);
    });
    EXPECT_EQ(blocked, XR_ERROR_SESSION_NOT_RUNNING);
}

TEST_F(OpenXRFrameTest, ABlockedWaitNoticesALostService)
{
    ASSERT_NO_FATAL_FAILURE(makeInstance());
    ASSERT_NO_FATAL_FAILURE(runningSession());
    // No other call is made with the session: the wait finds the loss itself.
    EXPECT_EQ(blockedWaitReleasedBy([&] { stopService(); }), XR_ERROR_SESSION_LOST);
    // The whole list is compared, so the loss must be the only state change reported since the
    // session was brought up.
    EXPECT_EQ(states(), States{XR_SESSION_STATE_LOSS_PENDING});
}

// Tries many end infos on one begun frame. Several layers have more than one thing wrong, so the
// expected results also fix the order of the checks: view count, layer flags and eye before the
// space, and the pose before the swapchain.
TEST_F(OpenXRFrameTest, EndFrameChecksWhatItIsGiven)
{
    ASSERT_NO_FATAL_FAILURE(makeInstance());
    ASSERT_NO_FATAL_FAILURE(runningSession());
    XrFrameState state{XR_TYPE_FRAME_STATE};
    ASSERT_EQ(waitFrame(&state), XR_SUCCESS);
    ASSERT_EQ(beginFrame(), XR_SUCCESS);

    XrCompositionLayerProjectionView views[2] = {{XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW},
                                                 {XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW}};
    // The identity rotation; a zeroed quaternion would not be a valid one.
    views[0].pose.orientation.w = views[1].pose.orientation.w = 1.0f;
    XrCompositionLayerProjection oneView{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
    oneView.viewCount = 1;
    oneView.views = views;
    XrCompositionLayerProjection noSpace{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
    noSpace.viewCount = 2;
    noSpace.views = views;
    // Still without a space, yet a validation failure is expected, so the flags must be checked
    // first.
    XrCompositionLayerProjection unknownFlag = noSpace;
    unknownFlag.layerFlags = 0x100;
    XrCompositionLayerQuad badEye{XR_TYPE_COMPOSITION_LAYER_QUAD};
    // Outside the defined values, which are 0 to 2.
    badEye.eyeVisibility = XrEyeVisibility(7);
    XrCompositionLayerQuad quadNoSpace{XR_TYPE_COMPOSITION_LAYER_QUAD};
    quadNoSpace.eyeVisibility = XR_EYE_VISIBILITY_BOTH;
    // In a space of the session, but with no swapchain (a headless session
    // has none).
    XrReferenceSpaceCreateInfo spaceInfo{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
    spaceInfo.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
    spaceInfo.poseInReferenceSpace.orientation.w = 1.0f;
    XrSpace local = XR_NULL_HANDLE;
    ASSERT_EQ(xrCreateReferenceSpace(session, &spaceInfo, &local), XR_SUCCESS);
    XrCompositionLayerProjection noSwapchain = noSpace;
    noSwapchain.space = local;
    XrCompositionLayerProjectionView tiltedViews[2] = {views[0], views[1]};
    // Its length is the square root of 0.5, about 0.71, where a rotation needs 1. The other view
    // stays valid, so one bad pose must be enough.
    tiltedViews[0].pose.orientation = {0.5f, 0.0f, 0.0f, 0.5f};
    tiltedViews[1].pose.orientation.w = 1.0f;
    XrCompositionLayerProjection tilted = noSwapchain;
    tilted.views = tiltedViews;
    XrCompositionLayerQuad quadNoSwapchain = quadNoSpace;
    quadNoSwapchain.space = local;
    quadNoSwapchain.pose.orientation.w = 1.0f;
    // A layer type the runtime does not compose.
    XrCompositionLayerBaseHeader cube{XR_TYPE_COMPOSITION_LAYER_CUBE_KHR};
    const XrCompositionLayerBaseHeader* nullLayer[] = {nullptr};
    // All seventeen entries are null, but the expected error is the layer limit, so the count must
    // be checked before the entries.
    const XrCompositionLayerBaseHeader* manyLayers[17] = {};

    // Stores the address of its argument, not a copy, so the layer passed in must outlive the
    // cases.
    auto layers = [](const auto& layer) {
        return std::vector<const XrCompositionLayerBaseHeader*>{
            reinterpret_cast<const XrCompositionLayerBaseHeader*>(&layer)};
    };
    struct Case {
        const char* what;
        XrStructureType type;
        XrTime displayTime;
        XrEnvironmentBlendMode blend;
        std::vector<const XrCompositionLayerBaseHeader*> layers;
        XrResult expected;
    };
    const XrTime t = state.predictedDisplayTime;
    constexpr XrEnvironmentBlendMode Opaque = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    // The order matters at the end: the successful case ends the frame, so it has to stay last.
    const Case cases[] = {
        {"the wrong structure", XR_TYPE_FRAME_STATE, t, Opaque, {}, XR_ERROR_VALIDATION_FAILURE},
        {"no display time", XR_TYPE_FRAME_END_INFO, 0, Opaque, {}, XR_ERROR_TIME_INVALID},
        {"a negative display time", XR_TYPE_FRAME_END_INFO, -5, Opaque, {}, XR_ERROR_TIME_INVALID},
        {"additive blending", XR_TYPE_FRAME_END_INFO, t, XR_ENVIRONMENT_BLEND_MODE_ADDITIVE, {},
         XR_ERROR_ENVIRONMENT_BLEND_MODE_UNSUPPORTED},
        {"alpha blending", XR_TYPE_FRAME_END_INFO, t, XR_ENVIRONMENT_BLEND_MODE_ALPHA_BLEND, {},
         XR_ERROR_ENVIRONMENT_BLEND_MODE_UNSUPPORTED},
        {"more layers than the system takes", XR_TYPE_FRAME_END_INFO, t, Opaque,
         {std::begin(manyLayers), std::end(manyLayers)}, XR_ERROR_LAYER_LIMIT_EXCEEDED},
        {"a null layer", XR_TYPE_FRAME_END_INFO, t, Opaque, {std::begin(nullLayer), std::end(nullLayer)},
         XR_ERROR_LAYER_INVALID},
        {"an unknown layer type", XR_TYPE_FRAME_END_INFO, t, Opaque, layers(cube), XR_ERROR_LAYER_INVALID},
        {"a projection of one view", XR_TYPE_FRAME_END_INFO, t, Opaque, layers(oneView),
         XR_ERROR_VALIDATION_FAILURE},
        {"an unknown layer flag", XR_TYPE_FRAME_END_INFO, t, Opaque, layers(unknownFlag),
         XR_ERROR_VALIDATION_FAILURE},
        {"a projection without a space", XR_TYPE_FRAME_END_INFO, t, Opaque, layers(noSpace), XR_ERROR_HANDLE_INVALID},
        {"a quad for no eye", XR_TYPE_FRAME_END_INFO, t, Opaque, layers(badEye), XR_ERROR_VALIDATION_FAILURE},
        {"a quad without a space", XR_TYPE_FRAME_END_INFO, t, Opaque, layers(quadNoSpace), XR_ERROR_HANDLE_INVALID},
        {"a view pose that is no rotation", XR_TYPE_FRAME_END_INFO, t, Opaque, layers(tilted), XR_ERROR_POSE_INVALID},
        {"a projection without a swapchain", XR_TYPE_FRAME_END_INFO, t, Opaque, layers(noSwapchain),
         XR_ERROR_HANDLE_INVALID},
        {"a quad without a swapchain", XR_TYPE_FRAME_END_INFO, t, Opaque, layers(quadNoSwapchain),
         XR_ERROR_HANDLE_INVALID},
        // A failed end leaves the frame begun: it can still be ended.
        {"no layers", XR_TYPE_FRAME_END_INFO, t, Opaque, {}, XR_SUCCESS},
    };
    for (const Case& c : cases) {
        XrFrameEndInfo info{c.type};
        info.displayTime = c.displayTime;
        info.environmentBlendMode = c.blend;
        info.layerCount = uint32_t(c.layers.size());
        // For a case without layers the count is zero, and the pointer may be null.
        info.layers = c.layers.data();
        EXPECT_EQ(xrEndFrame(session, &info), c.expected) << c.what;
    }
}

} // namespace
} // namespace LVR::Test
