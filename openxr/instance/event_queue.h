// An instance's events, handed out oldest first by xrPollEvent.
#pragma once

#include <cstddef>
#include <cstring>
#include <deque>

#include "openxr/xr_headers.h"

namespace LVR::OpenXR {

class EventQueue {
public:
    // Any XrEventData... record (at most sizeof(XrEventDataBuffer) bytes).
    template <class Event>
    void push(const Event& event)
    {
        static_assert(sizeof(Event) <= sizeof(XrEventDataBuffer));
        XrEventDataBuffer buffer{};
        std::memcpy(&buffer, &event, sizeof(Event));
        pushBuffer(buffer);
    }
    // False when there is none.
    bool pop(XrEventDataBuffer* out);
    // Drops the events that concern a session (when it is destroyed).
    void forgetSession(XrSession session);

    // An application that never polls loses the oldest events past this
    // many; the first event it then reads is XrEventDataEventsLost.
    static constexpr size_t Capacity = 64;

private:
    void pushBuffer(const XrEventDataBuffer& buffer);

    std::deque<XrEventDataBuffer> events;
    uint32_t lost = 0;
};

} // namespace LVR::OpenXR
