// One readiness wait over any number of sockets, and the events it gives each.
#pragma once

#include "kernel/allocator.h"
#include "net/socket.h"

#include <poll.h>

#include <cstdint>
#include <vector>

namespace LVR::Net {

class SocketSet {
public:
    void clear();
    // Waits for reading and errors, and for writing while connecting or
    // while the socket has queued bytes. A handle added twice is waited on
    // once.
    void add(TCPSocket& socket);
    // True when at least one socket is ready before the time-out.
    bool wait(int32_t microseconds, int32_t seconds);
    // After a successful wait: raises the socket's events on the sink, in the
    // order connected, (queued bytes sent,) accepted or bytes (or closed),
    // closed.
    void dispatch(TCPSocket& socket, SocketEvent_TCP& sink);

    int size() const { return int(entries.size()); }

private:
    template <class T>
    using Array = std::vector<T, StdAllocator<T>>;

    pollfd* find(SocketHandle h);

    Array<pollfd> entries;
    Array<int32_t> slots; // by handle number: its index in entries, or -1
};

} // namespace LVR::Net
