// A third thread's calls while other threads end things, in a running OpenGL
// session through Khronos' loader and our runtime (private Xvfb, a
// tracking-service of its own). A frame thread waits, begins, renders and
// ends frames with a projection layer and a quad layer; a third thread
// polls events, locates the views and locates the view space in a loop.
// With the compositor thread held inside a refresh that draws the quad
// (the runtime's test hook, LVR_OPENXR_TEST_HOLD_DRAW) for HoldTime:
//
// - Ending: one thread destroys the quad's swapchain (it waits for that
//   refresh), then the main thread ends the session (xrRequestExitSession,
//   STOPPING, the frame thread stops, xrEndSession, which waits for the
//   compositor thread's refresh in progress). The slowest call of the third
//   thread meanwhile; goal under 2 ms (no other call waits while the
//   runtime waits for the compositor).
// - The baseline: the same, but nothing ends while the third thread's calls
//   are timed (for HoldTime and three times as long after it); the session
//   ends afterwards.
//
// Each repetition makes a session of its own; the two benchmarks'
// repetitions are interleaved, and the figures printed at the end are the
// medians over the repetitions.
// First: it asks for the OpenGL prototypes before anything includes GL/gl.h.
#include "openxr/gl_test_app.h"

#include "bench_display.h"
#include "bench_session.h"

#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_OPENGL
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

using LVR::Bench::median;

constexpr int Repetitions = 5;
// Frames with the quad before the compositor is held.
constexpr int WarmFrames = 10;
// How long the compositor thread stays inside its refresh.
constexpr auto HoldTime = std::chrono::milliseconds(100);
constexpr XrExtent2Di QuadSize = {256, 256};

XrInstance instance = XR_NULL_HANDLE;
XrSystemId systemId = XR_NULL_SYSTEM_ID;
LVR::Test::GlTestApp* app = nullptr;
std::string holdFile;

XrTime now()
{
    return LVR::Bench::monotonicNow();
}

bool fileExists(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0;
}

// A running session with its spaces and swapchains (two eyes, one quad).
struct RunningSession {
    XrSession session = XR_NULL_HANDLE;
    XrSpace local = XR_NULL_HANDLE, view = XR_NULL_HANDLE;
    XrSwapchain eyes[2] = {}, quad = XR_NULL_HANDLE;
    XrExtent2Di eyeSize[2] = {};
    std::vector<XrSwapchainImageOpenGLKHR> images[3];
};

// An instance with OpenGL, its system, and the OpenGL requirements asked
// for (OpenXR requires that before a session is made).
const char* makeInstance()
{
    if (const char* failure = LVR::Bench::makeInstance("bench_openxr_ending", {"XR_KHR_opengl_enable"}, &instance,
                                                       &systemId))
        return failure;
    PFN_xrGetOpenGLGraphicsRequirementsKHR requirements = nullptr;
    xrGetInstanceProcAddr(instance, "xrGetOpenGLGraphicsRequirementsKHR",
                          reinterpret_cast<PFN_xrVoidFunction*>(&requirements));
    XrGraphicsRequirementsOpenGLKHR needed{XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR};
    if (!requirements || requirements(instance, systemId, &needed) != XR_SUCCESS)
        return "no OpenGL requirements";
    return nullptr;
}

const char* startSession(RunningSession& s)
{
    XrGraphicsBindingOpenGLXlibKHR binding{XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR};
    binding.xDisplay = app->display();
    binding.glxFBConfig = app->config();
    binding.glxDrawable = app->window();
    binding.glxContext = app->glContext();
    if (const char* failure = LVR::Bench::beginSession(instance, systemId, &binding, &s.session, &s.local))
        return failure;
    XrReferenceSpaceCreateInfo viewInfo{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
    viewInfo.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_VIEW;
    viewInfo.poseInReferenceSpace.orientation.w = 1.0f;
    if (xrCreateReferenceSpace(s.session, &viewInfo, &s.view) != XR_SUCCESS)
        return "no VIEW space";
    if (const char* failure = LVR::Bench::recommendedEyeSizes(instance, systemId, s.eyeSize))
        return failure;
    const XrSwapchainUsageFlags usage = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT;
    for (int eye = 0; eye < 2; ++eye)
        if (const char* failure = LVR::Bench::makeEyeSwapchain(s.session, GL_SRGB8_ALPHA8, s.eyeSize[eye], usage,
                                                               &s.eyes[eye]))
            return failure;
    if (const char* failure = LVR::Bench::makeEyeSwapchain(s.session, GL_SRGB8_ALPHA8, QuadSize, usage, &s.quad))
        return failure;
    const XrSwapchain chains[3] = {s.eyes[0], s.eyes[1], s.quad};
    for (int i = 0; i < 3; ++i) {
        uint32_t count = 0;
        xrEnumerateSwapchainImages(chains[i], 0, &count, nullptr);
        s.images[i].assign(count, {XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR});
        if (xrEnumerateSwapchainImages(chains[i], count, &count,
                                       reinterpret_cast<XrSwapchainImageBaseHeader*>(s.images[i].data())) !=
            XR_SUCCESS)
            return "no swapchain images";
    }
    return nullptr;
}

// Acquires, waits for, clears and releases the swapchain's next image.
bool renderImage(XrSwapchain chain, const std::vector<XrSwapchainImageOpenGLKHR>& images, XrExtent2Di size)
{
    uint32_t index = 0;
    XrSwapchainImageWaitInfo wait{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
    wait.timeout = XR_INFINITE_DURATION;
    if (xrAcquireSwapchainImage(chain, nullptr, &index) != XR_SUCCESS ||
        xrWaitSwapchainImage(chain, &wait) != XR_SUCCESS)
        return false;
    app->fill(images[index].image, {GL_TEXTURE_2D, GL_SRGB8_ALPHA8, size.width, size.height, 1, 1}, 0, 0.2f, 0.3f,
              0.5f);
    return xrReleaseSwapchainImage(chain, nullptr) == XR_SUCCESS;
}

// Waits, begins, renders and ends one frame: the projection layer, and the
// quad layer in front of it when `withQuad`.
bool frame(RunningSession& s, bool withQuad)
{
    XrFrameState state{XR_TYPE_FRAME_STATE};
    if (xrWaitFrame(s.session, nullptr, &state) != XR_SUCCESS || XR_FAILED(xrBeginFrame(s.session, nullptr)))
        return false;
    XrViewLocateInfo info{XR_TYPE_VIEW_LOCATE_INFO};
    info.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    info.displayTime = state.predictedDisplayTime;
    info.space = s.local;
    XrViewState viewState{XR_TYPE_VIEW_STATE};
    XrView views[2] = {{XR_TYPE_VIEW}, {XR_TYPE_VIEW}};
    uint32_t count = 0;
    if (xrLocateViews(s.session, &info, &viewState, 2, &count, views) != XR_SUCCESS)
        return false;
    XrCompositionLayerProjectionView projected[2] = {{XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW},
                                                     {XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW}};
    for (int eye = 0; eye < 2; ++eye) {
        if (!renderImage(s.eyes[eye], s.images[eye], s.eyeSize[eye]))
            return false;
        projected[eye].pose = views[eye].pose;
        projected[eye].fov = views[eye].fov;
        projected[eye].subImage.swapchain = s.eyes[eye];
        projected[eye].subImage.imageRect = {{0, 0}, s.eyeSize[eye]};
    }
    XrCompositionLayerProjection projection{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
    projection.space = s.local;
    projection.viewCount = 2;
    projection.views = projected;
    XrCompositionLayerQuad quad{XR_TYPE_COMPOSITION_LAYER_QUAD};
    quad.space = s.local;
    quad.eyeVisibility = XR_EYE_VISIBILITY_BOTH;
    quad.subImage.swapchain = s.quad;
    quad.subImage.imageRect = {{0, 0}, QuadSize};
    quad.pose.orientation.w = 1.0f;
    quad.pose.position.z = -1.0f;
    quad.size = {0.5f, 0.5f};
    if (withQuad && !renderImage(s.quad, s.images[2], QuadSize))
        return false;
    const XrCompositionLayerBaseHeader* layers[] = {reinterpret_cast<XrCompositionLayerBaseHeader*>(&projection),
                                                    reinterpret_cast<XrCompositionLayerBaseHeader*>(&quad)};
    XrFrameEndInfo end{XR_TYPE_FRAME_END_INFO};
    end.displayTime = state.predictedDisplayTime;
    end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    end.layerCount = withQuad ? 2 : 1;
    end.layers = layers;
    return xrEndFrame(s.session, &end) == XR_SUCCESS;
}

// Waits (up to a few seconds) until `done` holds; whether it did.
template <typename Done>
bool eventually(Done done)
{
    for (int i = 0; i < 2500 && !done(); ++i)
        usleep(2000);
    return done();
}

// One repetition: a session of its own, its frame thread and third thread;
// the compositor held for HoldTime inside a refresh that draws the quad.
// With `ending`, the quad's swapchain is destroyed and the session ended
// while the third thread's calls are timed.
void runRepetition(benchmark::State& state, bool ending)
{
    RunningSession s;
    if (const char* failure = startSession(s)) {
        state.SkipWithError(failure);
        return;
    }
    glXMakeCurrent(app->display(), None, nullptr);
    std::atomic<bool> failed{false}, quadWanted{true}, timing{false}, thirdDone{false};
    std::atomic<int> framesWithQuad{0}, framesWithoutQuad{0};
    std::atomic<XrSessionState> sessionState{XR_SESSION_STATE_FOCUSED};
    XrDuration slowest = 0;
    std::thread frames([&] {
        glXMakeCurrent(app->display(), app->window(), app->glContext());
        while (sessionState != XR_SESSION_STATE_STOPPING && !failed) {
            const bool withQuad = quadWanted;
            if (!frame(s, withQuad))
                failed = true;
            ++(withQuad ? framesWithQuad : framesWithoutQuad);
        }
        glXMakeCurrent(app->display(), None, nullptr);
    });
    std::thread third([&] {
        while (!thirdDone) {
            XrEventDataBuffer event{XR_TYPE_EVENT_DATA_BUFFER};
            const XrTime start = now();
            if (xrPollEvent(instance, &event) == XR_SUCCESS && event.type == XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED)
                sessionState = reinterpret_cast<const XrEventDataSessionStateChanged&>(event).state;
            const XrTime polled = now();
            XrViewLocateInfo info{XR_TYPE_VIEW_LOCATE_INFO};
            info.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
            info.displayTime = polled;
            info.space = s.local;
            XrViewState viewState{XR_TYPE_VIEW_STATE};
            XrView views[2] = {{XR_TYPE_VIEW}, {XR_TYPE_VIEW}};
            uint32_t count = 0;
            xrLocateViews(s.session, &info, &viewState, 2, &count, views);
            const XrTime located = now();
            XrSpaceLocation location{XR_TYPE_SPACE_LOCATION};
            xrLocateSpace(s.view, s.local, located, &location);
            const XrTime end = now();
            if (timing)
                slowest = std::max({slowest, polled - start, located - polled, end - located});
            usleep(500);
        }
    });

    // The compositor held inside a refresh that draws the quad; then the
    // frames go on without it.
    const bool warm = eventually([&] { return framesWithQuad >= WarmFrames || failed; });
    if (FILE* hold = std::fopen(holdFile.c_str(), "w"))
        std::fclose(hold);
    const bool held = eventually([&] { return fileExists(holdFile + ".held"); });
    quadWanted = false;
    eventually([&] { return framesWithoutQuad > 0 || failed; });

    timing = true;
    const XrTime timed = now();
    XrTime destroyed = 0;
    std::thread destroyer([&] {
        if (ending && xrDestroySwapchain(s.quad) != XR_SUCCESS)
            failed = true;
        destroyed = now();
    });
    std::this_thread::sleep_for(HoldTime);
    std::remove(holdFile.c_str());
    destroyer.join();
    auto endSession = [&] {
        if (xrRequestExitSession(s.session) != XR_SUCCESS ||
            !eventually([&] { return sessionState == XR_SESSION_STATE_STOPPING; }))
            failed = true;
        frames.join();
        const XrTime start = now();
        if (xrEndSession(s.session) != XR_SUCCESS)
            failed = true;
        return now() - start;
    };
    XrDuration endSessionTook = 0;
    if (ending)
        endSessionTook = endSession();
    else
        std::this_thread::sleep_for(3 * HoldTime);
    timing = false;
    if (!ending)
        endSession();
    thirdDone = true;
    third.join();

    glXMakeCurrent(app->display(), app->window(), app->glContext());
    xrDestroySession(s.session);
    if (!warm || !held || failed) {
        state.SkipWithError(!warm ? "no frames" : !held ? "the compositor was never held" : "a call failed");
        return;
    }
    state.counters["slowest_third_thread_call_ms"] = double(slowest) * 1e-6;
    if (ending) {
        state.counters["destroy_swapchain_ms"] = double(destroyed - timed) * 1e-6;
        state.counters["end_session_ms"] = double(endSessionTook) * 1e-6;
    }
}

void BM_ThirdThreadWhileEnding(benchmark::State& state)
{
    for (auto _ : state)
        runRepetition(state, true);
}

void BM_ThirdThreadNothingEnding(benchmark::State& state)
{
    for (auto _ : state)
        runRepetition(state, false);
}

BENCHMARK(BM_ThirdThreadWhileEnding)->Iterations(1)->Repetitions(Repetitions)->UseRealTime();
BENCHMARK(BM_ThirdThreadNothingEnding)->Iterations(1)->Repetitions(Repetitions)->UseRealTime();

// Every repetition's value of each counter, per benchmark function.
class CounterReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::map<std::string, std::vector<double>>> values;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0)
                for (const auto& [counter, value] : run.counters)
                    values[run.run_name.function_name][counter].push_back(value.value);
        ConsoleReporter::ReportRuns(runs);
    }
    double median(const char* function, const char* counter) { return LVR::Bench::median(values[function][counter]); }
};

} // namespace

int main(int argc, char** argv)
{
    // The repetitions of the two benchmarks take turns.
    if (!LVR::Bench::initializeInterleaved(argc, argv))
        return 1;
    LVR::Bench::ServiceOnXvfb world("lvr-bench-ending-", {});
    if (const char* failure = world.failure()) {
        std::fprintf(stderr, "%s\n", failure);
        return 1;
    }
    // The build's runtime, unless XR_RUNTIME_JSON names another to compare.
    setenv("XR_RUNTIME_JSON", LVR_OPENXR_MANIFEST, 0);
    holdFile = "/tmp/lvr-bench-ending-hold-" + std::to_string(getpid());
    setenv("LVR_OPENXR_TEST_HOLD_DRAW", holdFile.c_str(), 1);
    LVR::Test::GlTestApp application(world.display());
    app = &application;
    int code = 1;
    if (const char* failure = makeInstance()) {
        std::fprintf(stderr, "no instance: %s\n", failure);
    } else {
        CounterReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        const double ending = reporter.median("BM_ThirdThreadWhileEnding", "slowest_third_thread_call_ms");
        const double baseline = reporter.median("BM_ThirdThreadNothingEnding", "slowest_third_thread_call_ms");
        std::printf("\nMedians of %d repetitions (the compositor held %lld ms inside a refresh):\n", Repetitions,
                    static_cast<long long>(HoldTime.count()));
        std::printf("slowest third-thread call %6.2f ms while a swapchain is destroyed and the session ended = %.2f x "
                    "its %.2f ms with nothing ending; goal under 2 ms\n",
                    ending, baseline > 0.0 ? ending / baseline : 0.0, baseline);
        std::printf("xrDestroySwapchain %6.2f ms, xrEndSession %6.2f ms (the calls that wait for the compositor)\n",
                    reporter.median("BM_ThirdThreadWhileEnding", "destroy_swapchain_ms"),
                    reporter.median("BM_ThirdThreadWhileEnding", "end_session_ms"));
        code = 0;
    }
    std::remove(holdFile.c_str());
    if (instance != XR_NULL_HANDLE)
        xrDestroyInstance(instance);
    app = nullptr;
    benchmark::Shutdown();
    return code;
}
