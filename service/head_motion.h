// The simulated wearer's head: a motion that gives the head state at any
// instant, switchable while the publisher samples it.
#pragma once

#include "hmd/tracking_record.h"
#include "kernel/string.h"
#include "service/motion_csv.h"

#include <mutex>

namespace LVR::Service {

enum class MotionKind { Still, Sway, Pose, Replay };

const char* motionName(MotionKind kind);

// What a user asks the head to do.
struct MotionRequest {
    MotionKind kind = MotionKind::Still;
    Posed pose;        // for Pose
    String replayPath; // for Replay
};

// Yaw about y, then pitch about x, then roll about z (degrees), at `position`.
Posed poseFromDegrees(double yaw, double pitch, double roll, const Vec3d& position);

class HeadMotion {
public:
    // The head looking straight ahead, at rest, at the origin.
    HeadMotion() = default;

    // Starts the requested motion at `now` (sway and replay begin there). A
    // replay file is read first; when it cannot be, the motion stays as it
    // was and `error` says why.
    bool apply(const MotionRequest& request, double now, String& error);
    // The next sample carries a sharp acceleration, as when the headset is tapped.
    void tap();
    // The head state at time t; velocities and accelerations are the
    // derivatives of the motion (angular ones in the head's own frame).
    HeadState sample(double t);
    MotionKind kind();

    // Linear acceleration of a tap sample, m/s².
    static constexpr double TapAcceleration = 30.0;

private:
    HeadState sway(double t) const;
    HeadState replay(double t) const;

    std::mutex lock;
    MotionKind current = MotionKind::Still;
    Posed fixedPose;
    MotionTrack track;
    double startTime = 0.0;
    bool tapPending = false;
};

} // namespace LVR::Service
