// The history of published head states in a tracking block (layout in
// tracking_record.h): the writer's append and the reader's look-up of a past
// moment, both without a lock and without system calls.
#pragma once

#include "hmd/tracking_record.h"

namespace LVR {

// Appends one head state to the history of a writable block that has one
// (TrackingMappingWithHistorySize bytes). One writer per block.
void appendTrackingHistory(void* mapping, const HeadState& head);

// What the history answered for a time.
enum class HistoryRead {
    None,         // the block has no history in this layout (an older writer) or none yet
    Kept,         // a state the history holds for that time
    OlderThanKept // the time is older than anything kept: its oldest entry
};

// The head state at `time` from the history of a block that has one:
// - between two kept entries, interpolated at time's place between their
//   sample times (orientation along the shortest arc, position, velocities
//   and accelerations linearly), however far apart they are (a writer that
//   stalled leaves a gap);
// - before the oldest entry kept, that entry (the history says nothing older,
//   and nothing is extrapolated backwards), answered OlderThanKept;
// - at or after the newest entry, that entry;
// with `sampleTime` = `time` when interpolated, the entry's own otherwise.
// `out` is untouched when it answers None.
HistoryRead readTrackingHistory(const void* mapping, double time, HeadState& out);

} // namespace LVR
