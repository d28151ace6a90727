/*
 * Produces the state of a simulated head at an instant from one of four motions. `apply` installs
 * a motion together with its start time, fixed pose and track under one lock, and `sample` reads
 * them under the same lock, so a sample never mixes two motions. `sway` and `replay` take no lock
 * themselves and rely on `sample` holding it. Both count time from the start time and derive the
 * rates from the same curve as the pose.
 */
#include "service/head_motion.h"

#include "hmd/quaternion.h"

#include <algorithm>
#include <cmath>

namespace LVR::Service {

namespace {

constexpr double Pi = 3.14159265358979323846;

// Sway: yaw and pitch each follow a sine.
constexpr double SwayYawAmplitude = 0.35;   // radians (20 degrees)
constexpr double SwayYawFrequency = 0.25;   // hertz
constexpr double SwayPitchAmplitude = 0.12; // radians (7 degrees)
constexpr double SwayPitchFrequency = 0.17; // hertz

// The axis must have unit length, or the result is not a unit quaternion. Half the angle goes into
// the quaternion: 90 degrees about y gives y = w = 0.7071.
Quatd aboutAxis(double x, double y, double z, double angle)
{
    const double s = std::sin(angle * 0.5);
    return {x * s, y * s, z * s, std::cos(angle * 0.5)};
}

Quatd slerp(const Quatd& a, Quatd b, double f)
{
    double dot = a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w;
    // q and -q are the same rotation. Flipping b when the dot product is negative makes the blend
    // take the shorter way round.
    if (dot < 0.0) {
        b = {-b.x, -b.y, -b.z, -b.w};
        dot = -dot;
    }
    double wa = 1.0 - f, wb = f;
    // Close orientations keep the plain linear weights, because sin(theta) would approach zero as
    // a divisor. This also keeps a dot product that rounding pushed above 1 away from acos, which
    // would return NaN.
    if (dot < 0.9995) {
        const double theta = std::acos(dot);
        const double s = std::sin(theta);
        wa = std::sin((1.0 - f) * theta) / s;
        wb = std::sin(f * theta) / s;
    }
    Quatd q{wa * a.x + wb * b.x, wa * a.y + wb * b.y, wa * a.z + wb * b.z, wa * a.w + wb * b.w};
    // Linear weights give a quaternion slightly shorter than 1, so the length is restored here for
    // both branches.
    const double n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return {q.x / n, q.y / n, q.z / n, q.w / n};
}

// The constant angular velocity, in the frame of `a`, that turns a into b in dt.
Vec3d angularVelocityBetween(const Quatd& a, const Quatd& b, double dt)
{
    Quatd d = quatMultiply(quatConjugate(a), b);
    // Taking the form with w >= 0 limits the turn to at most 180 degrees, the same shorter way
    // that `slerp` takes.
    if (d.w < 0.0)
        d = {-d.x, -d.y, -d.z, -d.w};
    const double s = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // Without a measurable turn there is no axis to divide out, and without elapsed time there is
    // no rate, so the velocity is zero.
    if (s < 1e-12 || dt <= 0.0)
        return {};
    const double angle = 2.0 * std::atan2(s, d.w);
    // Dividing by s turns the vector part into a unit axis. For 90 degrees about y in 0.5 s, s =
    // 0.7071, angle = 1.5708 and k = 4.443, so y becomes 3.1416 rad/s.
    const double k = angle / (s * dt);
    return {d.x * k, d.y * k, d.z * k};
}

} // namespace

const char* motionName(MotionKind kind)
{
    switch (kind) {
    case MotionKind::Still: return "still";
    case MotionKind::Sway: return "sway";
    case MotionKind::Pose: return "pose";
    case MotionKind::Replay: return "replay";
    }
    return "still";
}

Posed poseFromDegrees(double yaw, double pitch, double roll, const Vec3d& position)
{
    const double toRadians = Pi / 180.0;
    Posed p;
    p.orientation = quatMultiply(quatMultiply(aboutAxis(0, 1, 0, yaw * toRadians), aboutAxis(1, 0, 0, pitch * toRadians)),
                                 aboutAxis(0, 0, 1, roll * toRadians));
    p.position = position;
    return p;
}

bool HeadMotion::apply(const MotionRequest& request, double now, String& error)
{
    // The file is read before the lock is taken, so a slow read does not hold up `sample`. For the
    // other kinds this track stays empty, and the swap below then drops the previous replay.
    MotionTrack loaded;
    if (request.kind == MotionKind::Replay && !readMotionCsv(request.replayPath.c_str(), loaded, error))
        return false;
    std::lock_guard<std::mutex> guard(lock);
    current = request.kind;
    startTime = now;
    fixedPose = request.kind == MotionKind::Pose ? request.pose : Posed();
    // The swap leaves the old track in `loaded`, which is declared before the guard and therefore
    // freed after the lock is released.
    track.swap(loaded);
    return true;
}

void HeadMotion::tap()
{
    std::lock_guard<std::mutex> guard(lock);
    // A flag and not a count: several taps before the next sample produce a single one.
    tapPending = true;
}

MotionKind HeadMotion::kind()
{
    std::lock_guard<std::mutex> guard(lock);
    return current;
}

HeadState HeadMotion::sample(double t)
{
    std::lock_guard<std::mutex> guard(lock);
    HeadState s;
    switch (current) {
    case MotionKind::Sway: s = sway(t); break;
    case MotionKind::Replay: s = replay(t); break;
    case MotionKind::Still:
    case MotionKind::Pose: s.pose = fixedPose; break;
    }
    s.sampleTime = t;
    // The sample that carries the tap also clears it, so exactly one sample shows the extra
    // acceleration.
    if (tapPending) {
        tapPending = false;
        s.linearAcceleration.z += TapAcceleration;
    }
    return s;
}

HeadState HeadMotion::sway(double t) const
{
    const double tau = t - startTime;
    const double wy = 2.0 * Pi * SwayYawFrequency, wp = 2.0 * Pi * SwayPitchFrequency;
    const double yaw = SwayYawAmplitude * std::sin(wy * tau);
    const double pitch = SwayPitchAmplitude * std::sin(wp * tau);
    const double yawRate = SwayYawAmplitude * wy * std::cos(wy * tau);
    const double pitchRate = SwayPitchAmplitude * wp * std::cos(wp * tau);
    // The second derivative of a sine is the sine itself times minus the squared angular
    // frequency.
    const double yawAccel = -yaw * wy * wy;
    const double pitchAccel = -pitch * wp * wp;

    HeadState s;
    s.pose.orientation = quatMultiply(aboutAxis(0, 1, 0, yaw), aboutAxis(1, 0, 0, pitch));
    // The yaw rate seen from the pitched head frame, plus the pitch rate.
    const double c = std::cos(pitch), sn = std::sin(pitch);
    s.angularVelocity = {pitchRate, yawRate * c, -yawRate * sn};
    // Each component is the time derivative of the one in `angularVelocity`. The product rule adds
    // the yawRate * pitchRate terms, since the pitch that splits the yaw rate between y and z is
    // itself changing.
    s.angularAcceleration = {pitchAccel, yawAccel * c - yawRate * pitchRate * sn,
                             -yawAccel * sn - yawRate * pitchRate * c};
    return s;
}

HeadState HeadMotion::replay(double t) const
{
    HeadState s;
    if (track.empty())
        return s;
    // A single keyframe has no duration to loop over, so it acts as a fixed pose with no velocity.
    if (track.size() == 1) {
        s.pose = track.front().pose;
        return s;
    }
    const double first = track.front().time;
    const double span = track.back().time - first;
    // The loop closes with one average step from the last sample to the first.
    const double step = span > 0.0 ? span / double(track.size() - 1) : 0.001;
    // Keyframes at 10, 11 and 12 s give span 2, step 1 and period 3, so at 2.5 s the head is
    // halfway back from the last pose to the first. When all times are equal, the 0.001 step keeps
    // the period above zero for fmod.
    const double period = span + step;
    // fmod keeps the sign of its first argument, so a time before the start comes out negative and
    // is moved up by one period.
    double tau = std::fmod(t - startTime, period);
    if (tau < 0.0)
        tau += period;

    const MotionKeyframe* a;
    const MotionKeyframe* b;
    double segment;
    if (tau >= span) {
        a = &track.back();
        b = &track.front();
        segment = step;
        tau -= span;
    } else {
        const double at = first + tau;
        // Finds the first keyframe later than `at`; the one before it starts the segment. With
        // times 0, 1, 1, 2 and at = 1, the segment runs from the second keyframe at 1 to the one
        // at 2.
        auto next = std::upper_bound(track.begin(), track.end(), at,
                                     [](double v, const MotionKeyframe& k) { return v < k.time; });
        b = &*next;
        a = &*(next - 1);
        segment = b->time - a->time;
        tau = at - a->time;
    }
    const double f = segment > 0.0 ? std::clamp(tau / segment, 0.0, 1.0) : 0.0;
    const Vec3d& p0 = a->pose.position;
    const Vec3d& p1 = b->pose.position;
    s.pose.orientation = slerp(a->pose.orientation, b->pose.orientation, f);
    s.pose.position = {p0.x + (p1.x - p0.x) * f, p0.y + (p1.y - p0.y) * f, p0.z + (p1.z - p0.z) * f};
    if (segment > 0.0) {
        s.linearVelocity = {(p1.x - p0.x) / segment, (p1.y - p0.y) / segment, (p1.z - p0.z) / segment};
        // `slerp` turns about one fixed axis at constant speed, so the rate in the frame of `a` is
        // also the rate in the head's frame throughout the segment.
        s.angularVelocity = angularVelocityBetween(a->pose.orientation, b->pose.orientation, segment);
    }
    return s;
}

} // namespace LVR::Service
