// One readiness wait over up to 64 sockets, and the events it gives each.
#pragma once

#include "net/socket.h"

#include <poll.h>

#include <cstdint>

namespace LVR::Net {

class SocketSet {
public:
    static constexpr int MaxSockets = 64;

    void clear() { count = 0; }
    // Waits for reading and errors, and for writing while connecting. A
    // 65th distinct handle is left out.
    void add(TCPSocket& socket);
    // True when at least one socket is ready before the time-out.
    bool wait(int32_t microseconds, int32_t seconds);
    // After a successful wait: raises the socket's events on the sink, in the
    // order connected, accepted or bytes (or closed), closed.
    void dispatch(TCPSocket& socket, SocketEvent_TCP& sink);

    int size() const { return count; }

private:
    pollfd* find(SocketHandle h);

    pollfd entries[MaxSockets];
    int count = 0;
};

} // namespace LVR::Net
