/*
 * Predicts when a frame will be lit on the panel and asks the tracking source for head poses at
 * those instants. initFromLayout comes before reset, which derives the first period and delay from
 * the layout. startFrame then fills the timing record that eyePose and timewarpMatrices read, and
 * finishFrame feeds the measured duration back into the period used by the next startFrame.
 * Without waitForSync the poses are taken for an instant just after the current clock reading
 * instead.
 */
#include "hmd/frame_clock.h"

#include "hmd/quaternion.h"

namespace LVR {

namespace {

bool validEye(EyeIndex eye) { return eye == 0 || eye == 1; }

// Row-major rotation matrix of a unit quaternion, acting on column vectors.
Mat4f rotationMatrix(const Quat4f& q)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    Mat4f m = {};
    // Example: 90 degrees about z has z = w = 0.7071, so m[0][0] is 0, m[0][1] is -1 and m[1][0]
    // is 1, which turns the x axis into the y axis.
    m.m[0][0] = w * w + x * x - y * y - z * z;
    m.m[0][1] = 2.0f * (x * y - w * z);
    m.m[0][2] = 2.0f * (x * z + w * y);
    m.m[1][0] = 2.0f * (x * y + w * z);
    m.m[1][1] = w * w - x * x + y * y - z * z;
    m.m[1][2] = 2.0f * (y * z - w * x);
    m.m[2][0] = 2.0f * (x * z - w * y);
    m.m[2][1] = 2.0f * (y * z + w * x);
    m.m[2][2] = w * w - x * x - y * y + z * z;
    m.m[3][3] = 1.0f;
    return m;
}

// The rotation from the render pose to the head orientation q, carried into
// tan-angle space (y down): the similarity transform by diag(1, -1, -1).
Mat4f timewarpMatrix(const Quat4f& renderOrientation, const Quat4f& q)
{
    Mat4f m = rotationMatrix(quatMultiply(quatConjugate(renderOrientation), q));
    // Only entries that mix x with y or z change sign; those between y and z are negated twice and
    // stay as they are.
    m.m[0][1] = -m.m[0][1];
    m.m[0][2] = -m.m[0][2];
    m.m[1][0] = -m.m[1][0];
    m.m[2][0] = -m.m[2][0];
    return m;
}

} // namespace

void FrameClock::initFromLayout(const HmdOpticsLayout& opticsLayout)
{
    layout = opticsLayout;
    pixelSwitchDelay = double(layout.shutter.pixelPersistence * 0.5f + layout.shutter.settleTime * 0.5f);
}

double FrameClock::estimateFramePeriod()
{
    if (!waitForSync)
        return 0.0;
    const double vsync = double(layout.shutter.vsyncToNextVsync);
    // At least four measured durations are needed before the filter's value replaces the nominal
    // one.
    if (frameDurations.count <= 3)
        return vsync;
    const double q = frameDurations.value();
    // A value over 1 ms too long is dropped, so slow frames do not stretch the prediction: with a
    // vsync of 0.0133, 0.0150 gives 0.0133 but 0.0140 is kept.
    return q > vsync + 0.001 ? vsync : q;
}

double FrameClock::estimateScanoutDelay() const
{
    return pixelSwitchDelay + (waitForSync ? syncedScanoutDelay : unsyncedScanoutDelay);
}

void FrameClock::reset(uint32_t frameNumber)
{
    // The count is cleared before estimateFramePeriod reads it, so the period restarts from the
    // nominal value. The zero times below tell startFrame to read the clock and finishFrame to
    // measure nothing.
    frameDurations.count = 0;
    timing.frameNumber = frameNumber;
    timing.followingFrameTime = 0.0;
    timing.frameStartTime = 0.0;
    timing.framePeriod = estimateFramePeriod();
    timing.scanoutDelay = estimateScanoutDelay();
}

void FrameClock::computeTiming(double frameStart, uint32_t frameNumber)
{
    const double d = timing.framePeriod;
    timing.frameNumber = frameNumber;
    timing.frameStartTime = frameStart;
    timing.followingFrameTime = frameStart + d;
    // Example: a start of 10.000, a period of 0.010 and a delay of 0.015 give a base of 10.025 and
    // a middle of 10.030.
    const double base = timing.followingFrameTime + timing.scanoutDelay;
    timing.scanoutMidTime = base + d * 0.5;
    timing.warpPointTime = 0.0;

    double left, right;
    switch (layout.shutter.kind) {
    case ShutterKind_Global:
    case ShutterKind_RollingTopToBottom:
        left = right = timing.scanoutMidTime;
        break;
    case ShutterKind_RollingLeftToRight:
        // Each eye covers half the width, so its centre is lit a quarter or three quarters into
        // the scan-out.
        left = base + 0.25 * d;
        right = base + 0.75 * d;
        break;
    case ShutterKind_RollingRightToLeft:
        left = base + 0.75 * d;
        right = base + 0.25 * d;
        break;
    default:
        return; // the eye and warp times keep their previous values
    }
    timing.eyeScanTimes[0] = left;
    timing.eyeScanTimes[1] = right;
    // A global shutter lights the whole panel at once; a rolling one scans
    // it out over the frame period.
    const bool global = layout.shutter.kind == ShutterKind_Global;
    for (auto& eye : timing.warpStartEndTimes) {
        eye[0] = global ? timing.scanoutMidTime : base;
        eye[1] = global ? timing.scanoutMidTime : base + d;
    }
}

double FrameClock::startFrame(uint32_t frameNumber)
{
    double t = timing.followingFrameTime;
    if (t == 0.0)
        t = now();
    computeTiming(t, frameNumber);
    return timing.frameStartTime;
}

void FrameClock::finishFrame()
{
    const double end = now();
    timing.followingFrameTime = end;
    if (timing.frameStartTime > 0.0) {
        const double d = end - timing.frameStartTime;
        // A start predicted ahead of the clock can give a negative duration, which must not reach
        // the filter.
        if (d >= 0.0)
            frameDurations.add(d);
        timing.framePeriod = estimateFramePeriod();
    }
}

double FrameClock::unsyncedPoseTime() const { return now() + pixelSwitchDelay + unsyncedScanoutDelay; }

RigidPose FrameClock::eyePose(EyeIndex eye, TrackingSnapshotSource& hmd)
{
    if (!validEye(eye))
        return RigidPose{{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}};
    const double t = waitForSync ? timing.eyeScanTimes[eye] : unsyncedPoseTime();
    return hmd.frameSnapshot(t).head.pose;
}

void FrameClock::timewarpMatrices(EyeIndex eye, const RigidPose& renderPose, TrackingSnapshotSource& hmd,
                                  Mat4f out[2])
{
    if (!validEye(eye) || !out)
        return;
    double t0, t1;
    if (waitForSync) {
        t0 = timing.warpStartEndTimes[eye][0];
        t1 = timing.warpStartEndTimes[eye][1];
    } else {
        t0 = t1 = unsyncedPoseTime();
    }
    const Quat4f start = hmd.frameSnapshot(t0).head.pose.orientation;
    const Quat4f end = hmd.frameSnapshot(t1).head.pose.orientation;
    out[0] = timewarpMatrix(renderPose.orientation, start);
    out[1] = timewarpMatrix(renderPose.orientation, end);
}

} // namespace LVR
