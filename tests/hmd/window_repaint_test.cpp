// Mirroring switched off and on repaints the bound window, on a private Xvfb
// server; a stale window id or no display at all does no harm.
#include "display/display_shim.h"
#include "hmd/hmd_state.h"
#include "hmd/window_repaint.h"
#include "service/headset_model.h"
#include "support/runtime_fixture.h"
#include "support/temp_folder.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace LVR;

// The fixture runs against its own X server. Its Xlib connection listens for Expose events, so a
// repaint request shows up as a countable event.
class WindowRepaintTest : public LVR::Test::RuntimeTest {
protected:
    void SetUp() override
    {
        LVR::Test::RuntimeTest::SetUp();
        ASSERT_TRUE(server.ok());
        setenv("DISPLAY", server.display().c_str(), 1);
        display = XOpenDisplay(server.display().c_str());
        ASSERT_NE(display, nullptr);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 200, 100, 0, 0, 0);
        // Expose events must be selected before mapping; otherwise the one from mapping could
        // arrive later and be counted as a repaint.
        XSelectInput(display, window, ExposureMask);
        XMapWindow(display, window);
        XSync(display, False);
        exposures(); // the first one, from mapping
    }
    void TearDown() override
    {
        // TearDown also runs after a failed assertion in SetUp, where display may still be null.
        if (display)
            XCloseDisplay(display);
        unsetenv("DISPLAY");
        LVR::Test::RuntimeTest::TearDown();
    }

    // Expose events (whole-window ones count once) that arrive within 0.5 s.
    int exposures()
    {
        int count = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
        while (std::chrono::steady_clock::now() < until) {
            // XPending does not block, whereas XNextEvent on an empty queue would wait past the
            // deadline.
            while (XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                // A repaint may arrive as several rectangles; count is the number still to follow,
                // so 0 marks the last.
                if (event.type == Expose && event.xexpose.count == 0)
                    ++count;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return count;
    }

    // Must stay above server, whose initializer uses this path; members are destroyed in reverse,
    // so the folder outlives the server.
    LVR::Test::TempFolder scratch{"lvr-repaint-"};
    LVR::Test::XServer server{scratch.path().string()};
    Display* display = nullptr;
    Window window = 0;
};

TEST_F(WindowRepaintTest, MirroringOffAndOnRepaintsTheBoundWindowTwice)
{
    const HmdHardwareInfo info = Service::makeHeadsetModel(Service::HeadsetKind::HX2, {0, 0}).info;
    CAPI::HMDState state(Service::ServiceHmdTicket{}, info, nullptr, nullptr);
    Win32::DisplayShim& shim = Win32::DisplayShim::instance();

    state.applyHmdCaps(0x2000);
    EXPECT_EQ(exposures(), 0) << "no window bound yet";
    state.applyHmdCaps(0);

    state.bindWindow(window);
    EXPECT_EQ(shim.window, uint64_t(window));
    state.applyHmdCaps(0x2000);
    EXPECT_FALSE(shim.enabled);
    // The bit is already set, so this call adds no repaint; the changes to 0x2000 and back to 0
    // give the two.
    state.applyHmdCaps(0x2000);
    state.applyHmdCaps(0);
    EXPECT_EQ(exposures(), 2) << "one repaint per change of the bit";
    EXPECT_TRUE(shim.enabled);
}

TEST_F(WindowRepaintTest, StaleWindowOrNoDisplayDoesNoHarm)
{
    EXPECT_TRUE(requestWindowRepaint(0x7ffffff)) << "a window that does not exist is ignored";
    EXPECT_TRUE(requestWindowRepaint(window));
    // Both requests returned true, but just the one for the live window yields an event.
    EXPECT_EQ(exposures(), 1);
    unsetenv("DISPLAY");
    EXPECT_FALSE(requestWindowRepaint(window));
}

} // namespace
