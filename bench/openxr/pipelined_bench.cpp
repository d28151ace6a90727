// A pipelined OpenGL application through Khronos' loader and our runtime,
// on a private Xvfb with a tracking-service of its own: one thread waits for
// frames, another begins, renders lightly (clears each eye's swapchain
// image) and ends them with a projection layer, and a third polls events
// and locates the views all the while.
//
// - Frame overhead: the average time per frame (between the waiting
//   thread's returns) over the average predicted display period, less 1;
//   goal at most 0.10 (a pipelined application keeps the pace xrWaitFrame
//   announces).
// - The slowest call of the third thread (xrPollEvent or xrLocateViews);
//   goal under 2 ms (no call waits for a composition). Beside it, the
//   baseline: how late the same thread wakes from a short sleep, which is
//   what the machine's scheduler alone costs it.
// - Pose to display: from the moment the rendering thread locates its views
//   to the frame's predicted display time, in panel periods.
// - A hitch's extra time: the same application, but one frame in 200 takes
//   400 ms longer to render. Over the HitchWindow frames after the hitch,
//   the sum of how much longer each wait of the waiting thread took (from
//   the previous frame's return to this one's) than the step between the
//   two frames' predicted display times, the pace the runtime itself
//   announces, in panel periods; goal at most 1 period (the pace is back at
//   once: no later xrWaitFrame blocks to make up for the hitch). The hitch's
//   own frame costs nothing here (its display times move with its waits).
//   The baseline is the same sum over the same frames of the runs without a
//   hitch: what the machine's scheduling alone costs.
//
// Each repetition runs a fixed number of frames, the two benchmarks'
// repetitions interleaved; the figures printed at the end are the medians
// over the repetitions.
// First: it asks for the OpenGL prototypes before anything includes GL/gl.h.
#include "openxr/gl_test_app.h"

#include "bench_display.h"
#include "bench_session.h"

#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_OPENGL
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using LVR::Bench::median;

constexpr int Repetitions = 5;
constexpr int FramesPerRepetition = 120;
// The first frames settle the pacing; the rest are measured.
constexpr int SettlingFrames = FramesPerRepetition / 6;
// The frame that hitches, and how much longer it takes.
constexpr int HitchFrame = 40;
constexpr XrDuration Hitch = 400'000'000;
constexpr int HitchRunFrames = 200;
// The frames after the hitch its extra time is summed over: more than the
// 16 frames a runtime might remember it for.
constexpr int HitchWindow = 40;
static_assert(HitchFrame + HitchWindow < FramesPerRepetition && SettlingFrames < HitchFrame);

XrInstance instance = XR_NULL_HANDLE;
XrSession session = XR_NULL_HANDLE;
XrSpace local = XR_NULL_HANDLE;
XrSwapchain eyeChain[2] = {};
XrExtent2Di eyeSize[2] = {};
LVR::Test::ImageShape eyeShape[2];
std::vector<XrSwapchainImageOpenGLKHR> eyeImages[2];
LVR::Test::GlTestApp* app = nullptr;
XrDuration panelPeriod = 0;

XrTime now()
{
    return LVR::Bench::monotonicNow();
}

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

XrViewLocateInfo locateInfo(XrTime time)
{
    XrViewLocateInfo info{XR_TYPE_VIEW_LOCATE_INFO};
    info.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    info.displayTime = time;
    info.space = local;
    return info;
}

// Acquires, waits for, clears and releases the eye's next image.
bool renderEye(int eye, float shade)
{
    uint32_t index = 0;
    XrSwapchainImageWaitInfo wait{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
    wait.timeout = XR_INFINITE_DURATION;
    if (xrAcquireSwapchainImage(eyeChain[eye], nullptr, &index) != XR_SUCCESS ||
        xrWaitSwapchainImage(eyeChain[eye], &wait) != XR_SUCCESS)
        return false;
    app->fill(eyeImages[eye][index].image, eyeShape[eye], 0, shade, 0.3f, 0.5f);
    return xrReleaseSwapchainImage(eyeChain[eye], nullptr) == XR_SUCCESS;
}

// Begins, renders and ends the waited frame, sleeping `stall` after
// locating its views; the time its views were located at.
bool renderFrame(const XrFrameState& state, int frame, XrTime* posed, XrDuration stall = 0)
{
    if (XR_FAILED(xrBeginFrame(session, nullptr)))
        return false;
    const XrViewLocateInfo info = locateInfo(state.predictedDisplayTime);
    XrViewState viewState{XR_TYPE_VIEW_STATE};
    XrView views[2] = {{XR_TYPE_VIEW}, {XR_TYPE_VIEW}};
    uint32_t count = 0;
    *posed = now();
    if (xrLocateViews(session, &info, &viewState, 2, &count, views) != XR_SUCCESS)
        return false;
    std::this_thread::sleep_for(std::chrono::nanoseconds(stall));
    for (int eye = 0; eye < 2; ++eye)
        if (!renderEye(eye, float(frame % 10) * 0.1f))
            return false;
    return LVR::Bench::endProjectionFrame(session, local, state.predictedDisplayTime, views, eyeChain, eyeSize) ==
           XR_SUCCESS;
}

// What one run of the three threads saw.
struct PipelinedRun {
    std::vector<XrTime> wakes, displayTimes;
    std::vector<double> periods, poseToDisplay;
    XrDuration slowestThirdCall = 0, slowestWake = 0;
    bool failed = false;
};

// Runs `frames` frames on the three threads; frame `hitchFrame` (-1: none)
// takes Hitch longer to render.
PipelinedRun runPipelined(int frames, int hitchFrame)
{
    PipelinedRun run;
    FrameQueue queue;
    std::atomic<bool> failed{false}, done{false};
    glXMakeCurrent(app->display(), None, nullptr);
    std::thread waiter([&] {
        for (int i = 0; i < frames; ++i) {
            XrFrameState frame{XR_TYPE_FRAME_STATE};
            if (xrWaitFrame(session, nullptr, &frame) != XR_SUCCESS)
                failed = true;
            run.wakes.push_back(now());
            run.displayTimes.push_back(frame.predictedDisplayTime);
            run.periods.push_back(double(frame.predictedDisplayPeriod));
            queue.push(frame);
        }
    });
    std::thread renderer([&] {
        glXMakeCurrent(app->display(), app->window(), app->glContext());
        for (int i = 0; i < frames; ++i) {
            const XrFrameState frame = queue.pop();
            XrTime posed = 0;
            if (!failed && !renderFrame(frame, i, &posed, i == hitchFrame ? Hitch : 0))
                failed = true;
            run.poseToDisplay.push_back(double(frame.predictedDisplayTime - posed) / double(panelPeriod));
        }
        glXMakeCurrent(app->display(), None, nullptr);
    });
    std::thread poller([&] {
        while (!done) {
            XrEventDataBuffer event{XR_TYPE_EVENT_DATA_BUFFER};
            const XrTime start = now();
            xrPollEvent(instance, &event);
            const XrViewLocateInfo info = locateInfo(start);
            XrViewState viewState{XR_TYPE_VIEW_STATE};
            XrView views[2] = {{XR_TYPE_VIEW}, {XR_TYPE_VIEW}};
            uint32_t count = 0;
            const XrTime located = now();
            if (xrLocateViews(session, &info, &viewState, 2, &count, views) != XR_SUCCESS)
                failed = true;
            const XrTime end = now();
            run.slowestThirdCall = std::max({run.slowestThirdCall, located - start, end - located});
            // The baseline: how late the same thread wakes from a short
            // sleep (the machine's scheduling, no runtime call).
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            run.slowestWake = std::max(run.slowestWake, now() - end - 500000);
        }
    });
    waiter.join();
    renderer.join();
    done = true;
    poller.join();
    glXMakeCurrent(app->display(), app->window(), app->glContext());
    run.failed = failed;
    return run;
}

// The sum, over the HitchWindow frames after `hitchFrame`, of how much
// longer each frame's wait took than the step of its predicted display
// time, in panel periods.
double extraPeriodsAfter(const PipelinedRun& run, int hitchFrame)
{
    XrDuration extra = 0;
    for (int i = hitchFrame + 1; i <= hitchFrame + HitchWindow; ++i)
        extra += std::max<XrDuration>(0, (run.wakes[i] - run.wakes[i - 1]) -
                                             (run.displayTimes[i] - run.displayTimes[i - 1]));
    return double(extra) / double(panelPeriod);
}

void BM_PipelinedFrames(benchmark::State& state)
{
    for (auto _ : state) {
        const PipelinedRun run = runPipelined(FramesPerRepetition, -1);
        if (run.failed) {
            state.SkipWithError("a frame call failed");
            return;
        }
        const std::vector<XrTime>& wakes = run.wakes;
        const size_t first = SettlingFrames;
        const double perFrame = double(wakes.back() - wakes[first]) / double(wakes.size() - 1 - first);
        double periodSum = 0.0;
        for (size_t i = first + 1; i < run.periods.size(); ++i)
            periodSum += run.periods[i];
        const double predicted = periodSum / double(run.periods.size() - 1 - first);
        state.counters["frame_overhead"] = perFrame / predicted - 1.0;
        state.counters["predicted_period_panel_periods"] = predicted / double(panelPeriod);
        state.counters["slowest_third_thread_call_ms"] = double(run.slowestThirdCall) * 1e-6;
        state.counters["slowest_third_thread_wake_ms"] = double(run.slowestWake) * 1e-6;
        state.counters["pose_to_display_periods"] =
            median(std::vector<double>(run.poseToDisplay.begin() + long(first), run.poseToDisplay.end()));
        // The hitch's baseline: the same frames, none of them slow.
        state.counters["no_hitch_extra_periods"] = extraPeriodsAfter(run, HitchFrame);
    }
}

// One frame in HitchRunFrames takes Hitch longer; goal: hitch_extra_periods
// at most 1 (the frames after it keep the steady pace).
void BM_PipelinedHitch(benchmark::State& state)
{
    for (auto _ : state) {
        const PipelinedRun run = runPipelined(HitchRunFrames, HitchFrame);
        if (run.failed) {
            state.SkipWithError("a frame call failed");
            return;
        }
        state.counters["hitch_extra_periods"] = extraPeriodsAfter(run, HitchFrame);
    }
}

BENCHMARK(BM_PipelinedFrames)->Iterations(1)->Repetitions(Repetitions)->UseRealTime();
BENCHMARK(BM_PipelinedHitch)->Iterations(1)->Repetitions(Repetitions)->UseRealTime();

// A running OpenGL session with a LOCAL space and a swapchain per eye.
const char* startSession()
{
    XrSystemId system = XR_NULL_SYSTEM_ID;
    if (const char* failure = LVR::Bench::makeInstance("bench_openxr_pipelined", {"XR_KHR_opengl_enable"}, &instance,
                                                       &system))
        return failure;
    PFN_xrGetOpenGLGraphicsRequirementsKHR requirements = nullptr;
    xrGetInstanceProcAddr(instance, "xrGetOpenGLGraphicsRequirementsKHR",
                          reinterpret_cast<PFN_xrVoidFunction*>(&requirements));
    XrGraphicsRequirementsOpenGLKHR needed{XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR};
    if (!requirements || requirements(instance, system, &needed) != XR_SUCCESS)
        return "no OpenGL requirements";
    XrGraphicsBindingOpenGLXlibKHR binding{XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR};
    binding.xDisplay = app->display();
    binding.glxFBConfig = app->config();
    binding.glxDrawable = app->window();
    binding.glxContext = app->glContext();
    if (const char* failure = LVR::Bench::beginSession(instance, system, &binding, &session, &local))
        return failure;
    if (const char* failure = LVR::Bench::recommendedEyeSizes(instance, system, eyeSize))
        return failure;
    for (int eye = 0; eye < 2; ++eye) {
        eyeShape[eye] = {GL_TEXTURE_2D, GL_SRGB8_ALPHA8, eyeSize[eye].width, eyeSize[eye].height, 1, 1};
        if (const char* failure = LVR::Bench::makeEyeSwapchain(session, GL_SRGB8_ALPHA8, eyeSize[eye],
                                                               XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT, &eyeChain[eye]))
            return failure;
        uint32_t images = 0;
        xrEnumerateSwapchainImages(eyeChain[eye], 0, &images, nullptr);
        eyeImages[eye].assign(images, {XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR});
        if (xrEnumerateSwapchainImages(eyeChain[eye], images, &images,
                                       reinterpret_cast<XrSwapchainImageBaseHeader*>(eyeImages[eye].data())) !=
            XR_SUCCESS)
            return "no swapchain images";
    }
    // The panel's period: the first frame's, paced while the compositor
    // has nothing to draw yet (it keeps the panel's rate then).
    XrFrameState frame{XR_TYPE_FRAME_STATE};
    if (xrWaitFrame(session, nullptr, &frame) != XR_SUCCESS)
        return "the first frame failed";
    panelPeriod = frame.predictedDisplayPeriod;
    XrTime posed = 0;
    if (!renderFrame(frame, 0, &posed))
        return "the first frame failed";
    return panelPeriod > 0 ? nullptr : "no display period";
}

class CounterReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> values;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                for (const auto& [counter, value] : run.counters)
                    values[counter].push_back(value.value);
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char** argv)
{
    // The repetitions of the two benchmarks take turns.
    if (!LVR::Bench::initializeInterleaved(argc, argv))
        return 1;
    LVR::Bench::ServiceOnXvfb world("lvr-bench-pipelined-", {});
    if (const char* failure = world.failure()) {
        std::fprintf(stderr, "%s\n", failure);
        return 1;
    }
    // The build's runtime, unless XR_RUNTIME_JSON names another to compare.
    setenv("XR_RUNTIME_JSON", LVR_OPENXR_MANIFEST, 0);
    LVR::Test::GlTestApp application(world.display());
    app = &application;
    int code = 1;
    if (const char* failure = startSession()) {
        std::fprintf(stderr, "no OpenGL session: %s\n", failure);
    } else {
        CounterReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        std::printf("\nMedians of %d repetitions of %d frames (%d with the hitch; panel period %.3f ms):\n",
                    Repetitions, FramesPerRepetition, HitchRunFrames, double(panelPeriod) * 1e-6);
        std::printf("frame overhead          %7.3f (time per frame / predicted period - 1); goal at most 0.10\n",
                    median(reporter.values["frame_overhead"]));
        std::printf("predicted period        %7.2f panel periods\n",
                    median(reporter.values["predicted_period_panel_periods"]));
        std::printf("slowest third-thread call %5.2f ms; goal under 2 ms (its slowest wake-up from a 0.5 ms "
                    "sleep: %.2f ms late)\n",
                    median(reporter.values["slowest_third_thread_call_ms"]),
                    median(reporter.values["slowest_third_thread_wake_ms"]));
        std::printf("pose to display         %7.2f panel periods\n", median(reporter.values["pose_to_display_periods"]));
        std::printf("a 400 ms hitch's extra time %5.2f panel periods over the %d frames after it; goal at most 1 "
                    "(the same frames without a hitch: %.2f)\n",
                    median(reporter.values["hitch_extra_periods"]), HitchWindow,
                    median(reporter.values["no_hitch_extra_periods"]));
        code = 0;
    }
    if (instance != XR_NULL_HANDLE)
        xrDestroyInstance(instance);
    app = nullptr;
    benchmark::Shutdown();
    return code;
}
