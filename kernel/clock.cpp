/*
 * Supplies monotonic time in nanoseconds and two pure conversions for raw counters. The legacy
 * conversion carries its wrap count, offset and last result from call to call in the caller's
 * state.
 */
#include "kernel/clock.h"

#include <ctime>

namespace LVR {

uint64_t counterToNanoseconds(uint64_t ticks, uint64_t frequency)
{
    if (frequency == 0)
        return 0;
    // With 25 ticks at frequency 10, this gives 2 s plus 5 * 1e9 / 10 ns, or 2.5 s.
    return (ticks / frequency) * 1000000000ull + ((ticks % frequency) * 1000000000ull) / frequency;
}

uint64_t legacyClockNanoseconds(LegacyClockState& state, uint64_t counterNs, uint32_t milliseconds)
{
    // A smaller reading means the 32-bit timer wrapped, so the count extends it to 64 bits.
    if (milliseconds < state.lastMilliseconds)
        ++state.wrapCount;
    state.lastMilliseconds = milliseconds;

    const uint64_t m = ((uint64_t(state.wrapCount) << 32) | milliseconds) * 1000000ull;
    if (state.offset == 0)
        state.offset = counterNs - m;
    uint64_t r = counterNs - state.offset;

    if (r > m + 2000000ull) {
        r = m + 2000000ull > state.last ? m + 2000000ull : state.last;
        // Moving the offset makes later readings continue from the corrected value.
        state.offset = counterNs - r;
    } else if (r < m - 1000000ull) {
        r = m - 1000000ull > state.last ? m - 1000000ull : state.last;
        state.offset = counterNs - r;
    }
    state.last = r;
    return r;
}

uint64_t SystemClock::nanoseconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec);
}

double SystemClock::seconds() { return double(nanoseconds()) * 1e-9; }

// The monotonic clock needs neither set-up nor tear-down.
void SystemClock::initialize() {}
void SystemClock::shutdown() {}

} // namespace LVR
