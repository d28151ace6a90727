/*
 * Turns the tracking record in shared memory into a snapshot for a requested time.
 * readTrackingRecord first obtains a copy that no update disturbed, using the begin and end
 * counters and two slots instead of a lock. readAt then masks the status flags, takes a past state
 * from the history or extrapolates the newest one with predictPose, and applies the head offset
 * before narrowing to float.
 */
#include "hmd/sensor_state_reader.h"

#include "hmd/quaternion.h"
#include "hmd/tracking_history.h"
#include "kernel/log.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace LVR {

// readAt copies the raw fields as one block and sets the time separately, so a layout change has
// to fail the build here.
static_assert(offsetof(SensorSample, sampleTime) == sizeof(RawSensorFields),
              "the raw fields fill the snapshot's sensor sample up to its time");

namespace {

// An ordered read of one counter: every read before it (the slot copy) is
// done before it, every read after it is done after it. The block is only
// read, so it may be mapped read-only.
int32_t readCounter(const unsigned char* mapping, size_t offset)
{
    std::atomic_thread_fence(std::memory_order_acquire);
    return __atomic_load_n(reinterpret_cast<const int32_t*>(mapping + offset), __ATOMIC_ACQUIRE);
}

void copySlot(SharedTrackingRecord& out, const unsigned char* mapping, int32_t slot)
{
    std::memcpy(static_cast<void*>(&out), mapping + TrackingSlotOffset + size_t(slot) * TrackingSlotSize,
                sizeof out);
}

// The vector part of q * (v, 0) * conjugate(q).
Vec3d rotate(const Quatd& q, const Vec3d& v)
{
    const Quatd r = quatMultiply(quatMultiply(q, Quatd{v.x, v.y, v.z, 0.0}), quatConjugate(q));
    return {r.x, r.y, r.z};
}

double length(const Vec3d& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

Vec3f toFloat(const Vec3d& v) { return {float(v.x), float(v.y), float(v.z)}; }

Quat4f toFloat(const Quatd& q) { return {float(q.x), float(q.y), float(q.z), float(q.w)}; }

} // namespace

SharedTrackingRecord readTrackingRecord(const void* mapping)
{
    const auto* base = static_cast<const unsigned char*>(mapping);
    int32_t e = readCounter(base, TrackingUpdateEndOffset);
    // Declared right before the first copy, which overwrites its defaults.
    SharedTrackingRecord record;
    copySlot(record, base, e & 1);
    // A copy counts only if the begin counter shows that no update could have touched its slot.
    // Say e is 6 and slot 0 was copied, but b reads 8: slot 0 is being rewritten, so slot 1 with
    // update 7 is copied, and f still at 8 proves it intact. If f has moved on, the loop starts
    // over from the end counter.
    for (;;) {
        const int32_t b = readCounter(base, TrackingUpdateBeginOffset);
        if (b == e)
            return record;
        // An update is (or was) under way in slot (b & 1); the other slot
        // holds the update before it.
        copySlot(record, base, (b & 1) ^ 1);
        const int32_t f = readCounter(base, TrackingUpdateBeginOffset);
        if (f == b)
            return record;
        e = readCounter(base, TrackingUpdateEndOffset);
        copySlot(record, base, e & 1);
    }
}

Posed predictPose(const HeadState& state, double dt)
{
    const double w = length(state.angularVelocity);
    const double v = length(state.linearVelocity);
    // Slow motion is predicted less far: speeds of 0.1 and 0.2 allow 0.06 s, and a head at rest is
    // not extrapolated at all.
    dt = std::min(dt, (v + w) * 0.2);

    Posed pose = state.pose;
    // Guards the division by w below. The quaternion takes half the angle: at 2 rad/s over 0.05 s
    // the head turns 0.1 rad, so a is 0.05.
    if (w > 0.001) {
        const double a = dt * w * 0.5;
        const double s = std::sin(a);
        Quatd delta;
        delta.x = state.angularVelocity.x / w * s;
        delta.y = state.angularVelocity.y / w * s;
        delta.z = state.angularVelocity.z / w * s;
        delta.w = std::cos(a);
        pose.orientation = quatMultiply(pose.orientation, delta);
    }
    pose.position.x += state.linearVelocity.x * dt;
    pose.position.y += state.linearVelocity.y * dt;
    pose.position.z += state.linearVelocity.z * dt;
    return pose;
}

bool SensorStateReader::readAt(double absoluteTime, TrackingSnapshot& snapshot, FarAhead farAhead)
{
    if (!record) {
        snapshot.trackingStatus = 0;
        return false;
    }
    const SharedTrackingRecord r = readTrackingRecord(record);
    // Stands only if the method returns early; a full read replaces it with the state's own sample
    // time.
    snapshot.head.sampleTime = absoluteTime;

    uint32_t status = r.statusFlags;
    if (!(status & TrackingStatus_HmdConnected))
        status &= ~uint32_t(TrackingStatus_AnyTracked);
    if (!(status & TrackingStatus_PositionConnected))
        status &= ~uint32_t(TrackingStatus_PositionTracked | TrackingStatus_CameraPoseTracked);
    snapshot.trackingStatus = status;
    if (!(status & TrackingStatus_AnyTracked))
        return false;

    HeadState state = r.head;
    bool headTracked = true;
    double dt = absoluteTime - r.head.sampleTime;
    if (dt < 0.0) {
        // Before the oldest state kept, that state is answered as a pose
        // nothing tracked.
        if (history && readTrackingHistory(record, absoluteTime, state) == HistoryRead::OlderThanKept) {
            snapshot.trackingStatus &= ~uint32_t(TrackingStatus_OrientationTracked | TrackingStatus_PositionTracked);
            headTracked = false;
        }
        // A past state is answered as found: with dt at 0, predictPose leaves the pose unchanged.
        dt = 0.0;
    } else if (dt > MaxPredictionInterval) {
        // Once per sample, whichever thread reads it first.
        if (farAhead == FarAhead::Noted &&
            lastWarned.exchange(r.head.sampleTime, std::memory_order_relaxed) != r.head.sampleTime) {
            logPlain("[SensorStateReader] Prediction interval too high: %f s, clamping at %f s\n", dt,
                     MaxPredictionInterval);
        }
        dt = MaxPredictionInterval;
    }

    MotionState& head = snapshot.head;
    head.angularVelocity = toFloat(state.angularVelocity);
    head.linearVelocity = toFloat(state.linearVelocity);
    head.angularAcceleration = toFloat(state.angularAcceleration);
    head.linearAcceleration = toFloat(state.linearAcceleration);
    // The time of the sample used, not of the prediction; the velocities and accelerations above
    // are likewise unpredicted.
    head.sampleTime = state.sampleTime;

    const Posed predicted = predictPose(state, dt);
    const Quatd orientation = quatMultiply(predicted.orientation, r.headOffset.orientation);
    // The offset is given in the head's own frame, so it is turned by the predicted orientation
    // before being added to the position.
    const Vec3d offset = rotate(predicted.orientation, r.headOffset.position);
    head.pose.orientation = toFloat(orientation);
    head.pose.position = toFloat(
        Vec3d{predicted.position.x + offset.x, predicted.position.y + offset.y, predicted.position.z + offset.z});

    snapshot.trackerPose.orientation = toFloat(r.cameraPose.orientation);
    snapshot.trackerPose.position = toFloat(r.cameraPose.position);
    snapshot.levelTrackerPose.orientation = {0.0f, 0.0f, 0.0f, 1.0f};
    snapshot.levelTrackerPose.position = toFloat(r.cameraPose.position);

    std::memcpy(static_cast<void*>(&snapshot.rawSensors), &r.rawSensors, sizeof r.rawSensors);
    snapshot.rawSensors.sampleTime = float(r.rawSampleTime);
    // Can be false with the poses filled in, when the request predates the kept history.
    return headTracked;
}

} // namespace LVR
