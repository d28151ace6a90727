#include "openxr/frame_pacing.h"

#include <cerrno>
#include <cmath>
#include <ctime>

namespace LVR::OpenXR {

namespace {

constexpr double NanosecondsPerSecond = 1e9;

XrDuration nanoseconds(double seconds) { return XrDuration(std::llround(seconds * NanosecondsPerSecond)); }

} // namespace

bool FramePacing::measure(HmdDescriptor* hmd)
{
    // One frame of the HMD's frame clock: its start, the start of the
    // following frame and the middle of its scan-out.
    const FrameTimes times = visorFrameTimingBegin(hmd, 0);
    visorFrameTimingEnd(hmd);
    framePeriod = nanoseconds(times.followingFrameSeconds - times.frameStartSeconds);
    displayDelay = nanoseconds(times.scanoutMidSeconds - times.frameStartSeconds);
    origin = nanoseconds(times.frameStartSeconds);
    return framePeriod > 0 && displayDelay > 0;
}

XrTime FramePacing::nextIntervalStart(XrTime now)
{
    // Intervals from the origin to the first one that starts at or after now.
    const XrDuration elapsed = now - origin;
    const int64_t intervals = elapsed <= 0 ? 0 : (elapsed + framePeriod - 1) / framePeriod;
    XrTime start = origin + intervals * framePeriod;
    if (start <= lastStart)
        start = lastStart + framePeriod;
    lastStart = start;
    return start;
}

void sleepUntil(XrTime time)
{
    timespec until{time_t(time / 1000000000), long(time % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

} // namespace LVR::OpenXR
