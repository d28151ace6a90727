/*
 * Measures drawing speed and the runtime's share of CPU time, with clocks that start at the first
 * frame.
 */
#include "app/frame_statistics.h"

#include <cstdio>
#include <ctime>

namespace {

double clockSeconds(clockid_t clock)
{
    timespec t = {};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

}  // namespace

FrameStatistics::FrameStatistics()
    : frames(0), firstFrameWall(0.0), firstFrameCpu(0.0), runtimeCpu(0.0), callsStartedCpu(0.0)
{
}

void FrameStatistics::frameStarted()
{
    // Only the first frame sets the baselines, so setup time is left out.
    if (frames++ == 0) {
        firstFrameWall = clockSeconds(CLOCK_MONOTONIC);
        // The whole process: the software renderer draws on threads of its own.
        firstFrameCpu = clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
    }
}

void FrameStatistics::runtimeCallsBegin()
{
    // This clock counts the calling thread alone, so begin and end must run on the same thread, in
    // pairs.
    callsStartedCpu = clockSeconds(CLOCK_THREAD_CPUTIME_ID);
}

void FrameStatistics::runtimeCallsEnd()
{
    runtimeCpu += clockSeconds(CLOCK_THREAD_CPUTIME_ID) - callsStartedCpu;
}

std::string FrameStatistics::summary() const
{
    // Without a frame there is no baseline, so the times stay zero, and the checks below avoid
    // dividing by them. 600 frames in 10 s print as 60.00 per second.
    const double wall = frames > 0 ? clockSeconds(CLOCK_MONOTONIC) - firstFrameWall : 0.0;
    const double cpu = frames > 0 ? clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - firstFrameCpu : 0.0;
    char text[256];
    std::snprintf(text, sizeof text,
                  "Frames: %ld in %.1f s (%.2f per second); runtime calls %.4f s of %.2f s CPU time (%.3f %%)", frames,
                  wall, wall > 0.0 ? double(frames) / wall : 0.0, runtimeCpu, cpu,
                  cpu > 0.0 ? runtimeCpu / cpu * 100.0 : 0.0);
    return text;
}
