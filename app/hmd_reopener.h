#pragma once

#include <chrono>
#include <future>

#include "lvr/visor.h"

// Opens the HMD again after the one in use was lost (its tracking service
// went away), without holding up frames: an attempt runs on a thread of its
// own, because opening waits up to 2 seconds while no service answers, and
// attempts start at most once a second.
class HmdReopener {
public:
    HmdReopener() = default;
    HmdReopener(const HmdReopener&) = delete;
    HmdReopener& operator=(const HmdReopener&) = delete;
    // Waits for an attempt in progress.
    ~HmdReopener();

    // Called once per frame while the HMD is lost: the HMD a finished
    // attempt opened (the caller owns it), else null; starts the next
    // attempt when none runs and the last one started a second ago or more.
    HmdDescriptor* poll();
    // Waits for an attempt in progress and closes what it opened; before
    // visorCleanup.
    void finish();

private:
    using Clock = std::chrono::steady_clock;
    std::future<HmdDescriptor*> attempt;
    Clock::time_point lastStart;
};

// Whether two HMDs show the same way: the same fields of view, panel
// resolution and eye order, and the same eye render parameters (lens
// placement, pixels per tangent, eye offsets) for the recommended fields of
// view. The meshes and eye set-up made for one then serve the other.
bool sameOptics(HmdDescriptor* a, HmdDescriptor* b);
