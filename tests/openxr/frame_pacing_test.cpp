// How xrWaitFrame paces an application on its compositor's refreshes, on a
// clock of the test's own: an application whose frames take their time is
// woken and given display times as the runtime would, and the test checks
// where each frame is aimed and how long each wait lasts.
// GoogleTest before the X headers, whose macros (None, Bool) it would trip over.
#include <gtest/gtest.h>

#include "openxr/session/frame_pacing.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace LVR::OpenXR {
namespace {

constexpr XrDuration Ms = 1'000'000;
// A 75 Hz panel whose refresh is shown 20 ms after it starts.
constexpr XrDuration Period = 13'333'333;
constexpr XrDuration Delay = 20 * Ms;
constexpr XrTime Origin = 1'000 * Ms;

FramePacing pacing()
{
    FrameTimes times{};
    times.frameStartSeconds = double(Origin) / 1e9;
    times.followingFrameSeconds = double(Origin + Period) / 1e9;
    times.scanoutMidSeconds = double(Origin + Delay) / 1e9;
    FramePacing made;
    EXPECT_TRUE(made.measure(times));
    return made;
}

// The compositor keeps up: its next refresh is the grid's next start.
RefreshSchedule keepingUp(XrTime now)
{
    const XrTime next = Origin + ((now - Origin + Period - 1) / Period) * Period;
    return {next, Period};
}

struct PacedRun {
    // Per frame: how far ahead of its wake the frame is aimed, and how long
    // its xrWaitFrame lasted.
    std::vector<XrDuration> ahead, waited;
};

// An application whose frame i takes work(i). A serial one calls
// xrWaitFrame again as soon as it has ended a frame; a pipelined one waits
// for its next frame on another thread as soon as the last one is begun
// (OpenXR's rule), and renders it once the last one is ended.
PacedRun run(int frames, const std::function<XrDuration(int)>& work, bool pipelined = false)
{
    FramePacing p = pacing();
    PacedRun out;
    XrTime called = Origin + 3 * Ms, ended = called;
    for (int i = 0; i < frames; ++i) {
        const PacedFrame frame = p.nextFrame(called, keepingUp(called));
        EXPECT_EQ((frame.refresh - Origin) % Period, 0) << "frame " << i << " is not aimed at a refresh";
        EXPECT_GE(frame.refresh, frame.wake) << "frame " << i;
        out.ahead.push_back(frame.refresh - frame.wake);
        out.waited.push_back(frame.wake - called);
        const XrTime begun = pipelined ? std::max(frame.wake, ended) : frame.wake;
        ended = begun + work(i);
        p.frameEnded(frame.wake, ended);
        called = pipelined ? begun : ended;
    }
    return out;
}

// After one slow frame, every frame but the one queued behind it is aimed
// at the refresh it can make, as before it: a period ahead at most, and no
// wait lasts longer than a period (no second stall once the slow frame
// leaves the frames remembered).
TEST(FramePacingTest, OneSlowFrameCostsNothingAfterItself)
{
    constexpr int Hitch = 40;
    for (bool pipelined : {false, true}) {
        SCOPED_TRACE(pipelined ? "pipelined" : "serial");
        const PacedRun paced = run(120, [](int i) { return i == Hitch ? 400 * Ms : 4 * Ms; }, pipelined);
        for (int i = Hitch + 2; i < 120; ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            EXPECT_LE(paced.ahead[size_t(i)], Period + 6 * Ms);
            EXPECT_LE(paced.waited[size_t(i)], Period);
        }
    }
}

// An application that is slow throughout, or slow often, is woken early
// enough for each frame to make the refresh it is aimed at.
TEST(FramePacingTest, AFrameTimeThatRecursSetsTheLead)
{
    struct Case {
        const char* what;
        std::function<XrDuration(int)> work;
        XrDuration needed; // how far ahead frames 20 on must be aimed
    };
    const Case cases[] = {
        {"every frame 30 ms", [](int) { return 30 * Ms; }, 30 * Ms},
        {"every fifth frame 50 ms", [](int i) { return i % 5 == 0 ? 50 * Ms : 4 * Ms; }, 50 * Ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool pipelined : {false, true}) {
            const PacedRun paced = run(60, c.work, pipelined);
            for (size_t i = 20; i < 60; ++i)
                EXPECT_GE(paced.ahead[i], c.needed) << "frame " << i << (pipelined ? ", pipelined" : ", serial");
        }
    }
}

// A frame is for the refresh its display time names, and never for one
// later than the latest xrWaitFrame aimed at.
TEST(FramePacingTest, AFrameIsForTheRefreshItsDisplayTimeNames)
{
    FramePacing p = pacing();
    const XrTime now = Origin + 3 * Ms;
    const PacedFrame frame = p.nextFrame(now, keepingUp(now));
    const XrTime shown = p.displayTime(frame.refresh);
    EXPECT_EQ(p.refreshFor(shown), frame.refresh);
    EXPECT_EQ(p.refreshFor(shown - 5 * Period), frame.refresh - 5 * Period);
    EXPECT_EQ(p.refreshFor(shown + 1000 * Period), frame.refresh);
}

} // namespace
} // namespace LVR::OpenXR
