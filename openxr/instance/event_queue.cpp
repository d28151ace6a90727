/*
 * Keeps a bounded queue of events, counting what it drops and reporting that count ahead of the
 * events that remain.
 */
#include "openxr/instance/event_queue.h"

#include <algorithm>

namespace LVR::OpenXR {

void EventQueue::pushBuffer(const XrEventDataBuffer& buffer)
{
    // With 66 pushes and no poll, the two oldest are gone, 64 remain and lost is 2.
    if (events.size() >= Capacity) {
        events.pop_front();
        ++lost;
    }
    events.push_back(buffer);
}

bool EventQueue::pop(XrEventDataBuffer* out)
{
    if (lost > 0) {
        XrEventDataEventsLost event{XR_TYPE_EVENT_DATA_EVENTS_LOST};
        event.lostEventCount = lost;
        // Cleared so that one loss is reported once; the next pop goes on with the queue.
        lost = 0;
        *out = XrEventDataBuffer{};
        std::memcpy(out, &event, sizeof(event));
        return true;
    }
    if (events.empty())
        return false;
    *out = events.front();
    events.pop_front();
    return true;
}

void EventQueue::forgetSession(XrSession session)
{
    events.erase(std::remove_if(events.begin(), events.end(),
                                [session](const XrEventDataBuffer& buffer) {
                                    // Other event types are not tied to a session here and stay
                                    // queued.
                                    if (buffer.type != XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED)
                                        return false;
                                    XrEventDataSessionStateChanged event;
                                    std::memcpy(&event, &buffer, sizeof(event));
                                    return event.session == session;
                                }),
                 events.end());
}

} // namespace LVR::OpenXR
