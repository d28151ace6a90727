#include "openxr/session/frame_pacing.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <ctime>

namespace LVR::OpenXR {

namespace {

constexpr double NanosecondsPerSecond = 1e9;
// Added to the application's longest recent frame: what it may vary by, and
// what its fences need to signal, before the compositor looks at the frame.
constexpr XrDuration ApplicationMargin = 2'000'000;

XrDuration nanoseconds(double seconds) { return XrDuration(std::llround(seconds * NanosecondsPerSecond)); }

} // namespace

bool FramePacing::measure(const FrameTimes& times)
{
    // One frame of the HMD's frame clock: its start, the start of the
    // following frame and the middle of its scan-out.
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

PacedFrame FramePacing::nextFrame(XrTime now, const RefreshSchedule& schedule)
{
    const XrDuration period = schedule.period > 0 ? schedule.period : framePeriod;
    // How long before its refresh the application is woken: its longest
    // recent frame but one (a single hitch is not its pace) and the margin;
    // a whole period until it has ended two.
    XrDuration longest = 0, second = 0;
    for (XrDuration d : recent) {
        if (d > longest) {
            second = longest;
            longest = d;
        } else if (d > second) {
            second = d;
        }
    }
    const XrDuration lead = second > 0 ? second + ApplicationMargin : period;
    XrTime refresh = schedule.next;
    if (refresh < now + lead)
        refresh += ((now + lead - refresh + period - 1) / period) * period;
    if (lastStart > 0 && refresh < lastStart + period)
        refresh += ((lastStart + period - refresh + period - 1) / period) * period;
    lastStart = refresh;
    return {std::max(now, refresh - lead), refresh, period};
}

void FramePacing::frameEnded(XrTime waitReturned, XrTime ended)
{
    const XrDuration duration = ended - std::max(waitReturned, lastEnded);
    lastEnded = ended;
    recent[recentIndex++ % (sizeof recent / sizeof recent[0])] = std::max<XrDuration>(duration, 1);
}

XrTime FramePacing::refreshFor(XrTime displayTime) const
{
    const XrTime refresh = displayTime - displayDelay;
    return lastStart > 0 ? std::min(refresh, lastStart) : refresh;
}

void sleepUntil(XrTime time)
{
    timespec until{time_t(time / 1000000000), long(time % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

} // namespace LVR::OpenXR
