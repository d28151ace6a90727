// The writing side of the shared tracking record, used by the tracking
// service (and by tests) to publish head states that readers copy without a
// lock. One writer per block.
#pragma once

#include "hmd/tracking_record.h"

namespace LVR {

class TrackingWriter {
public:
    // The start of a mapped, writable tracking block (see tracking_record.h)
    // and its size: a block of TrackingMappingWithHistorySize bytes or more
    // has the history.
    explicit TrackingWriter(void* mapping, size_t size = TrackingMappingSize)
        : base(static_cast<unsigned char*>(mapping)), history(size >= TrackingMappingWithHistorySize)
    {
    }

    // Publishes one state: its head state to the history (when the block has
    // one), then beginUpdate, copy, endUpdate. So the history holds every
    // state a reader can find in the slots.
    void publish(const SharedTrackingRecord& record);

    // The two halves of publish, for a writer that fills the slot in place
    // (which adds nothing to the history).
    // beginUpdate increments updateBegin and returns the slot readers are not
    // taking; endUpdate increments updateEnd, making the slot the latest.
    SharedTrackingRecord* beginUpdate();
    void endUpdate();

private:
    unsigned char* base;
    bool history;
};

} // namespace LVR
