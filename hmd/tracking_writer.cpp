/*
 * Fills the slot that readers are not directed to, then bumps the end counter that directs them
 * there. Updates must not overlap, because the slot follows from the begin counter alone.
 */
#include "hmd/tracking_writer.h"

#include "hmd/tracking_history.h"

#include <atomic>
#include <cstring>

namespace LVR {

SharedTrackingRecord* TrackingWriter::beginUpdate()
{
    auto* begin = reinterpret_cast<int32_t*>(base + TrackingUpdateBeginOffset);
    const int32_t previous = __atomic_fetch_add(begin, 1, __ATOMIC_SEQ_CST);
    // The slot's stores stay after the increment.
    std::atomic_thread_fence(std::memory_order_release);
    // A previous value of 4 picks slot 1, which readers take once endUpdate makes updateEnd 5.
    const int32_t slot = (previous & 1) ^ 1;
    return reinterpret_cast<SharedTrackingRecord*>(base + TrackingSlotOffset + size_t(slot) * TrackingSlotSize);
}

void TrackingWriter::endUpdate()
{
    __atomic_fetch_add(reinterpret_cast<int32_t*>(base + TrackingUpdateEndOffset), 1, __ATOMIC_SEQ_CST);
}

void TrackingWriter::publish(const SharedTrackingRecord& record)
{
    if (history)
        appendTrackingHistory(base, record.head);
    std::memcpy(static_cast<void*>(beginUpdate()), &record, sizeof record);
    endUpdate();
}

} // namespace LVR
