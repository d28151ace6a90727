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
//
// Each repetition runs a fixed number of frames; the figures printed at the
// end are the medians over the repetitions.
// First: it asks for the OpenGL prototypes before anything includes GL/gl.h.
#include "openxr/gl_test_app.h"

#include "support/piped_process.h"
#include "support/temp_folder.h"
#include "support/x_server.h"

#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_OPENGL
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int Repetitions = 5;
constexpr int FramesPerRepetition = 120;

XrInstance instance = XR_NULL_HANDLE;
XrSession session = XR_NULL_HANDLE;
XrSpace local = XR_NULL_HANDLE;
XrSwapchain eyeChain[2] = {};
LVR::Test::ImageShape eyeShape[2];
std::vector<XrSwapchainImageOpenGLKHR> eyeImages[2];
LVR::Test::GlTestApp* app = nullptr;
XrDuration panelPeriod = 0;

XrTime now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return XrTime(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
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

// Begins, renders and ends the waited frame; the time its views were
// located at.
bool renderFrame(const XrFrameState& state, int frame, XrTime* posed)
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
    XrCompositionLayerProjectionView projected[2] = {{XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW},
                                                     {XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW}};
    for (int eye = 0; eye < 2; ++eye) {
        if (!renderEye(eye, float(frame % 10) * 0.1f))
            return false;
        projected[eye].pose = views[eye].pose;
        projected[eye].fov = views[eye].fov;
        projected[eye].subImage.swapchain = eyeChain[eye];
        projected[eye].subImage.imageRect = {{0, 0}, {eyeShape[eye].width, eyeShape[eye].height}};
    }
    XrCompositionLayerProjection layer{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
    layer.space = local;
    layer.viewCount = 2;
    layer.views = projected;
    const XrCompositionLayerBaseHeader* layers[] = {reinterpret_cast<const XrCompositionLayerBaseHeader*>(&layer)};
    XrFrameEndInfo end{XR_TYPE_FRAME_END_INFO};
    end.displayTime = state.predictedDisplayTime;
    end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    end.layerCount = 1;
    end.layers = layers;
    return xrEndFrame(session, &end) == XR_SUCCESS;
}

void BM_PipelinedFrames(benchmark::State& state)
{
    for (auto _ : state) {
        FrameQueue queue;
        std::vector<XrTime> wakes;
        std::vector<double> periods, poseToDisplay;
        std::atomic<bool> failed{false}, done{false};
        XrDuration slowestThirdCall = 0, slowestWake = 0;
        glXMakeCurrent(app->display(), None, nullptr);
        std::thread waiter([&] {
            for (int i = 0; i < FramesPerRepetition; ++i) {
                XrFrameState frame{XR_TYPE_FRAME_STATE};
                if (xrWaitFrame(session, nullptr, &frame) != XR_SUCCESS)
                    failed = true;
                wakes.push_back(now());
                periods.push_back(double(frame.predictedDisplayPeriod));
                queue.push(frame);
            }
        });
        std::thread renderer([&] {
            glXMakeCurrent(app->display(), app->window(), app->glContext());
            for (int i = 0; i < FramesPerRepetition; ++i) {
                const XrFrameState frame = queue.pop();
                XrTime posed = 0;
                if (!failed && !renderFrame(frame, i, &posed))
                    failed = true;
                poseToDisplay.push_back(double(frame.predictedDisplayTime - posed) / double(panelPeriod));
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
                slowestThirdCall = std::max({slowestThirdCall, located - start, end - located});
                // The baseline: how late the same thread wakes from a short
                // sleep (the machine's scheduling, no runtime call).
                std::this_thread::sleep_for(std::chrono::microseconds(500));
                slowestWake = std::max(slowestWake, now() - end - 500000);
            }
        });
        waiter.join();
        renderer.join();
        done = true;
        poller.join();
        glXMakeCurrent(app->display(), app->window(), app->glContext());
        if (failed) {
            state.SkipWithError("a frame call failed");
            return;
        }
        // The first frames settle the pacing; the rest are measured.
        const size_t first = FramesPerRepetition / 6;
        const double perFrame = double(wakes.back() - wakes[first]) / double(wakes.size() - 1 - first);
        double periodSum = 0.0;
        for (size_t i = first + 1; i < periods.size(); ++i)
            periodSum += periods[i];
        const double predicted = periodSum / double(periods.size() - 1 - first);
        state.counters["frame_overhead"] = perFrame / predicted - 1.0;
        state.counters["predicted_period_panel_periods"] = predicted / double(panelPeriod);
        state.counters["slowest_third_thread_call_ms"] = double(slowestThirdCall) * 1e-6;
        state.counters["slowest_third_thread_wake_ms"] = double(slowestWake) * 1e-6;
        state.counters["pose_to_display_periods"] =
            median(std::vector<double>(poseToDisplay.begin() + long(first), poseToDisplay.end()));
    }
}

BENCHMARK(BM_PipelinedFrames)->Iterations(1)->Repetitions(Repetitions)->UseRealTime();

// Waits (up to a few seconds) for the session to reach the state.
bool reachState(XrSessionState wanted)
{
    for (int i = 0; i < 500; ++i) {
        XrEventDataBuffer event{XR_TYPE_EVENT_DATA_BUFFER};
        while (xrPollEvent(instance, &event) == XR_SUCCESS) {
            if (event.type == XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED &&
                reinterpret_cast<const XrEventDataSessionStateChanged&>(event).state == wanted)
                return true;
            event = {XR_TYPE_EVENT_DATA_BUFFER};
        }
        usleep(10000);
    }
    return false;
}

// A running OpenGL session with a LOCAL space and a swapchain per eye.
const char* startSession()
{
    const char* extensions[] = {"XR_KHR_opengl_enable"};
    XrInstanceCreateInfo info{XR_TYPE_INSTANCE_CREATE_INFO};
    std::strcpy(info.applicationInfo.applicationName, "bench_openxr_pipelined");
    info.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    info.enabledExtensionCount = 1;
    info.enabledExtensionNames = extensions;
    if (xrCreateInstance(&info, &instance) != XR_SUCCESS)
        return "xrCreateInstance failed";
    XrSystemGetInfo systemInfo{XR_TYPE_SYSTEM_GET_INFO};
    systemInfo.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    XrSystemId system = XR_NULL_SYSTEM_ID;
    if (xrGetSystem(instance, &systemInfo, &system) != XR_SUCCESS)
        return "xrGetSystem failed";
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
    XrSessionCreateInfo sessionInfo{XR_TYPE_SESSION_CREATE_INFO};
    sessionInfo.next = &binding;
    sessionInfo.systemId = system;
    if (xrCreateSession(instance, &sessionInfo, &session) != XR_SUCCESS)
        return "xrCreateSession failed";
    if (!reachState(XR_SESSION_STATE_READY))
        return "the session did not become ready";
    XrSessionBeginInfo begin{XR_TYPE_SESSION_BEGIN_INFO};
    begin.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    if (xrBeginSession(session, &begin) != XR_SUCCESS)
        return "xrBeginSession failed";
    XrReferenceSpaceCreateInfo spaceInfo{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
    spaceInfo.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
    spaceInfo.poseInReferenceSpace.orientation.w = 1.0f;
    if (xrCreateReferenceSpace(session, &spaceInfo, &local) != XR_SUCCESS)
        return "xrCreateReferenceSpace failed";
    XrViewConfigurationView views[2] = {{XR_TYPE_VIEW_CONFIGURATION_VIEW}, {XR_TYPE_VIEW_CONFIGURATION_VIEW}};
    uint32_t count = 0;
    if (xrEnumerateViewConfigurationViews(instance, system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 2, &count,
                                          views) != XR_SUCCESS)
        return "no views";
    for (int eye = 0; eye < 2; ++eye) {
        eyeShape[eye] = {GL_TEXTURE_2D, GL_SRGB8_ALPHA8, int(views[eye].recommendedImageRectWidth),
                         int(views[eye].recommendedImageRectHeight), 1, 1};
        XrSwapchainCreateInfo chain{XR_TYPE_SWAPCHAIN_CREATE_INFO};
        chain.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT;
        chain.format = GL_SRGB8_ALPHA8;
        chain.sampleCount = 1;
        chain.width = views[eye].recommendedImageRectWidth;
        chain.height = views[eye].recommendedImageRectHeight;
        chain.faceCount = chain.arraySize = chain.mipCount = 1;
        if (xrCreateSwapchain(session, &chain, &eyeChain[eye]) != XR_SUCCESS)
            return "xrCreateSwapchain failed";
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
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    LVR::Test::TempFolder scratch("lvr-bench-pipelined-");
    LVR::Test::XServer x(scratch.path().string(), {"-screen", "0", "1920x1080x24"});
    if (!x.ok()) {
        std::fprintf(stderr, "Xvfb did not start\n");
        return 1;
    }
    LVR::Test::PipedProcess service(TRACKING_SERVICE_PATH, {"--listen", "[::1]:0"},
                                    {"XDG_STATE_HOME=" + scratch.path().string()});
    const std::string ready = service.readLine();
    const size_t at = ready.find(" address=");
    if (ready.rfind("ok ready", 0) != 0 || at == std::string::npos) {
        std::fprintf(stderr, "tracking-service did not start\n");
        return 1;
    }
    setenv("LVR_SERVICE_ADDRESS", ready.substr(at + 9, ready.find(' ', at + 9) - at - 9).c_str(), 1);
    // The build's runtime, unless XR_RUNTIME_JSON names another to compare.
    setenv("XR_RUNTIME_JSON", LVR_OPENXR_MANIFEST, 0);
    LVR::Test::GlTestApp application(x.display());
    app = &application;
    int code = 1;
    if (const char* failure = startSession()) {
        std::fprintf(stderr, "no OpenGL session: %s\n", failure);
    } else {
        CounterReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        std::printf("\nMedians of %d repetitions of %d frames (panel period %.3f ms):\n", Repetitions,
                    FramesPerRepetition, double(panelPeriod) * 1e-6);
        std::printf("frame overhead          %7.3f (time per frame / predicted period - 1); goal at most 0.10\n",
                    median(reporter.values["frame_overhead"]));
        std::printf("predicted period        %7.2f panel periods\n",
                    median(reporter.values["predicted_period_panel_periods"]));
        std::printf("slowest third-thread call %5.2f ms; goal under 2 ms (its slowest wake-up from a 0.5 ms "
                    "sleep: %.2f ms late)\n",
                    median(reporter.values["slowest_third_thread_call_ms"]),
                    median(reporter.values["slowest_third_thread_wake_ms"]));
        std::printf("pose to display         %7.2f panel periods\n", median(reporter.values["pose_to_display_periods"]));
        code = 0;
    }
    if (instance != XR_NULL_HANDLE)
        xrDestroyInstance(instance);
    app = nullptr;
    benchmark::Shutdown();
    return code;
}
