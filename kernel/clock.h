// The runtime clock: monotonic nanoseconds, machine-wide, so the tracking
// service and the runtime share one time base.
#pragma once

#include <cstdint>

namespace LVR {

class SystemClock {
public:
    static uint64_t nanoseconds();
    static double seconds();

    // Called only by RuntimeSystem.
    static void initialize();
    static void shutdown();
};

// Converts a counter reading at a given frequency to nanoseconds, split so
// that the product does not overflow.
uint64_t counterToNanoseconds(uint64_t ticks, uint64_t frequency);

// The legacy clock path of systems whose fine counter drifts: it keeps the
// counter within -1 ms ... +2 ms of a coarse millisecond timer and never
// returns less than its previous value when it corrects. Pure: the caller
// supplies both readings. Not selected on this platform.
struct LegacyClockState {
    uint32_t lastMilliseconds = 0;
    uint32_t wrapCount = 0;
    uint64_t offset = 0;
    uint64_t last = 0;
};

uint64_t legacyClockNanoseconds(LegacyClockState& state, uint64_t counterNs, uint32_t milliseconds);

} // namespace LVR
