// The head's tracking snapshot as the runtime reads it: never asked further
// ahead than liblvr predicts, and not tracked once the service's record has
// stopped advancing.
#pragma once

#include <lvr/visor.h>

namespace LVR::OpenXR {

// A record whose latest sample is this old has stopped advancing (a frozen
// service): the head is no longer tracked.
constexpr double StaleSampleSeconds = 0.5;

struct HeadSnapshot {
    TrackingSnapshot snapshot;
    // The record has stopped advancing: `snapshot` is its latest sample,
    // its tracked bits as the service last set them.
    bool stale = false;
};

// The head at `seconds` (visorTimeSeconds' clock). liblvr predicts at most
// 0.1 s past its latest sample and notes each later time on its log, so a
// later time is asked for as that limit: quietly, as far as it predicts.
HeadSnapshot headSnapshot(HmdDescriptor* hmd, double seconds);

} // namespace LVR::OpenXR
