// The bytes a socket has been given to send and the system has not taken yet,
// and how fast the peer takes them.
#pragma once

#include "kernel/allocator.h"
#include "net/socket_address.h"

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace LVR::Net {

// Drops the first `n` bytes of the parts, and any empty parts before the next
// byte.
void skipBytes(iovec*& parts, int& count, size_t n);
// Sends from the parts without waiting, dropping what the system took;
// returns the byte count taken, or -1 when the connection failed.
ssize_t sendWhatFits(SocketHandle handle, iovec*& parts, int& count);

class SendQueue {
public:
    bool empty() const { return head == bytes.size(); }
    size_t size() const { return bytes.size() - head; }

    // Appends every byte of the parts, at `now` (seconds).
    void append(const iovec* parts, int count, double now);
    // Sends as much as the system takes; false when the connection failed.
    bool sendTo(SocketHandle handle);
    // Whether bytes have been waiting for a whole window of `windowSeconds`
    // in which the peer took fewer than `minBytes`. A window the peer kept up
    // in starts a new one.
    bool drainsSlowerThan(double now, double windowSeconds, size_t minBytes);

private:
    std::vector<uint8_t, StdAllocator<uint8_t>> bytes;
    size_t head = 0;           // bytes before it are sent
    double windowStart = 0.0;  // when the current window began
    size_t takenInWindow = 0;  // bytes the peer took since then
};

} // namespace LVR::Net
