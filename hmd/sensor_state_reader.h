// The lock-free reader of the shared tracking record and the head-pose
// prediction that turns the published state into a snapshot at any instant.
#pragma once

#include "hmd/tracking_record.h"
#include "lvr/visor.h"

#include <atomic>

namespace LVR {

// Copies a consistent state out of a tracking block (see tracking_record.h)
// without a lock and without writing to the block. Loops only while the writer
// starts a new update during the copy; a writer that stopped in the middle of
// an update never holds it up.
SharedTrackingRecord readTrackingRecord(const void* mapping);

// The head pose dt seconds after the state's sample: rotation at the angular
// velocity, translation at the linear velocity. The interval is shortened to
// 0.2 s per unit of combined speed, so a head at rest is not extrapolated.
Posed predictPose(const HeadState& state, double dt);

class SensorStateReader {
public:
    static constexpr double MaxPredictionInterval = 0.1;

    // A read for a time further past the latest sample than it predicts:
    // noted on the log once per sample, or not.
    enum class FarAhead { Noted, Quiet };

    // The start of the mapped tracking block, or null, and the size mapped:
    // TrackingMappingWithHistorySize or more when the block has the history.
    void setRecord(const void* mapping, size_t size = TrackingMappingSize)
    {
        record = mapping;
        history = size >= TrackingMappingWithHistorySize;
    }

    // Fills the snapshot with the head state for absoluteTime: predicted from
    // the latest state for a time after its sample (at most 0.1 s past it; a
    // later time is read as that, noted or quietly as `farAhead` says);
    // for an earlier time, the state the history holds for that time
    // (readTrackingHistory: interpolated, or its oldest entry for a time
    // older than it keeps, without the orientation and position tracked
    // bits), or the latest state for a block without one. The caller
    // pre-fills the snapshot with identity orientations and zeros.
    // True when it holds a tracked pose.
    bool readAt(double absoluteTime, TrackingSnapshot& snapshot, FarAhead farAhead = FarAhead::Noted);

    // The sample for which the prediction warning was last written.
    double lastWarnedSampleTime() const { return lastWarned.load(std::memory_order_relaxed); }

private:
    const void* record = nullptr;
    bool history = false;
    std::atomic<double> lastWarned{0.0}; // snapshots may be read on several threads
};

} // namespace LVR
