// Khronos' sample application hello_xr (Debian's build, unchanged) on our
// runtime, as a user runs it: the loader finds the runtime through
// XR_RUNTIME_JSON, a real tracking-service simulates the headset, and the
// program draws with OpenGL on a private Xvfb server whose screen holds a
// desktop and, to its right, the headset's panel, where the runtime's
// compositor shows the program's frames. The panel is read as pixels.
//
// Under Xvfb hello_xr needs two things from its surroundings: the
// video-mode stand-in (its OpenGL window code reads the X server's first
// video mode unchecked, and Xvfb has none), and a standard input that stays
// open while it should run (it ends its frame loop at the end of its input).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "openxr/frame_probe/frame_probe.h"
#include "support/temp_folder.h"
#include "support/unserved_address.h"
#include "support/x_session.h"

namespace {

using Clock = std::chrono::steady_clock;
using E2E::Seconds;

// The desktop and, right of it, the simulated headset's panel.
const std::vector<std::string> wideScreen = {"-screen", "0", "3840x1080x24"};
struct Headset {
    const char* model;
    E2E::Rect panel;
};
const Headset hx2 = {"hx2", {1920, 0, 1920, 1080}};
// Tracks orientation only.
const Headset hx1 = {"hx1", {1920, 0, 1280, 800}};

// Generous bounds for a slow, busy machine; a passing test does not wait for
// them.
const Seconds startTimeout(30);
const Seconds exitTimeout(20);
// The program runs until it has shown several hundred frames (software
// OpenGL on a busy machine shows about ten a second, software Vulkan with
// the compositor's OpenGL beside it fewer than two when five builds share
// two cores).
constexpr long leastFrames = 200;
const Seconds framesTimeout(200);

void sleepFor(Seconds s)
{
    std::this_thread::sleep_for(s);
}

// The session states hello_xr logs, in order, without their common prefix:
// its line for each state change is "XrEventDataSessionStateChanged: state
// XR_SESSION_STATE_OLD->XR_SESSION_STATE_NEW session=... time=...".
std::vector<std::string> sessionStates(const std::string& log)
{
    static const std::regex change(R"(XrEventDataSessionStateChanged: state \w+->XR_SESSION_STATE_(\w+))");
    std::vector<std::string> states;
    for (std::sregex_iterator it(log.begin(), log.end(), change), end; it != end; ++it)
        states.push_back((*it)[1]);
    return states;
}

// What one eye's half of the panel shows.
struct EyePicture {
    unsigned char background[3] = {0, 0, 0};  // its most common colour
    double backgroundShare = 0.0;             // of all its pixels
    long scenePixels = 0;  // neither background nor black (the cubes)
    double sceneX = 0.0, sceneY = 0.0;  // their centre, in the half
    long pixels = 0;
};

bool isBlack(const unsigned char* p)
{
    return p[0] < 24 && p[1] < 24 && p[2] < 24;
}

bool near(const unsigned char* a, const unsigned char* b, int tolerance)
{
    return std::abs(a[0] - b[0]) <= tolerance && std::abs(a[1] - b[1]) <= tolerance &&
           std::abs(a[2] - b[2]) <= tolerance;
}

EyePicture look(const E2E::Image& image, const E2E::Rect& half)
{
    EyePicture eye;
    std::map<unsigned, long> counts;
    for (int y = half.y; y < half.y + half.height; ++y) {
        for (int x = half.x; x < half.x + half.width; ++x) {
            const unsigned char* p = image.pixel(x, y);
            if (!isBlack(p))
                ++counts[unsigned(p[0]) << 16 | unsigned(p[1]) << 8 | p[2]];
            ++eye.pixels;
        }
    }
    if (counts.empty())
        return eye;
    const auto most = std::max_element(counts.begin(), counts.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    eye.background[0] = (unsigned char)(most->first >> 16);
    eye.background[1] = (unsigned char)(most->first >> 8);
    eye.background[2] = (unsigned char)most->first;
    long backgroundPixels = 0;
    double sx = 0.0, sy = 0.0;
    for (int y = half.y; y < half.y + half.height; ++y) {
        for (int x = half.x; x < half.x + half.width; ++x) {
            const unsigned char* p = image.pixel(x, y);
            if (isBlack(p))
                continue;
            // The background, darkened towards the rim by the lens's
            // vignette, stays close to its hue; the cubes are far from it.
            if (near(p, eye.background, 40)) {
                ++backgroundPixels;
                continue;
            }
            ++eye.scenePixels;
            sx += x - half.x;
            sy += y - half.y;
        }
    }
    eye.backgroundShare = double(backgroundPixels) / double(eye.pixels);
    if (eye.scenePixels > 0) {
        eye.sceneX = sx / double(eye.scenePixels);
        eye.sceneY = sy / double(eye.scenePixels);
    }
    return eye;
}

std::string describe(const EyePicture& eye)
{
    std::ostringstream text;
    text << "background " << int(eye.background[0]) << "," << int(eye.background[1]) << "," << int(eye.background[2])
         << " on " << eye.backgroundShare * 100.0 << "% of it, " << eye.scenePixels << " scene pixels around "
         << eye.sceneX << "," << eye.sceneY;
    return text.str();
}

class HelloXrTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(scratch.path().empty());
        server = std::make_unique<E2E::XServer>(scratch.path().string(), wideScreen);
        ASSERT_TRUE(server->ok()) << "Xvfb did not start; see " << scratch.path() << "/xvfb.log";
        display = server->display();
    }

    void TearDown() override
    {
        app.reset();
        service.reset();
        server.reset();
        if (HasFailure())
            std::filesystem::copy(scratch.path(), kept, std::filesystem::copy_options::recursive);
    }

    // The simulated headset, its head still, its panel right of the desktop.
    void startService(const Headset& headset = hx2)
    {
        panel = headset.panel;
        service = std::make_unique<E2E::TrackingService>(
            std::vector<std::string>{"--model", headset.model, "--motion", "still", "--panel-at",
                                     std::to_string(panel.x) + "," + std::to_string(panel.y), "--listen",
                                     "[::1]:0"},
            path("service.out"), std::vector<std::string>{"XDG_STATE_HOME=" + scratch.path().string()});
        ASSERT_TRUE(service->waitUntilReady(startTimeout)) << "tracking-service did not start:\n"
                                                           << service->output();
        serviceAddress = service->address();
        ASSERT_FALSE(serviceAddress.empty()) << service->output();
    }

    // hello_xr with the graphics plugin (OpenGL, Vulkan or Vulkan2), a
    // head-mounted display and stereo views, its standard input a pipe the
    // test holds open; a new log for each run, written line by line (stdbuf)
    // so that the test reads it as it runs.
    void startHelloXr(const std::string& graphics = "OpenGL")
    {
        ++runs;
        logFile = path("hello_xr-" + std::to_string(runs) + ".out");
        probeFile = path("frames-" + std::to_string(runs) + ".txt");
        exitFile = path("exit-" + std::to_string(runs));
        app = std::make_unique<E2E::Process>(
            std::vector<std::string>{STDBUF_PROGRAM, "-oL", HELLO_XR_PROGRAM, "-g", graphics, "-ff", "Hmd", "-vc",
                                     "Stereo"},
            scratch.path().string(), display, logFile, -1, true,
            std::vector<std::string>{"XR_RUNTIME_JSON=" LVR_OPENXR_MANIFEST, "LD_PRELOAD=" VIDMODE_STANDIN,
                                     "LVR_SERVICE_ADDRESS=" + serviceAddress,
                                     "XDG_STATE_HOME=" + scratch.path().string(),
                                     "XR_API_LAYER_PATH=" FRAME_PROBE_LAYER_DIR,
                                     "XR_ENABLE_API_LAYERS=" FRAME_PROBE_LAYER_NAME,
                                     "LVR_FRAME_PROBE_FILE=" + probeFile,
                                     "LVR_FRAME_PROBE_EXIT_FILE=" + exitFile});
    }

    std::string path(const std::string& name) const { return (scratch.path() / name).string(); }
    std::string log() const { return E2E::readFile(logFile); }
    std::string diagnostics() const
    {
        return "\n--- hello_xr (" + E2E::describeStatus(app ? app->waitForExit(Seconds(0)) : std::nullopt) +
               "):\n" + log() + (service ? "\n--- service:\n" + service->output() : std::string()) +
               "\n(kept in " + kept + ")";
    }

    // Waits until the frame-probe layer has seen the frames ended, or
    // hello_xr has ended; what the layer last wrote.
    FrameProbe::Summary waitForFrames(long frames, Seconds timeout)
    {
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
        FrameProbe::Summary seen = FrameProbe::read(probeFile);
        while (seen.endFrames < frames && Clock::now() < end && app->running()) {
            sleepFor(Seconds(0.25));
            seen = FrameProbe::read(probeFile);
        }
        return seen;
    }

    // Waits until hello_xr has logged the state, or has ended.
    bool waitForState(const std::string& state, Seconds timeout)
    {
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
        while (Clock::now() < end) {
            std::vector<std::string> states = sessionStates(log());
            if (std::find(states.begin(), states.end(), state) != states.end())
                return true;
            if (!app->running())
                return false;
            sleepFor(Seconds(0.1));
        }
        return false;
    }

    // The top-level window on the panel: at its place, in its size.
    std::optional<unsigned long> panelWindow()
    {
        for (const E2E::ChildWindow& w : E2E::windowTree(display, E2E::rootWindow(display))) {
            if (w.depth == 0 && w.rootArea.x == panel.x && w.rootArea.y == panel.y &&
                w.rootArea.width == panel.width && w.rootArea.height == panel.height)
                return w.id;
        }
        return std::nullopt;
    }
    std::optional<unsigned long> waitForPanelWindow(Seconds timeout)
    {
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
        for (;;) {
            if (std::optional<unsigned long> window = panelWindow())
                return window;
            if (Clock::now() >= end)
                return std::nullopt;
            sleepFor(Seconds(0.1));
        }
    }

    // Both eyes: hello_xr's coloured background over much of each half of
    // the panel (the rims may be black, outside the lens), the same in both,
    // and its cubes in the middle (one floats straight ahead of the viewer).
    void expectSceneInBothEyes()
    {
        const E2E::Image image = E2E::screenshot(display, path("panel.ppm"));
        ASSERT_TRUE(image.valid());
        const E2E::Rect halves[2] = {{panel.x, panel.y, panel.width / 2, panel.height},
                                     {panel.x + panel.width / 2, panel.y, panel.width / 2, panel.height}};
        const EyePicture eyes[2] = {look(image, halves[0]), look(image, halves[1])};
        for (int e = 0; e < 2; ++e) {
            SCOPED_TRACE((e == 0 ? "left eye: " : "right eye: ") + describe(eyes[e]));
            EXPECT_GT(eyes[e].backgroundShare, 0.2);
            EXPECT_GT(eyes[e].scenePixels, eyes[e].pixels / 500);
            EXPECT_NEAR(eyes[e].sceneX, halves[e].width / 2.0, halves[e].width * 0.25);
            EXPECT_NEAR(eyes[e].sceneY, halves[e].height / 2.0, halves[e].height * 0.25);
        }
        EXPECT_TRUE(near(eyes[0].background, eyes[1].background, 8))
            << describe(eyes[0]) << " / " << describe(eyes[1]);
        EXPECT_LT(std::abs(eyes[0].scenePixels - eyes[1].scenePixels),
                  std::max(eyes[0].scenePixels, eyes[1].scenePixels) / 2)
            << describe(eyes[0]) << " / " << describe(eyes[1]);
    }

    // A whole run: the session reaches FOCUSED, hundreds of frames go to the
    // panel, both eyes show hello_xr's scene, and when the runtime asks the
    // session to end (as a system menu's "quit" would) hello_xr goes through
    // STOPPING, IDLE and EXITING and exits cleanly.
    void runUntilTheRuntimeEndsTheSession(const std::string& graphics)
    {
        SCOPED_TRACE("hello_xr -g " + graphics);
        startHelloXr(graphics);
        ASSERT_TRUE(waitForState("FOCUSED", startTimeout)) << "the session never got the focus" << diagnostics();
        const std::vector<std::string> startStates = {"IDLE", "READY", "SYNCHRONIZED", "VISIBLE", "FOCUSED"};
        EXPECT_EQ(sessionStates(log()), startStates) << diagnostics();
        EXPECT_TRUE(waitForPanelWindow(startTimeout)) << "no window covers the panel" << diagnostics();
        const FrameProbe::Summary running = waitForFrames(leastFrames, framesTimeout);
        EXPECT_GE(running.endFrames, leastFrames) << E2E::readFile(probeFile);
        ASSERT_TRUE(app->running()) << diagnostics();

        expectSceneInBothEyes();

        // The runtime is asked to end the session (the frame-probe layer
        // calls xrRequestExitSession); hello_xr ends it, leaves its loop and
        // exits.
        { std::ofstream(exitFile) << "exit\n"; }
        const std::optional<int> status = app->waitForExit(exitTimeout);
        EXPECT_TRUE(E2E::exitedWith(status, 0)) << E2E::describeStatus(status) << diagnostics();
        const std::vector<std::string> allStates = {"IDLE",     "READY",    "SYNCHRONIZED", "VISIBLE", "FOCUSED",
                                                    "VISIBLE",  "SYNCHRONIZED", "STOPPING", "IDLE",    "EXITING"};
        EXPECT_EQ(sessionStates(log()), allStates) << diagnostics();
        EXPECT_EQ(log().find("[Error"), std::string::npos) << diagnostics();
        EXPECT_FALSE(panelWindow()) << "the panel window outlived the session";

        // The frames, as the layer between hello_xr and the runtime saw them.
        const FrameProbe::Summary frames = FrameProbe::read(probeFile);
        ASSERT_TRUE(frames.final) << E2E::readFile(probeFile) << diagnostics();
        EXPECT_TRUE(frames.exitRequested);
        EXPECT_EQ(frames.exitRequestResult, 0) << "xrRequestExitSession's result";
        EXPECT_EQ(frames.waitFrames, frames.endFrames) << E2E::readFile(probeFile);
        EXPECT_EQ(frames.failedCalls, 0) << E2E::readFile(probeFile);
        EXPECT_TRUE(frames.displayTimesGrow) << E2E::readFile(probeFile);
    }

    LVR::Test::TempFolder scratch{"lvr-hello-xr-"};
    // Where a failed test's folder is kept for inspection.
    const std::string kept = std::string("/tmp/lvr-hello-xr-failed-") +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + "-" +
                             std::to_string(getpid());
    std::string display;
    E2E::Rect panel = hx2.panel;
    std::string serviceAddress;
    std::string logFile, probeFile, exitFile;
    int runs = 0;
    std::unique_ptr<E2E::XServer> server;
    std::unique_ptr<E2E::TrackingService> service;
    std::unique_ptr<E2E::Process> app;
};

TEST_F(HelloXrTest, RunsOnThePanelUntilTheRuntimeEndsTheSession)
{
    ASSERT_NO_FATAL_FAILURE(startService());
    runUntilTheRuntimeEndsTheSession("OpenGL");
}

// The same with Vulkan, through XR_KHR_vulkan_enable (-g Vulkan) and
// XR_KHR_vulkan_enable2 (-g Vulkan2): hello_xr's Vulkan plugins open no
// window; the compositor draws the panel in its own OpenGL context from
// their images.
TEST_F(HelloXrTest, RunsWithVulkanOnThePanelUntilTheRuntimeEndsTheSession)
{
    ASSERT_NO_FATAL_FAILURE(startService());
    for (const char* graphics : {"Vulkan", "Vulkan2"})
        ASSERT_NO_FATAL_FAILURE(runUntilTheRuntimeEndsTheSession(graphics));
}

// Without a service there is no headset: xrGetSystem says
// XR_ERROR_FORM_FACTOR_UNAVAILABLE (hello_xr reports it and ends with 1, as
// it does for any failed call). Once the service runs, hello_xr started
// again reaches FOCUSED; when its input ends it destroys its running session
// and its instance and exits with 0, and the panel window goes.
TEST_F(HelloXrTest, UnavailableWithoutServiceThenRunsUntilItsInputEnds)
{
    LVR::Test::UnservedAddress nobody;
    ASSERT_FALSE(nobody.text.empty());
    serviceAddress = nobody.text;
    startHelloXr();
    std::optional<int> status = app->waitForExit(startTimeout);
    ASSERT_TRUE(status) << "hello_xr did not end" << diagnostics();
    EXPECT_TRUE(E2E::exitedWith(status, 1)) << E2E::describeStatus(status) << diagnostics();
    EXPECT_NE(log().find("XR_ERROR_FORM_FACTOR_UNAVAILABLE"), std::string::npos) << diagnostics();
    EXPECT_NE(log().find("xrGetSystem"), std::string::npos) << diagnostics();

    ASSERT_NO_FATAL_FAILURE(startService());
    startHelloXr();
    ASSERT_TRUE(waitForState("FOCUSED", startTimeout)) << diagnostics();
    EXPECT_TRUE(waitForPanelWindow(startTimeout)) << "no window covers the panel" << diagnostics();
    sleepFor(Seconds(1));
    app->closeInput();
    status = app->waitForExit(exitTimeout);
    EXPECT_TRUE(E2E::exitedWith(status, 0)) << E2E::describeStatus(status) << diagnostics();
    EXPECT_EQ(log().find("[Error"), std::string::npos) << diagnostics();
    EXPECT_FALSE(panelWindow()) << "the panel window outlived the session";
    const FrameProbe::Summary frames = FrameProbe::read(probeFile);
    EXPECT_TRUE(frames.final) << diagnostics();
    EXPECT_GT(frames.endFrames, 0);
    EXPECT_EQ(frames.failedCalls, 0) << E2E::readFile(probeFile);
}

// An orientation-only headset (the HX1): OpenXR asks the runtime to give
// the views an inferred position (the neck model's) marked valid but not
// tracked, so that applications that draw only with valid positions, as
// hello_xr does, draw.
TEST_F(HelloXrTest, DrawsOnAnOrientationOnlyHeadset)
{
    ASSERT_NO_FATAL_FAILURE(startService(hx1));
    startHelloXr();
    ASSERT_TRUE(waitForState("FOCUSED", startTimeout)) << diagnostics();
    EXPECT_TRUE(waitForPanelWindow(startTimeout)) << "no window covers the panel" << diagnostics();
    EXPECT_GE(waitForFrames(25, framesTimeout).endFrames, 25) << E2E::readFile(probeFile) << diagnostics();
    expectSceneInBothEyes();
    app->closeInput();
    EXPECT_TRUE(E2E::exitedWith(app->waitForExit(exitTimeout), 0)) << diagnostics();
}

}  // namespace
