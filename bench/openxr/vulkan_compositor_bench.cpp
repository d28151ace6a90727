// A Vulkan session's cost against an OpenGL session's, through Khronos'
// loader and our runtime, on a private Xvfb with a tracking-service of its
// own. Each application clears its two eye images (on its own API) every
// frame and ends the frame with the same projection layer; one instance
// has both extensions, and the two sessions take turns (one at a time, as
// the runtime allows), a repetition each, so that both meet the same load.
//
// - The compositor's cost per refresh: the compositor thread's CPU time
//   over a repetition's frames, divided by the refreshes made meanwhile
//   (the time over the refresh period xrWaitFrame announced). Goal: a
//   Vulkan session's at most 1.1 times an OpenGL session's. Beside it, the
//   whole process's CPU time a refresh (a software OpenGL rasterises in
//   threads of its own; the application's clearing counts there too).
// - The application thread's cost of handing its images over: CPU (and
//   wall) time of xrReleaseSwapchainImage for both eyes and xrEndFrame, a
//   frame; Vulkan's as a ratio to OpenGL's.
//
// The figures printed at the end are the medians over the repetitions.
// Both APIs' OpenXR types, whichever header brings openxr_platform.h first.
#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_OPENGL
// First: it asks for the OpenGL prototypes before anything includes GL/gl.h.
#include "openxr/gl_test_app.h"
#include "openxr/vulkan_test_app.h"

#include "bench/bench_support.h"
#include "bench_display.h"
#include "bench_session.h"
#include "openxr/compositor/compositor_thread.h"

#include <benchmark/benchmark.h>

#include <dirent.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using LVR::Bench::median;

constexpr int Repetitions = 5;
// After a session starts, and at every turn, these frames settle the
// compositor (its first refreshes, the pacing) before the measured ones.
constexpr int SettlingFrames = 10;
constexpr int MeasuredFrames = 60;

enum class Api { OpenGl, Vulkan };

XrInstance instance = XR_NULL_HANDLE;
XrSystemId systemId = XR_NULL_SYSTEM_ID;
LVR::Test::GlTestApp* glApp = nullptr;
LVR::Test::VulkanTestApp* vulkanApp = nullptr;

// The session running now, of one API or the other.
struct Running {
    Api api = Api::OpenGl;
    XrSession session = XR_NULL_HANDLE;
    XrSpace local = XR_NULL_HANDLE;
    XrSwapchain chains[2] = {};
    XrExtent2Di sizes[2] = {};
    LVR::Test::ImageShape glShape[2];
    std::vector<XrSwapchainImageOpenGLKHR> glImages[2];
    std::vector<XrSwapchainImageVulkanKHR> vulkanImages[2];
    // The compositor thread's CPU clock.
    clockid_t compositorClock = 0;
};
Running running;

double cpuSeconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double wallSeconds()
{
    return double(LVR::Bench::monotonicNow()) * 1e-9;
}

// The CPU clock of this process's thread with the name (Linux: another
// thread's clock of the same process, from its thread id).
bool threadClock(const char* name, clockid_t* clock)
{
    DIR* tasks = opendir("/proc/self/task");
    if (!tasks)
        return false;
    bool found = false;
    while (const dirent* entry = readdir(tasks)) {
        std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
        std::string line;
        if (entry->d_name[0] != '.' && std::getline(comm, line) && line == name) {
            const pid_t tid = pid_t(std::atoi(entry->d_name));
            *clock = clockid_t((~clockid_t(tid) << 3) | 6);  // a thread's scheduler clock
            found = true;
        }
    }
    closedir(tasks);
    return found;
}

template <class Image>
const char* enumerateImages(XrSwapchain chain, XrStructureType type, std::vector<Image>& images)
{
    uint32_t count = 0;
    xrEnumerateSwapchainImages(chain, 0, &count, nullptr);
    images.assign(count, {type});
    return xrEnumerateSwapchainImages(chain, count, &count, reinterpret_cast<XrSwapchainImageBaseHeader*>(images.data())) ==
                   XR_SUCCESS
               ? nullptr
               : "no swapchain images";
}

bool frame(bool measured, double* handOverCpu, double* handOverWall, XrDuration* period);

// The session of the API running, with its eye swapchains: the other
// session, if any, goes first.
const char* runSession(Api api)
{
    if (running.session != XR_NULL_HANDLE && running.api == api)
        return nullptr;
    if (running.session != XR_NULL_HANDLE)
        xrDestroySession(running.session);
    running = {};
    running.api = api;
    XrGraphicsBindingOpenGLXlibKHR glBinding{XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR};
    glBinding.xDisplay = glApp->display();
    glBinding.glxFBConfig = glApp->config();
    glBinding.glxDrawable = glApp->window();
    glBinding.glxContext = glApp->glContext();
    const XrGraphicsBindingVulkanKHR vulkanBinding = vulkanApp->binding();
    const void* binding = api == Api::OpenGl ? static_cast<const void*>(&glBinding) : &vulkanBinding;
    if (const char* failure = LVR::Bench::beginSession(instance, systemId, binding, &running.session, &running.local))
        return failure;
    if (const char* failure = LVR::Bench::recommendedEyeSizes(instance, systemId, running.sizes))
        return failure;
    const int64_t format = api == Api::OpenGl ? int64_t(GL_SRGB8_ALPHA8) : int64_t(VK_FORMAT_R8G8B8A8_SRGB);
    for (int eye = 0; eye < 2; ++eye) {
        running.glShape[eye] = {GL_TEXTURE_2D, GL_SRGB8_ALPHA8, running.sizes[eye].width, running.sizes[eye].height,
                                1, 1};
        if (const char* failure = LVR::Bench::makeEyeSwapchain(
                running.session, format, running.sizes[eye],
                XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_TRANSFER_DST_BIT, &running.chains[eye]))
            return failure;
        const char* failure =
            api == Api::OpenGl
                ? enumerateImages(running.chains[eye], XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR, running.glImages[eye])
                : enumerateImages(running.chains[eye], XR_TYPE_SWAPCHAIN_IMAGE_VULKAN_KHR, running.vulkanImages[eye]);
        if (failure)
            return failure;
    }
    // The compositor thread starts with the first frame.
    if (!frame(false, nullptr, nullptr, nullptr))
        return "the first frame failed";
    if (!threadClock(LVR::OpenXR::CompositorThreadName, &running.compositorClock))
        return "no compositor thread";
    return nullptr;
}

// Acquires, waits for and clears the eye's next image on the session's API.
bool drawEye(int eye, float shade)
{
    uint32_t index = 0;
    XrSwapchainImageWaitInfo wait{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
    wait.timeout = XR_INFINITE_DURATION;
    if (xrAcquireSwapchainImage(running.chains[eye], nullptr, &index) != XR_SUCCESS ||
        xrWaitSwapchainImage(running.chains[eye], &wait) != XR_SUCCESS)
        return false;
    if (running.api == Api::OpenGl)
        glApp->fill(running.glImages[eye][index].image, running.glShape[eye], 0, shade, 0.3f, 0.5f);
    else
        vulkanApp->fill(running.vulkanImages[eye][index].image, shade, 0.3f, 0.5f);
    return true;
}

// One frame: wait, begin, locate the views, draw both eyes, release them
// and end the frame with the projection layer. When measured, adds the
// application thread's CPU and wall seconds in the releases and
// xrEndFrame, and gives the frame's announced period.
bool frame(bool measured, double* handOverCpu, double* handOverWall, XrDuration* period)
{
    static int count = 0;
    XrFrameState state{XR_TYPE_FRAME_STATE};
    if (xrWaitFrame(running.session, nullptr, &state) != XR_SUCCESS || XR_FAILED(xrBeginFrame(running.session, nullptr)))
        return false;
    XrViewLocateInfo locate{XR_TYPE_VIEW_LOCATE_INFO};
    locate.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    locate.displayTime = state.predictedDisplayTime;
    locate.space = running.local;
    XrViewState viewState{XR_TYPE_VIEW_STATE};
    XrView views[2] = {{XR_TYPE_VIEW}, {XR_TYPE_VIEW}};
    uint32_t viewCount = 0;
    if (xrLocateViews(running.session, &locate, &viewState, 2, &viewCount, views) != XR_SUCCESS)
        return false;
    const float shade = float(++count % 10) * 0.1f;
    if (!drawEye(0, shade) || !drawEye(1, shade))
        return false;
    // Only the two images' releases and the frame's end are timed (both
    // images are drawn first, so that no drawing falls between them).
    const double cpu = LVR::Bench::threadSeconds(), wall = wallSeconds();
    const bool ok = xrReleaseSwapchainImage(running.chains[0], nullptr) == XR_SUCCESS &&
                    xrReleaseSwapchainImage(running.chains[1], nullptr) == XR_SUCCESS &&
                    LVR::Bench::endProjectionFrame(running.session, running.local, state.predictedDisplayTime, views,
                                                   running.chains, running.sizes) == XR_SUCCESS;
    if (measured) {
        *handOverCpu += LVR::Bench::threadSeconds() - cpu;
        *handOverWall += wallSeconds() - wall;
        *period = state.predictedDisplayPeriod;
    }
    return ok;
}

// A repetition: the session of the API, settled, then the measured frames.
void measure(benchmark::State& state, Api api)
{
    for (auto _ : state) {
        if (const char* failure = runSession(api)) {
            state.SkipWithError(failure);
            return;
        }
        for (int i = 0; i < SettlingFrames; ++i)
            if (!frame(false, nullptr, nullptr, nullptr)) {
                state.SkipWithError("a frame failed");
                return;
            }
        double handOverCpu = 0.0, handOverWall = 0.0, periodSum = 0.0;
        const double compositorStart = cpuSeconds(running.compositorClock), start = wallSeconds();
        const double processStart = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
        for (int i = 0; i < MeasuredFrames; ++i) {
            XrDuration period = 0;
            if (!frame(true, &handOverCpu, &handOverWall, &period)) {
                state.SkipWithError("a frame failed");
                return;
            }
            periodSum += double(period) * 1e-9;
        }
        const double elapsed = wallSeconds() - start;
        const double compositorCpu = cpuSeconds(running.compositorClock) - compositorStart;
        const double processCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processStart;
        const double refreshPeriod = periodSum / MeasuredFrames;
        const double refreshes = elapsed / refreshPeriod;
        state.counters["compositor_cpu_per_refresh_us"] = compositorCpu / refreshes * 1e6;
        state.counters["process_cpu_per_refresh_us"] = processCpu / refreshes * 1e6;
        state.counters["refresh_period_ms"] = refreshPeriod * 1e3;
        state.counters["hand_over_cpu_us"] = handOverCpu / MeasuredFrames * 1e6;
        state.counters["hand_over_wall_us"] = handOverWall / MeasuredFrames * 1e6;
    }
}

void BM_OpenGlSession(benchmark::State& state)
{
    measure(state, Api::OpenGl);
}

void BM_VulkanSession(benchmark::State& state)
{
    measure(state, Api::Vulkan);
}

BENCHMARK(BM_OpenGlSession)->Iterations(1)->Repetitions(Repetitions)->UseRealTime();
BENCHMARK(BM_VulkanSession)->Iterations(1)->Repetitions(Repetitions)->UseRealTime();

// Every repetition's value of each counter, per benchmark function.
class CounterReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::map<std::string, std::vector<double>>> values;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0 && !run.error_occurred)
                for (const auto& [counter, value] : run.counters)
                    values[run.run_name.function_name][counter].push_back(value.value);
        ConsoleReporter::ReportRuns(runs);
    }
    double median(const char* function, const char* counter) { return LVR::Bench::median(values[function][counter]); }
};

template <class F>
F function(const char* name)
{
    PFN_xrVoidFunction found = nullptr;
    xrGetInstanceProcAddr(instance, name, &found);
    return reinterpret_cast<F>(found);
}

// OpenXR asks for each API's graphics requirements before a session on it.
const char* queryRequirements()
{
    auto gl = function<PFN_xrGetOpenGLGraphicsRequirementsKHR>("xrGetOpenGLGraphicsRequirementsKHR");
    XrGraphicsRequirementsOpenGLKHR glNeeds{XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR};
    if (!gl || gl(instance, systemId, &glNeeds) != XR_SUCCESS)
        return "no OpenGL requirements";
    auto vulkan = function<PFN_xrGetVulkanGraphicsRequirementsKHR>("xrGetVulkanGraphicsRequirementsKHR");
    XrGraphicsRequirementsVulkanKHR vulkanNeeds{XR_TYPE_GRAPHICS_REQUIREMENTS_VULKAN_KHR};
    if (!vulkan || vulkan(instance, systemId, &vulkanNeeds) != XR_SUCCESS)
        return "no Vulkan requirements";
    return nullptr;
}

} // namespace

int main(int argc, char** argv)
{
    // The repetitions of the two benchmarks take turns.
    if (!LVR::Bench::initializeInterleaved(argc, argv))
        return 1;
    LVR::Bench::ServiceOnXvfb world("lvr-bench-vulkan-", {});
    if (const char* failure = world.failure()) {
        std::fprintf(stderr, "%s\n", failure);
        return 1;
    }
    // The Vulkan session's compositor opens its own connection to $DISPLAY.
    setenv("DISPLAY", world.display().c_str(), 1);
    // The build's runtime, unless XR_RUNTIME_JSON names another to compare.
    setenv("XR_RUNTIME_JSON", LVR_OPENXR_MANIFEST, 0);
    int code = 1;
    if (const char* failure = LVR::Bench::makeInstance(
            "bench_openxr_vulkan_compositor", {"XR_KHR_opengl_enable", "XR_KHR_vulkan_enable"}, &instance, &systemId)) {
        std::fprintf(stderr, "no instance: %s\n", failure);
    } else {
        LVR::Test::GlTestApp gl(world.display());
        LVR::Test::VulkanTestApp vulkan(instance, systemId, LVR::Test::VulkanTestApp::Enable::One);
        glApp = &gl;
        vulkanApp = &vulkan;
        if (!vulkan.ok()) {
            std::fprintf(stderr, "no Vulkan device: %s\n", vulkan.error().c_str());
        } else if (const char* failure = queryRequirements()) {
            std::fprintf(stderr, "%s\n", failure);
        } else {
            CounterReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
            auto ratio = [&](const char* counter, const char* what, const char* goal) {
                const double gl = reporter.median("BM_OpenGlSession", counter);
                const double vk = reporter.median("BM_VulkanSession", counter);
                std::printf("%-34s Vulkan %9.1f us / OpenGL %9.1f us = %5.2f x%s\n", what, vk, gl,
                            gl > 0.0 ? vk / gl : 0.0, goal);
            };
            std::printf("\nMedians of %d repetitions of %d frames (refresh period: OpenGL %.2f ms, Vulkan %.2f ms):\n",
                        Repetitions, MeasuredFrames, reporter.median("BM_OpenGlSession", "refresh_period_ms"),
                        reporter.median("BM_VulkanSession", "refresh_period_ms"));
            ratio("compositor_cpu_per_refresh_us", "compositor thread CPU a refresh", "; goal at most 1.10 x");
            ratio("process_cpu_per_refresh_us", "whole process CPU a refresh", "");
            ratio("hand_over_cpu_us", "release x2 + xrEndFrame, thread CPU", "");
            ratio("hand_over_wall_us", "release x2 + xrEndFrame, wall", "");
            code = 0;
        }
        // The session goes before the application's device.
        if (running.session != XR_NULL_HANDLE)
            xrDestroySession(running.session);
        running = {};
        glApp = nullptr;
        vulkanApp = nullptr;
        xrDestroyInstance(instance);
        instance = XR_NULL_HANDLE;
    }
    benchmark::Shutdown();
    return code;
}
