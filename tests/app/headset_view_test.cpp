// End-to-end tests of the headset view: tervalen runs from a copy of its run
// folder on a private Xvfb server whose screen holds a desktop and, to its
// right, the simulated headset's panel, against a real tracking-service
// steered through its control channel. The pictures are read as pixels.
//
// The test opens the same HMD through the runtime itself to learn what
// tervalen renders with (fields of view, texture size, eye offsets), so that
// positions in the undistorted view (V) can be turned back into directions.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>

#include "app/tervalen_run_fixture.h"
#include "support/x_session.h"
#include "lvr/visor.h"

namespace {

using Clock = std::chrono::steady_clock;
using E2E::Seconds;

const char* const panelWindowName = "^Tervalen Test$";
const char* const ordinaryWindowName = "^OGRE Render Window$";
// The desktop and, right of it, the panel; a later -screen replaces the
// server's default one.
const std::vector<std::string> wideScreen = {"-screen", "0", "3840x1080x24"};
constexpr int panelX = 1920;

// Generous bounds for a slow, busy machine; a passing test does not wait
// for them.
const Seconds startTimeout(150);
const Seconds exitTimeout(60);

using E2E::describeStatus;
using E2E::exitedWith;

void sleepFor(double seconds)
{
    std::this_thread::sleep_for(Seconds(seconds));
}

bool isBlack(const unsigned char* p)
{
    return p[0] < 24 && p[1] < 24 && p[2] < 24;
}

// The cube's orange, lit or in shade; neither sky, clouds, grid lines nor
// the red and green axes pass.
bool isCube(const unsigned char* p)
{
    return p[0] > 60 && p[0] > p[1] + 25 && p[1] > p[2] + 25;
}

// Cube pixels inside an area of the screen.
struct Blob {
    long count = 0;
    double cx = 0.0, cy = 0.0;
    int minX = 0, maxX = 0, minY = 0, maxY = 0;
};

Blob findCube(const E2E::Image& image, const E2E::Rect& area)
{
    Blob b;
    double sx = 0.0, sy = 0.0;
    b.minX = area.x + area.width;
    b.minY = area.y + area.height;
    b.maxX = area.x - 1;
    b.maxY = area.y - 1;
    for (int y = std::max(area.y, 0); y < std::min(area.y + area.height, image.height); ++y) {
        for (int x = std::max(area.x, 0); x < std::min(area.x + area.width, image.width); ++x) {
            if (!isCube(image.pixel(x, y)))
                continue;
            ++b.count;
            sx += x;
            sy += y;
            b.minX = std::min(b.minX, x);
            b.maxX = std::max(b.maxX, x);
            b.minY = std::min(b.minY, y);
            b.maxY = std::max(b.maxY, y);
        }
    }
    if (b.count > 0) {
        b.cx = sx / double(b.count);
        b.cy = sy / double(b.count);
    }
    return b;
}

// The topmost cube pixel in a column, or -1.
int cubeTop(const E2E::Image& image, int x, const E2E::Rect& area)
{
    for (int y = area.y; y < area.y + area.height; ++y) {
        if (isCube(image.pixel(x, y)))
            return y;
    }
    return -1;
}

// What tervalen renders with, as the runtime gives it for the same HMD.
struct EyeSetup {
    FovTangents fov[2];
    PixelSize texture;
    PixelRect viewport[2];
    Vec3f offset[2];
};

std::optional<EyeSetup> eyeSetupFromRuntime()
{
    if (!visorStartup())
        return std::nullopt;
    HmdDescriptor* hmd = visorOpenHmd(0);
    if (!hmd) {
        visorCleanup();
        return std::nullopt;
    }
    EyeSetup s;
    PixelSize sizes[2];
    for (EyeIndex eye = 0; eye < 2; ++eye) {
        s.fov[eye] = hmd->recommendedFov[eye];
        sizes[eye] = visorRecommendedEyeTextureSize(hmd, eye, s.fov[eye], 1.0f);
        s.offset[eye] = visorEyeRenderParams(hmd, eye, s.fov[eye]).eyeOffset;
    }
    s.texture = {sizes[0].width + sizes[1].width, std::max(sizes[0].height, sizes[1].height)};
    s.viewport[0] = {{0, 0}, {s.texture.width / 2, s.texture.height}};
    s.viewport[1] = {{(s.texture.width + 1) / 2, 0}, {s.texture.width / 2, s.texture.height}};
    visorCleanup();
    return s;
}

// Directions and positions in the undistorted view, which shows the whole
// render texture stretched over the window.
struct RawView {
    EyeSetup setup;
    E2E::Rect window;

    double scaleX() const { return double(window.width) / setup.texture.width; }
    double scaleY() const { return double(window.height) / setup.texture.height; }
    E2E::Rect eyeArea(EyeIndex eye) const
    {
        const PixelRect& v = setup.viewport[eye];
        return {window.x + int(v.origin.x * scaleX()), window.y, int(v.size.width * scaleX()), window.height};
    }
    // Screen pixels per unit of tangent, across and down.
    double pixelsPerTangentX(EyeIndex eye) const
    {
        const FovTangents& f = setup.fov[eye];
        return setup.viewport[eye].size.width / double(f.left + f.right) * scaleX();
    }
    double pixelsPerTangentY(EyeIndex eye) const
    {
        const FovTangents& f = setup.fov[eye];
        return setup.viewport[eye].size.height / double(f.up + f.down) * scaleY();
    }
    // The horizontal tangent (right positive) seen at screen column x.
    double tangentX(EyeIndex eye, double x) const
    {
        const double textureX = (x - window.x) / scaleX() - setup.viewport[eye].origin.x;
        return textureX / pixelsPerTangentX(eye) * scaleX() - setup.fov[eye].left;
    }
};

class HeadsetView : public TervalenRunFixture {
protected:
    void SetUp() override
    {
        TervalenRunFixture::SetUp();
        if (HasFatalFailure())
            return;
        startServer(wideScreen);
    }

    E2E::Image shot(const std::string& name) { return E2E::screenshot(display, scratch + "/" + name + ".ppm"); }

    void focusAndKey(unsigned long window, const std::vector<std::string>& keyArgs)
    {
        E2E::runCommand({XDOTOOL_PROGRAM, "windowfocus", "--sync", std::to_string(window)}, display);
        std::vector<std::string> args = {XDOTOOL_PROGRAM};
        args.insert(args.end(), keyArgs.begin(), keyArgs.end());
        E2E::runCommand(args, display);
    }

    // Waits until the window exists and shows the cube in its left half;
    // the frame loop runs from then on.
    std::optional<unsigned long> waitForPicture(const char* windowName)
    {
        std::optional<unsigned long> window = E2E::waitForWindow(display, windowName, startTimeout, app.get());
        if (!window) {
            ADD_FAILURE() << "no window " << windowName << " (" << describeStatus(app->waitForExit(Seconds(0)))
                          << ")" << diagnostics();
            return std::nullopt;
        }
        const auto end = Clock::now() + startTimeout;
        while (Clock::now() < end && app->running()) {
            std::optional<E2E::Rect> area = E2E::windowGeometry(display, *window);
            E2E::Image image = shot("first");
            if (area && image.valid()) {
                E2E::Rect left = {area->x, area->y, area->width / 2, area->height};
                if (findCube(image, left).count > 50)
                    return window;
            }
            sleepFor(0.5);
        }
        ADD_FAILURE() << "the window never showed the cube (" << describeStatus(app->waitForExit(Seconds(0))) << ")"
                      << diagnostics();
        return std::nullopt;
    }

    // Lets a few frames pass, then takes a picture.
    E2E::Image settledShot(const std::string& name, double seconds = 2.0)
    {
        sleepFor(seconds);
        return shot(name);
    }

    std::optional<int> releaseQUntilExit(unsigned long window)
    {
        return E2E::releaseKeyUntilExit(display, window, "q", *app, exitTimeout);
    }

    // The window's place and size on the screen.
    void expectWindowArea(unsigned long window, const E2E::Rect& expected)
    {
        std::optional<E2E::Rect> area = E2E::windowGeometry(display, window);
        ASSERT_TRUE(area);
        EXPECT_EQ(area->x, expected.x);
        EXPECT_EQ(area->y, expected.y);
        EXPECT_EQ(area->width, expected.width);
        EXPECT_EQ(area->height, expected.height);
    }

};

// One run of the HX2 demo, driven through everything a person sees: the
// panel window, the distorted view, the raw view, head tracking, keys and
// mouse, and the service going away.
TEST_F(HeadsetView, Hx2PanelShowsTheSceneToBothEyesAndFollowsTheHead)
{
    startService({"--model", "hx2", "--panel-at", std::to_string(panelX) + ",0", "--motion", "still"});
    std::optional<EyeSetup> setup = eyeSetupFromRuntime();
    ASSERT_TRUE(setup) << "the runtime opened no HMD of the service";
    startTervalen();
    std::optional<unsigned long> window = waitForPicture(panelWindowName);
    ASSERT_TRUE(window);

    // The window: on the panel, its full size, no border.
    expectWindowArea(*window, {panelX, 0, 1920, 1080});
    std::optional<E2E::Rect> area = E2E::windowGeometry(display, *window);
    ASSERT_TRUE(area);
    std::vector<long> motif = E2E::windowProperty(display, *window, "_MOTIF_WM_HINTS");
    ASSERT_GE(motif.size(), 3u) << "no _MOTIF_WM_HINTS: a window manager would draw a border";
    EXPECT_TRUE(motif[0] & 2) << "the hints do not set the decorations";
    EXPECT_EQ(motif[2], 0) << "decorations asked for";

    const E2E::Rect leftHalf = {area->x, area->y, area->width / 2, area->height};
    const E2E::Rect rightHalf = {area->x + area->width / 2, area->y, area->width / 2, area->height};
    const int midY = area->y + area->height / 2;

    // The distorted view: the cube in the middle of each eye's half, black
    // towards the rims of each half (the vignette), so also in the middle
    // of the window where the two halves meet.
    {
        E2E::Image image = settledShot("distorted");
        ASSERT_TRUE(image.valid());
        for (const E2E::Rect& half : {leftHalf, rightHalf}) {
            Blob cube = findCube(image, half);
            EXPECT_GT(cube.count, 500) << "eye at x " << half.x;
            EXPECT_NEAR(cube.cx, half.x + half.width / 2.0, half.width * 0.2) << "eye at x " << half.x;
            EXPECT_NEAR(cube.cy, half.y + half.height / 2.0, half.height * 0.25) << "eye at x " << half.x;
            EXPECT_TRUE(isBlack(image.pixel(half.x + 1, midY)));
            EXPECT_TRUE(isBlack(image.pixel(half.x + half.width - 2, midY)));
            EXPECT_TRUE(isBlack(image.pixel(half.x + half.width / 2, half.y + 1)));
            EXPECT_TRUE(isBlack(image.pixel(half.x + half.width / 2, half.y + half.height - 2)));
            EXPECT_FALSE(isBlack(image.pixel(int(cube.cx), int(cube.cy))));
        }
    }

    // V: the undistorted render texture over the whole window: no black rim
    // where the halves meet, the sky above the cube.
    focusAndKey(*window, {"key", "v"});
    RawView raw{*setup, *area};
    E2E::Image rawImage = settledShot("raw");
    ASSERT_TRUE(rawImage.valid());
    EXPECT_FALSE(isBlack(rawImage.pixel(area->x + area->width / 2, midY - area->height / 4)));
    EXPECT_FALSE(isBlack(rawImage.pixel(area->x + 2, area->y + 2)));
    Blob rawCube[2] = {findCube(rawImage, raw.eyeArea(0)), findCube(rawImage, raw.eyeArea(1))};
    ASSERT_GT(rawCube[0].count, 500);
    ASSERT_GT(rawCube[1].count, 500);

    // Parallax: the left eye sits left of the right one, so it sees the cube
    // further right, by the eye separation over the distance to the cube's
    // front face (4 units: the viewer starts at z -5, the face is at -1).
    {
        const double separation = std::fabs(double(setup->offset[0].x) - double(setup->offset[1].x));
        ASSERT_GT(separation, 0.03) << "the runtime reports no eye separation";
        const double seen = raw.tangentX(0, rawCube[0].cx) - raw.tangentX(1, rawCube[1].cx);
        EXPECT_NEAR(seen, separation / 4.0, separation / 4.0 * 0.35)
            << "left eye sees the cube at tangent " << raw.tangentX(0, rawCube[0].cx) << ", right eye at "
            << raw.tangentX(1, rawCube[1].cx);
    }

    // Head tracking, measured in the undistorted view: a yaw of 10 degrees
    // to the left moves the cube right by the matching tangent.
    {
        const double before = raw.tangentX(0, rawCube[0].cx);
        ASSERT_EQ(service->command("pose 10 0 0 0 0 0").rfind("ok", 0), 0u) << service->output();
        E2E::Image turned = settledShot("yaw");
        Blob cube = findCube(turned, raw.eyeArea(0));
        ASSERT_GT(cube.count, 500);
        const double expected = std::tan(std::atan(before) + 10.0 * M_PI / 180.0);
        EXPECT_NEAR(raw.tangentX(0, cube.cx), expected, 0.02) << "before: tangent " << before;
    }

    // A roll of 20 degrees (the head tilted to the left) tilts the cube's
    // top edge: its right end goes down by the roll's tangent.
    {
        ASSERT_EQ(service->command("pose 0 0 20 0 0 0").rfind("ok", 0), 0u);
        E2E::Image rolled = settledShot("roll");
        Blob cube = findCube(rolled, raw.eyeArea(0));
        ASSERT_GT(cube.count, 500);
        // The tilted front face's top corner lies at about a quarter of its
        // width, its right corner at about three quarters: between them the
        // topmost cube pixels are on the top edge.
        const int width = cube.maxX - cube.minX;
        const int xa = cube.minX + width * 35 / 100, xb = cube.minX + width * 65 / 100;
        const int ya = cubeTop(rolled, xa, raw.eyeArea(0)), yb = cubeTop(rolled, xb, raw.eyeArea(0));
        ASSERT_GE(ya, 0);
        ASSERT_GE(yb, 0);
        const double slope =
            (double(yb - ya) / raw.pixelsPerTangentY(0)) / (double(xb - xa) / raw.pixelsPerTangentX(0));
        EXPECT_NEAR(slope, std::tan(20.0 * M_PI / 180.0), 0.06);
    }

    // Sway: the head keeps moving, so pictures a second apart differ.
    {
        ASSERT_EQ(service->command("sway").rfind("ok", 0), 0u);
        E2E::Image a = settledShot("sway_a", 1.5);
        E2E::Image b = settledShot("sway_b", 1.0);
        Blob ca = findCube(a, raw.eyeArea(0)), cb = findCube(b, raw.eyeArea(0));
        EXPECT_GT(std::hypot(ca.cx - cb.cx, ca.cy - cb.cy), 2.0) << "the cube stood still while the head swayed";
    }

    // W held walks towards the cube: it grows.
    {
        ASSERT_EQ(service->command("still").rfind("ok", 0), 0u);
        Blob before = findCube(settledShot("walk_before"), raw.eyeArea(0));
        // At 0.1 per frame (at most 60 a second), briefly: the cube is 4
        // away.
        focusAndKey(*window, {"keydown", "w"});
        sleepFor(0.4);
        E2E::runCommand({XDOTOOL_PROGRAM, "keyup", "w"}, display);
        Blob after = findCube(settledShot("walk_after"), raw.eyeArea(0));
        EXPECT_GT(after.maxX - after.minX, (before.maxX - before.minX) * 1.05)
            << "width " << (before.maxX - before.minX) << " -> " << (after.maxX - after.minX);
    }

    // The mouse turns: moving it right turns the view right, so the cube
    // moves left, by pi per window width. (The pointer has rested on the
    // window's left edge, the middle of the screen, since the server
    // started.)
    {
        const double before = raw.tangentX(0, findCube(settledShot("mouse_before", 1.0), raw.eyeArea(0)).cx);
        const int move = area->width / 12;  // turns pi / 12, 15 degrees
        E2E::runCommand({XDOTOOL_PROGRAM, "mousemove_relative", "--sync", std::to_string(move), "0"}, display);
        Blob cube = findCube(settledShot("mouse_after"), raw.eyeArea(0));
        ASSERT_GT(cube.count, 100);
        const double expected = std::tan(std::atan(before) - M_PI / 12.0);
        EXPECT_NEAR(raw.tangentX(0, cube.cx), expected, 0.05) << "before: tangent " << before;
    }

    // V again: the distorted view is back.
    focusAndKey(*window, {"key", "v"});
    E2E::Image back = settledShot("distorted_again");
    EXPECT_TRUE(isBlack(back.pixel(area->x + area->width / 2, midY)));
    EXPECT_TRUE(isBlack(back.pixel(area->x + 1, midY)));

    // The service dies: the demo keeps drawing with the last pose and says
    // so; Q still ends it with 0.
    service->process().stop(SIGKILL);
    sleepFor(3.0);
    EXPECT_TRUE(app->running()) << "tervalen ended when the service went away" << diagnostics();
    EXPECT_GT(findCube(shot("no_service"), leftHalf).count, 500);
    EXPECT_NE(log().find("Head tracking lost"), std::string::npos) << diagnostics();

    // (The service coming back: FollowsTheNewServicesHeadPoseAfterARestart.)
    std::optional<int> status = releaseQUntilExit(*window);
    EXPECT_TRUE(exitedWith(status, 0)) << describeStatus(status) << diagnostics();
}

// The service is killed and a new one starts with another head yaw: tervalen
// opens the HMD again by itself, says so, and the view follows the new yaw
// (measured in the undistorted view, as above).
TEST_F(HeadsetView, FollowsTheNewServicesHeadPoseAfterARestart)
{
    const double yawA = 0.0, yawB = 10.0;
    auto serviceWithYaw = [](double yaw) {
        return std::vector<std::string>{"--model", "hx2", "--panel-at", std::to_string(panelX) + ",0", "--pose",
                                        std::to_string(yaw) + ",0,0,0,0,0"};
    };
    startService(serviceWithYaw(yawA));
    std::optional<EyeSetup> setup = eyeSetupFromRuntime();
    ASSERT_TRUE(setup) << "the runtime opened no HMD of the service";
    startTervalen();
    std::optional<unsigned long> window = waitForPicture(panelWindowName);
    ASSERT_TRUE(window);
    std::optional<E2E::Rect> area = E2E::windowGeometry(display, *window);
    ASSERT_TRUE(area);
    focusAndKey(*window, {"key", "v"});
    RawView raw{*setup, *area};
    Blob cubeA = findCube(settledShot("yaw_a"), raw.eyeArea(0));
    ASSERT_GT(cubeA.count, 500);
    const double tangentA = raw.tangentX(0, cubeA.cx);

    service->process().stop(SIGKILL);
    const auto lostBy = Clock::now() + Seconds(10);
    while (log().find("Head tracking lost") == std::string::npos && Clock::now() < lostBy)
        sleepFor(0.2);
    ASSERT_NE(log().find("Head tracking lost"), std::string::npos) << diagnostics();

    startService(serviceWithYaw(yawB));
    // Turning the head from yaw A to yaw B moves the cube right by the
    // difference.
    const double expected = std::tan(std::atan(tangentA) + (yawB - yawA) * M_PI / 180.0);
    double seen = tangentA;
    const auto followBy = Clock::now() + Seconds(10);
    while (std::fabs(seen - expected) > 0.02 && Clock::now() < followBy) {
        Blob cube = findCube(settledShot("yaw_b", 0.5), raw.eyeArea(0));
        if (cube.count > 500)
            seen = raw.tangentX(0, cube.cx);
    }
    EXPECT_NEAR(seen, expected, 0.02) << "yaw A's tangent " << tangentA << diagnostics();
    EXPECT_NE(log().find("Reopened the HMD on the tracking service; its optics are unchanged."), std::string::npos)
        << diagnostics();
    EXPECT_NE(log().find("Head tracking resumed."), std::string::npos) << diagnostics();
    EXPECT_TRUE(app->running());

    std::optional<int> status = releaseQUntilExit(*window);
    EXPECT_TRUE(exitedWith(status, 0)) << describeStatus(status) << diagnostics();
}

// A service with another headset comes back: the demo rebuilds its
// distortion meshes for the new optics and keeps showing the cube to both
// eyes through them.
TEST_F(HeadsetView, RebuildsTheDistortionForAHeadsetWithOtherOptics)
{
    startService({"--model", "hx2", "--panel-at", std::to_string(panelX) + ",0", "--motion", "still"});
    startTervalen();
    std::optional<unsigned long> window = waitForPicture(panelWindowName);
    ASSERT_TRUE(window);
    std::optional<E2E::Rect> area = E2E::windowGeometry(display, *window);
    ASSERT_TRUE(area);
    const E2E::Rect halves[2] = {{area->x, area->y, area->width / 2, area->height},
                                 {area->x + area->width / 2, area->y, area->width / 2, area->height}};
    E2E::Image before = settledShot("hx2_optics");
    ASSERT_TRUE(before.valid());

    service->process().stop(SIGKILL);
    startService({"--model", "hx1", "--panel-at", std::to_string(panelX) + ",0", "--motion", "still"});
    const char* const rebuilt =
        "Reopened the HMD on the tracking service; its optics changed, the distortion meshes and eye cameras were "
        "rebuilt.";
    const auto until = Clock::now() + Seconds(10);
    while (log().find("Head tracking resumed.") == std::string::npos && Clock::now() < until && app->running())
        sleepFor(0.2);
    EXPECT_NE(log().find(rebuilt), std::string::npos) << diagnostics();
    EXPECT_NE(log().find("Head tracking resumed."), std::string::npos) << diagnostics();
    ASSERT_TRUE(app->running()) << diagnostics();

    E2E::Image image = settledShot("other_optics");
    ASSERT_TRUE(image.valid());
    for (const E2E::Rect& half : halves) {
        Blob was = findCube(before, half), cube = findCube(image, half);
        EXPECT_GT(cube.count, 500) << "eye at x " << half.x;
        EXPECT_NEAR(cube.cx, half.x + half.width / 2.0, half.width * 0.2) << "eye at x " << half.x;
        // The other lenses bend the picture otherwise: with the old meshes
        // the still head's view would stay as it was (the HX1's differs by
        // about an eighth).
        EXPECT_GT(std::labs(cube.count - was.count), was.count / 20)
            << "eye at x " << half.x << ": " << was.count << " -> " << cube.count << " cube pixels";
    }
    std::optional<int> status = releaseQUntilExit(*window);
    EXPECT_TRUE(exitedWith(status, 0)) << describeStatus(status) << diagnostics();
}

TEST_F(HeadsetView, Hx1PanelWindowHasItsSizeAndPlace)
{
    startService({"--model", "hx1", "--panel-at", std::to_string(panelX) + ",100", "--motion", "still"});
    startTervalen();
    std::optional<unsigned long> window = waitForPicture(panelWindowName);
    ASSERT_TRUE(window);
    expectWindowArea(*window, {panelX, 100, 1280, 800});
    std::optional<int> status = releaseQUntilExit(*window);
    EXPECT_TRUE(exitedWith(status, 0)) << describeStatus(status) << diagnostics();
}

TEST_F(HeadsetView, WithoutTheServiceSaysHmdNotFoundAndEndsWithOne)
{
    startTervalen();
    const Clock::time_point started = Clock::now();
    std::optional<int> status = app->waitForExit(exitTimeout);
    const double took = std::chrono::duration<double>(Clock::now() - started).count();
    EXPECT_TRUE(exitedWith(status, 1)) << describeStatus(status) << diagnostics();
    // The runtime tries for 2 seconds; nothing else should keep it long.
    EXPECT_LT(took, 15.0);
    EXPECT_NE(log().find("HMD is not found."), std::string::npos) << diagnostics();
    EXPECT_NE(output().find("HMD is not found."), std::string::npos) << diagnostics();
    EXPECT_TRUE(E2E::findWindows(display, panelWindowName).empty());
    EXPECT_TRUE(E2E::findWindows(display, ordinaryWindowName).empty());
}

TEST_F(HeadsetView, DebugStartupFileGivesAnOrdinaryWindowWithTheView)
{
    std::ofstream(runDir + "/debug_startup.txt") << "\n";
    startService({"--model", "hx2", "--panel-at", std::to_string(panelX) + ",0", "--motion", "still"});
    startTervalen();
    std::optional<unsigned long> window = waitForPicture(ordinaryWindowName);
    ASSERT_TRUE(window);
    EXPECT_TRUE(E2E::findWindows(display, panelWindowName).empty());
    std::optional<E2E::Rect> area = E2E::windowGeometry(display, *window);
    ASSERT_TRUE(area);
    // The stored configuration's 800 x 600, not the panel's size or place.
    EXPECT_EQ(area->width, 800);
    EXPECT_EQ(area->height, 600);
    EXPECT_LT(area->x, panelX);
    std::optional<int> status = releaseQUntilExit(*window);
    EXPECT_TRUE(exitedWith(status, 0)) << describeStatus(status) << diagnostics();
}

// Media the view cannot do without: set-up ends with 1 and a message in the
// log and on standard error, never a crash or a window left showing nothing.
struct MissingMedia {
    const char* name;
    const char* file;  // in media/
    const char* message;
};

class HeadsetViewMissingMedia : public HeadsetView, public ::testing::WithParamInterface<MissingMedia> {};

TEST_P(HeadsetViewMissingMedia, EndsWithOneAndAMessage)
{
    const MissingMedia& m = GetParam();
    ASSERT_TRUE(std::filesystem::remove(runDir + "/media/" + m.file));
    startService({"--model", "hx2", "--panel-at", std::to_string(panelX) + ",0"});
    startTervalen();
    std::optional<int> status = app->waitForExit(startTimeout);
    EXPECT_TRUE(exitedWith(status, 1)) << describeStatus(status) << diagnostics();
    EXPECT_NE(log().find(m.message), std::string::npos) << diagnostics();
    EXPECT_NE(output().find(m.message), std::string::npos) << diagnostics();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeadsetViewMissingMedia,
    ::testing::Values(
        MissingMedia{"DistortionMaterials", "distortion_mesh.material",
                     "The distortion material \"LVR/DistortionMeshMaterial_0\" is missing"},
        MissingMedia{"DistortionProgram", "distortion_mesh_vp.glsl",
                     "The distortion material \"LVR/DistortionMeshMaterial_0\" cannot be drawn"},
        MissingMedia{"Sky", "cloudy_sky.material", "The sky material \"Examples/CloudySky\" is missing"},
        MissingMedia{"Cube", "Cube.mesh", "The mesh \"Cube.mesh\" is missing"}),
    [](const ::testing::TestParamInfo<MissingMedia>& info) { return std::string(info.param.name); });

}  // namespace
