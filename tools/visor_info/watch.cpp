/*
 * Prints a running log of the predicted head pose, as aligned text or JSON, until a stop signal
 * arrives or a write fails. Each pass of the loop takes one snapshot, formats it as a line, writes
 * it, then sleeps inside sigtimedwait, so the same call paces the samples and notices the signal.
 * That works only while the signals from stopSignals are blocked beforehand.
 */
#include "tools/visor_info/watch.h"

#include "tools/visor_info/bit_names.h"
#include "tools/visor_info/head_angles.h"
#include "tools/visor_info/json_report.h"
#include "tools/visor_info/text_format.h"

#include <cerrno>
#include <cmath>
#include <ctime>
#include <string>

namespace LVR::VisorInfo {

namespace {

// Column widths follow the format in textLine; change both together.
const char TextHeader[] = "# time s    yaw °  pitch °   roll °      x m      y m      z m  status\n";

// Joins the set bits' names with commas, adds bits without a name as one hex value, and gives "-"
// when no bit is set, so the column is never blank.
std::string statusNames(uint32_t status)
{
    const DecodedBits decoded = decodeBits(status, TrackingStatusNames);
    std::string names;
    for (const std::string& name : decoded.names)
        names += (names.empty() ? "" : ",") + name;
    if (decoded.unnamed)
        names += (names.empty() ? "" : ",") + hexText(decoded.unnamed, 2);
    return names.empty() ? "-" : names;
}

std::string textLine(double time, const TrackingSnapshot& s)
{
    const HeadAngles a = headAngles(s.head.pose.orientation);
    const Vec3f& p = s.head.pose.position;
    return formatText("%8.3f %8.2f %8.2f %8.2f %8.3f %8.3f %8.3f  %s %s\n", time, tidy(a.yaw, 2), tidy(a.pitch, 2),
                      tidy(a.roll, 2), tidy(p.x, 3), tidy(p.y, 3), tidy(p.z, 3),
                      hexText(s.trackingStatus, 2).c_str(), statusNames(s.trackingStatus).c_str());
}

std::string jsonLine(double time, const TrackingSnapshot& s)
{
    const HeadAngles a = headAngles(s.head.pose.orientation);
    const Quat4f& q = s.head.pose.orientation;
    const Vec3f& p = s.head.pose.position;
    const Json sample = {
        {"time", time},
        {"yaw", a.yaw},
        {"pitch", a.pitch},
        {"roll", a.roll},
        {"position", {{"x", p.x}, {"y", p.y}, {"z", p.z}}},
        {"orientation", {{"x", q.x}, {"y", q.y}, {"z", q.z}, {"w", q.w}}},
        {"status", jsonBits(s.trackingStatus, TrackingStatusNames)},
    };
    return jsonText(sample, -1) + "\n";
}

} // namespace

sigset_t stopSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void watchHeadPose(HmdDescriptor* hmd, double hz, bool json, FILE* out)
{
    const sigset_t stop = stopSignals();
    // `hz` must be above zero; 50 gives a period of 0.02 s.
    const double period = 1.0 / hz;
    const double start = visorTimeSeconds();
    double next = start;
    if (!json && !writeText(out, TextHeader))
        return;
    for (;;) {
        const double now = visorTimeSeconds();
        const TrackingSnapshot snapshot = visorTrackingSnapshot(hmd, now);
        if (!writeText(out, json ? jsonLine(now - start, snapshot) : textLine(now - start, snapshot)))
            return;
        // Advancing the schedule rather than the current time keeps sampling and writing time from
        // adding up: at 50 Hz, 0.005 s of work leaves a wait of 0.015 s.
        next += period;
        double wait = next - visorTimeSeconds();
        // Behind (a busy machine): keep the beat from now on, without a burst.
        if (wait < 0.0) {
            next = visorTimeSeconds();
            wait = 0.0;
        }
        // Whole seconds and nanoseconds are split: 1.25 becomes 1 and 250000000.
        timespec timeout{time_t(wait), long((wait - std::floor(wait)) * 1e9)};
        int got;
        // A timeout gives -1 with EAGAIN, which leaves this loop for the next sample; EINTR, from
        // another signal's handler, waits again.
        do
            got = sigtimedwait(&stop, nullptr, &timeout);
        while (got < 0 && errno == EINTR);
        if (got > 0)
            return;
    }
}

} // namespace LVR::VisorInfo
