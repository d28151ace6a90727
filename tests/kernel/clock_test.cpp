#include "kernel/clock.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using namespace LVR;

TEST(SystemClock, NeverGoesBackwardsOnAnyThread)
{
    auto check = [] {
        uint64_t previous = SystemClock::nanoseconds();
        for (int i = 0; i < 200000; ++i) {
            const uint64_t now = SystemClock::nanoseconds();
            if (now < previous)
                return false;
            previous = now;
        }
        return true;
    };
    bool otherOk = false;
    std::thread other([&] { otherOk = check(); });
    EXPECT_TRUE(check());
    other.join();
    EXPECT_TRUE(otherOk);

    const uint64_t ns = SystemClock::nanoseconds();
    const double s = SystemClock::seconds();
    EXPECT_GE(s, double(ns) * 1e-9);
    EXPECT_LT(s, double(ns) * 1e-9 + 1.0);
}

TEST(SystemClock, CounterConversionDoesNotOverflow)
{
    EXPECT_EQ(counterToNanoseconds(3, 1000), 3000000u);
    EXPECT_EQ(counterToNanoseconds(10000000, 10000000), 1000000000u);
    // Ten years of a 10 MHz counter: the naive product would overflow 64 bits.
    const uint64_t ticks = 10ull * 365 * 86400 * 10000000ull + 1;
    EXPECT_EQ(counterToNanoseconds(ticks, 10000000), 10ull * 365 * 86400 * 1000000000ull + 100);
    EXPECT_EQ(counterToNanoseconds(5, 0), 0u);
}

constexpr uint64_t ms = 1000000;

TEST(LegacyClock, FollowsTheFineCounterWithinTheWindow)
{
    LegacyClockState state;
    const uint64_t base = 777 * ms + 123;
    EXPECT_EQ(legacyClockNanoseconds(state, base, 100), 100 * ms);
    // 0.5 ms later on the counter, same millisecond on the timer: fine-grained.
    EXPECT_EQ(legacyClockNanoseconds(state, base + ms / 2, 100), 100 * ms + ms / 2);
    EXPECT_EQ(legacyClockNanoseconds(state, base + 3 * ms, 102), 103 * ms);
}

TEST(LegacyClock, CounterRunningAheadIsPulledBackToTwoMilliseconds)
{
    LegacyClockState state;
    const uint64_t base = 50 * ms;
    legacyClockNanoseconds(state, base, 1000);
    // The counter jumps 5 ms ahead of the timer.
    const uint64_t r = legacyClockNanoseconds(state, base + 6 * ms, 1001);
    EXPECT_EQ(r, 1003 * ms);
    // The next reading continues from the corrected offset.
    EXPECT_EQ(legacyClockNanoseconds(state, base + 6 * ms + 100, 1002), 1003 * ms + 100);
}

TEST(LegacyClock, CorrectionNeverGoesBelowThePreviousValue)
{
    LegacyClockState state;
    legacyClockNanoseconds(state, 10 * ms, 1000);
    const uint64_t ahead = legacyClockNanoseconds(state, 12 * ms, 1000); // 2 ms ahead, kept
    EXPECT_EQ(ahead, 1002 * ms);
    // The counter leaps again, but the timer has not moved: 2 ms ahead of 1000 ms
    // would be allowed, and it may not return less than before.
    const uint64_t again = legacyClockNanoseconds(state, 30 * ms, 1000);
    EXPECT_EQ(again, 1002 * ms);
    // Falling behind by more than 1 ms is pulled up, still never backwards.
    const uint64_t behind = legacyClockNanoseconds(state, 30 * ms + 1, 1010);
    EXPECT_EQ(behind, 1009 * ms);
    EXPECT_GE(behind, again);
}

TEST(LegacyClock, MillisecondTimerWrapIsCounted)
{
    LegacyClockState state;
    legacyClockNanoseconds(state, 1000 * ms, 0xFFFFFFF0u);
    const uint64_t r = legacyClockNanoseconds(state, 1000 * ms + 32 * ms, 0x10u);
    EXPECT_EQ(state.wrapCount, 1u);
    EXPECT_EQ(r, (uint64_t(1) << 32 | 0x10u) * ms);
}

} // namespace
