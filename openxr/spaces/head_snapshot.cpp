#include "openxr/spaces/head_snapshot.h"

#include <algorithm>

namespace LVR::OpenXR {

namespace {

// How far past its latest sample liblvr predicts, less a microsecond: the
// sum of a sample time and 0.1 s may round to a little more than 0.1 s past it.
constexpr double PredictionReachSeconds = 0.1 - 1e-6;

} // namespace

HeadSnapshot headSnapshot(HmdDescriptor* hmd, double seconds)
{
    // Now is never before the latest sample, so this snapshot names that
    // sample's time (an earlier time would be read from the record's history).
    const TrackingSnapshot latest = visorTrackingSnapshot(hmd, visorTimeSeconds());
    if (!(latest.trackingStatus & TrackingStatus_OrientationTracked))
        return {latest, false};
    const double sampled = latest.head.sampleTime;
    if (visorTimeSeconds() - sampled > StaleSampleSeconds)
        return {visorTrackingSnapshot(hmd, sampled), true};
    return {visorTrackingSnapshot(hmd, std::min(seconds, sampled + PredictionReachSeconds)), false};
}

} // namespace LVR::OpenXR
