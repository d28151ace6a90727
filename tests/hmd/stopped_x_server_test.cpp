// $DISPLAY names an X server that has stopped answering (a stopped Xvfb), in
// a program that never uses X itself: starting the runtime must not wait for
// the server, a call that needs the display reports none within a bound, and
// once the server answers again the display is reached again.
#include "hmd/window_repaint.h"
#include "lvr/visor.h"
#include "support/temp_folder.h"
#include "support/x_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include <signal.h>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

TEST(StoppedXServer, StartUpReturnsAndRepaintsReportNoDisplayUntilItAnswers)
{
    LVR::Test::TempFolder scratch("lvr-stopped-x-");
    LVR::Test::XServer server(scratch.path().string());
    ASSERT_TRUE(server.ok());
    setenv("DISPLAY", server.display().c_str(), 1);
    ASSERT_EQ(kill(server.pid(), SIGSTOP), 0);

    std::promise<bool> started;
    std::future<bool> returned = started.get_future();
    std::thread startUp([&] { started.set_value(visorStartup()); });
    const bool inTime = returned.wait_for(20s) == std::future_status::ready;
    if (!inTime)
        kill(server.pid(), SIGKILL); // the stuck connection then fails
    startUp.join();
    ASSERT_TRUE(inTime) << "visorStartup still waited on the stopped server after 20 s";
    EXPECT_TRUE(returned.get());

    // Twice: the second call finds the first one's connection still waiting
    // and does not wait again.
    const Clock::time_point askedAt = Clock::now();
    EXPECT_FALSE(LVR::requestWindowRepaint(0x200001));
    EXPECT_FALSE(LVR::requestWindowRepaint(0x200001));
    EXPECT_LT(Clock::now() - askedAt, 10s);

    // Once the server answers again, so do repaints (a window that does not
    // exist is ignored).
    ASSERT_EQ(kill(server.pid(), SIGCONT), 0);
    bool answered = false;
    for (const Clock::time_point until = Clock::now() + 20s; !answered && Clock::now() < until;) {
        answered = LVR::requestWindowRepaint(0x200001);
        if (!answered)
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(answered);

    visorCleanup();
    unsetenv("DISPLAY");
}

} // namespace
