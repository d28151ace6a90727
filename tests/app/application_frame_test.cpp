// End-to-end tests of the application frame: tervalen runs in a copy of its
// run folder on a private Xvfb server, against a real tracking-service, and is
// driven as a person would, with xdotool, screenshots and window-manager
// requests. The run folder holds "debug_startup.txt", so the program opens an
// ordinary window (the panel window has its own tests).

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "app/tervalen_run_fixture.h"
#include "support/x_session.h"

namespace {

using E2E::Seconds;

const char* const renderWindowName = "^OGRE Render Window$";
const char* const configDialogName = "^Rendering Settings$";

// Generous bounds: the machine may be slow and busy; a passing test does not
// wait for them.
const Seconds startTimeout(90);
const Seconds exitTimeout(60);

using E2E::describeStatus;
using E2E::exitedWith;

bool sameColour(const unsigned char* a, const unsigned char* b)
{
    return a[0] == b[0] && a[1] == b[1] && a[2] == b[2];
}

class ApplicationFrame : public TervalenRunFixture {
protected:
    void SetUp() override
    {
        TervalenRunFixture::SetUp();
        if (HasFatalFailure())
            return;
        std::ofstream(runDir + "/debug_startup.txt") << "\n";
        startService({"--motion", "still"});
    }

    // Waits for the render window and for it to show a picture (not one
    // colour all over); the loop runs from then on.
    unsigned long waitForPicture()
    {
        std::optional<unsigned long> window = E2E::waitForWindow(display, renderWindowName, startTimeout, app.get());
        if (!window) {
            ADD_FAILURE() << "no render window appeared (" << describeStatus(app->waitForExit(Seconds(0))) << ")"
                          << diagnostics();
            return 0;
        }
        auto end = std::chrono::steady_clock::now() + startTimeout;
        int shot = 0;
        while (std::chrono::steady_clock::now() < end && app->running()) {
            if (showsPicture(*window, scratch + "/shot" + std::to_string(shot++ % 2) + ".ppm"))
                return *window;
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        ADD_FAILURE() << "the window never showed a picture (" << describeStatus(app->waitForExit(Seconds(0)))
                      << ")" << diagnostics();
        return 0;
    }

    // True when the window's middle and its left edge differ: the headset
    // view, black at the rims, drawn.
    bool showsPicture(unsigned long window, const std::string& file)
    {
        std::optional<E2E::Rect> area = E2E::windowGeometry(display, window);
        E2E::Image image = E2E::screenshot(display, file);
        if (!area || !image.valid() || area->width < 100 || area->height < 100)
            return false;
        const int y = area->y + area->height / 2;
        return !sameColour(image.pixel(area->x + area->width / 4, y), image.pixel(area->x + 1, y));
    }

    std::optional<int> releaseKeyUntilExit(unsigned long window, const std::string& key)
    {
        return E2E::releaseKeyUntilExit(display, window, key, *app, exitTimeout);
    }

    // Ogre's configuration dialog has its two buttons side by side in the
    // only widget with exactly two children: Cancel on the left, Accept on
    // the right.
    std::optional<E2E::Rect> cancelButton(unsigned long dialog)
    {
        std::vector<E2E::ChildWindow> tree = E2E::windowTree(display, dialog);
        const E2E::ChildWindow* box = nullptr;
        for (const E2E::ChildWindow& w : tree) {
            if (w.childCount == 2)
                box = &w;
        }
        if (!box)
            return std::nullopt;
        std::optional<E2E::Rect> left;
        for (size_t i = size_t(box - tree.data()) + 1; i < tree.size() && tree[i].depth > box->depth; ++i) {
            if (tree[i].depth == box->depth + 1 && (!left || tree[i].rootArea.x < left->x))
                left = tree[i].rootArea;
        }
        return left;
    }

};

TEST_F(ApplicationFrame, ShowsTheViewKeepsRunningOnVAndQuitsWithZeroWhenQIsReleased)
{
    startServer();
    startTervalen();
    unsigned long window = waitForPicture();
    ASSERT_NE(window, 0u);

    // V toggles the raw view; the program keeps running.
    E2E::runCommand({XDOTOOL_PROGRAM, "windowfocus", "--sync", std::to_string(window)}, display);
    E2E::runCommand({XDOTOOL_PROGRAM, "key", "v"}, display);
    EXPECT_FALSE(app->waitForExit(Seconds(2))) << "V ended the program" << diagnostics();

    std::optional<int> status = releaseKeyUntilExit(window, "q");
    EXPECT_TRUE(exitedWith(status, 0)) << describeStatus(status) << diagnostics();
    EXPECT_TRUE(E2E::findWindows(display, renderWindowName).empty());
}

TEST_F(ApplicationFrame, ClosingTheWindowThroughTheWindowManagerProtocolEndsWithZero)
{
    startServer();
    startTervalen();
    unsigned long window = waitForPicture();
    ASSERT_NE(window, 0u);

    // A window manager only sends the close request to windows that take part
    // in the protocol.
    std::vector<std::string> protocols = E2E::windowProtocols(display, window);
    std::string listed;
    for (const std::string& p : protocols)
        listed += " " + p;
    EXPECT_NE(std::find(protocols.begin(), protocols.end(), "WM_DELETE_WINDOW"), protocols.end())
        << "WM_PROTOCOLS lists only:" << listed;

    ASSERT_TRUE(E2E::requestClose(display, window));
    std::optional<int> status = app->waitForExit(exitTimeout);
    EXPECT_TRUE(exitedWith(status, 0)) << describeStatus(status) << "; the window "
                                       << (E2E::findWindows(display, renderWindowName).empty() ? "is gone" : "still exists")
                                       << diagnostics();
}

TEST_F(ApplicationFrame, ControlHeldAtStartShowsTheDialogAndCancellingExitsWithOne)
{
    ASSERT_TRUE(std::filesystem::exists(runDir + "/ogre.cfg"));
    const std::string storedConfig = E2E::readFile(runDir + "/ogre.cfg");
    startServer();

    // xdotool keeps Control down while it lives; the server lets go of the key
    // when it ends.
    auto holder = std::make_unique<E2E::Process>(
        std::vector<std::string>{XDOTOOL_PROGRAM, "keydown", "Control_L", "sleep", "300"}, "", display,
        scratch + "/holder.out");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(holder->running()) << E2E::readFile(scratch + "/holder.out");
    startTervalen();

    std::optional<unsigned long> dialog = E2E::waitForWindow(display, configDialogName, startTimeout, app.get());
    ASSERT_TRUE(dialog) << "no configuration dialog (" << describeStatus(app->waitForExit(Seconds(0))) << ")"
                        << diagnostics();
    holder->stop(SIGTERM);
    E2E::runCommand({XDOTOOL_PROGRAM, "keyup", "Control_L"}, display);
    EXPECT_TRUE(E2E::findWindows(display, renderWindowName).empty()) << "a render window exists beside the dialog";

    // Click Cancel until the program ends (a click may land before the
    // dialog is ready for it).
    std::optional<int> status;
    auto end = std::chrono::steady_clock::now() + exitTimeout;
    while (!status && std::chrono::steady_clock::now() < end) {
        if (std::optional<E2E::Rect> cancel = cancelButton(*dialog)) {
            int x = cancel->x + cancel->width / 2, y = cancel->y + cancel->height / 2;
            E2E::runCommand({XDOTOOL_PROGRAM, "mousemove", "--sync", std::to_string(x), std::to_string(y)}, display);
            E2E::runCommand({XDOTOOL_PROGRAM, "click", "1"}, display);
        }
        status = app->waitForExit(Seconds(5));
    }
    EXPECT_TRUE(exitedWith(status, 1)) << describeStatus(status) << diagnostics();
    EXPECT_TRUE(E2E::findWindows(display, renderWindowName).empty());
    EXPECT_EQ(log().find("GLXWindow::create"), std::string::npos) << "a render window was created";
    EXPECT_EQ(E2E::readFile(runDir + "/ogre.cfg"), storedConfig);
}

// Set-up failures: each ends with exit code 1 and a clear message in the log
// (and on standard error), never with a signal or a hang.
struct BadInput {
    const char* name;
    bool withDisplay;
    std::vector<std::string> serverArgs;
    std::vector<std::string> removed;  // paths in the run folder
    const char* message;
};

void PrintTo(const BadInput& input, std::ostream* out)
{
    *out << input.name;
}

class ApplicationFrameBadInput : public ApplicationFrame, public ::testing::WithParamInterface<BadInput> {};

TEST_P(ApplicationFrameBadInput, EndsWithOneAndAClearMessage)
{
    const BadInput& input = GetParam();
    for (const std::string& path : input.removed)
        std::filesystem::remove_all(runDir + "/" + path);
    if (input.withDisplay)
        startServer(input.serverArgs);
    startTervalen();

    std::optional<int> status = app->waitForExit(startTimeout);
    EXPECT_TRUE(exitedWith(status, 1)) << describeStatus(status) << diagnostics();
    EXPECT_NE(log().find(input.message), std::string::npos) << "log lacks: " << input.message << diagnostics();
    EXPECT_NE(output().find(input.message), std::string::npos) << "output lacks: " << input.message;
    if (input.withDisplay) {
        EXPECT_TRUE(E2E::findWindows(display, renderWindowName).empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ApplicationFrameBadInput,
    ::testing::Values(
        BadInput{"NoDisplay", false, {}, {}, "No X display could be opened (DISPLAY is not set)"},
        BadInput{"NoDisplayNoOgreCfg", false, {}, {"ogre.cfg"}, "No X display could be opened (DISPLAY is not set)"},
        BadInput{"NoPluginsCfg", true, {}, {"plugins.cfg"}, "No Ogre render system is available"},
        BadInput{"NoMediaFolder", true, {}, {"media"}, "The resource folder ./media is missing"},
        BadInput{"RenderSystemCannotStart", true, {"-extension", "GLX"}, {},
                 "The render system could not open its window"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

}  // namespace
