// The writing side of the shared tracking record, used by the tracking
// service (and by tests) to publish head states that readers copy without a
// lock. One writer per block.
#pragma once

#include "hmd/tracking_record.h"

namespace LVR {

class TrackingWriter {
public:
    // The start of a mapped, writable tracking block (see tracking_record.h).
    explicit TrackingWriter(void* mapping) : base(static_cast<unsigned char*>(mapping)) {}

    // Publishes one state: beginUpdate, copy, endUpdate.
    void publish(const SharedTrackingRecord& record);

    // The two halves of publish, for a writer that fills the slot in place.
    // beginUpdate increments updateBegin and returns the slot readers are not
    // taking; endUpdate increments updateEnd, making the slot the latest.
    SharedTrackingRecord* beginUpdate();
    void endUpdate();

private:
    unsigned char* base;
};

} // namespace LVR
