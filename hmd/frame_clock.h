// Frame timing: when the frame about to be rendered will light up on the
// panel, per eye, and the time-warp rotations that correct each eye's image
// for head motion between rendering and scan-out.
#pragma once

#include "hmd/quartile_filter.h"
#include "kernel/clock.h"
#include "lvr/visor.h"
#include "stereo/optics_layout.h"

#include <cstdint>

namespace LVR {

// Where the frame clock gets the head pose: the tracking snapshot at an
// absolute time (seconds of SystemClock::seconds()), predicted at most as far
// as the tracking reader predicts and without a note for a later time (a
// frame of a service that stopped publishing asks past that every refresh).
class TrackingSnapshotSource {
public:
    virtual TrackingSnapshot frameSnapshot(double absoluteTime) = 0;

protected:
    ~TrackingSnapshotSource() = default;
};

// The timing of the current frame; times in seconds of SystemClock::seconds().
struct FrameTimingRecord {
    double framePeriod = 0.0;
    // From the start of the next frame to the start of its scan-out.
    double scanoutDelay = 0.0;
    uint32_t frameNumber = 0;
    double frameStartTime = 0.0;
    // When time-warp drawing should start; no estimate exists, so always 0.
    double warpPointTime = 0.0;
    // Predicted start of the next frame; after finishFrame, the measured end of this one.
    double followingFrameTime = 0.0;
    double scanoutMidTime = 0.0;
    // The instant each eye's pose is predicted for, by EyeIndex.
    double eyeScanTimes[2] = {};
    // Per eye: start and end of that eye's scan-out.
    double warpStartEndTimes[2][2] = {};
};

class FrameClock {
public:
    // Reads the layout's shutter timing.
    void initFromLayout(const HmdOpticsLayout& opticsLayout);
    void reset(uint32_t frameNumber);
    // Predicts this frame's times into `timing`; returns its start.
    double startFrame(uint32_t frameNumber);
    // Records the end of the frame and learns its duration.
    void finishFrame();

    // The head pose for the instant the eye is scanned out; a neutral pose
    // (identity, zero) for an eye other than 0 or 1.
    RigidPose eyePose(EyeIndex eye, TrackingSnapshotSource& hmd);
    // The start and end rotations of the eye's scan-out relative to the pose
    // it was rendered with, in the distortion mesh's tan-angle space. Writes
    // nothing for an eye other than 0 or 1.
    void timewarpMatrices(EyeIndex eye, const RigidPose& renderPose, TrackingSnapshotSource& hmd, Mat4f out[2]);

    double estimateFramePeriod();
    double estimateScanoutDelay() const;

    HmdOpticsLayout layout;
    QuartileFilter frameDurations;
    bool waitForSync = true;
    double syncedScanoutDelay = double(0.013f);
    double unsyncedScanoutDelay = double(0.004f);
    double pixelSwitchDelay = 0.0;
    FrameTimingRecord timing;

    // The clock read for frame ends and unsynced pose times.
    double (*now)() = &SystemClock::seconds;

private:
    void computeTiming(double frameStart, uint32_t frameNumber);
    // The instant poses are taken for while not waiting for sync.
    double unsyncedPoseTime() const;
};

} // namespace LVR
