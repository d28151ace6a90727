#include "net/socket_set.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>

namespace LVR::Net {

namespace {

constexpr int ReceiveSize = 8096;

// Accepts the next waiting connection. At the process's descriptor limit the
// connection cannot be taken, and would keep the listener readable, so every
// wait would end at once: one descriptor held in reserve is given up to take
// it and close it, and the peer learns at once that it was refused.
SocketHandle acceptOrRefuse(SocketHandle listening, sockaddr_in6& peer)
{
    static std::mutex reserveLock;
    static int reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
    socklen_t size = sizeof peer;
    const SocketHandle accepted = accept4(listening, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
    if (accepted != InvalidSocketHandle || (errno != EMFILE && errno != ENFILE))
        return accepted;
    std::lock_guard<std::mutex> guard(reserveLock);
    if (reserve >= 0) {
        close(reserve);
        size = sizeof peer;
        const SocketHandle refused = accept4(listening, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
        if (refused != InvalidSocketHandle)
            close(refused);
        reserve = open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    return InvalidSocketHandle;
}

} // namespace

void SocketSet::clear()
{
    for (const pollfd& entry : entries)
        slots[size_t(entry.fd)] = -1;
    entries.clear();
}

pollfd* SocketSet::find(SocketHandle h)
{
    if (h < 0 || size_t(h) >= slots.size() || slots[size_t(h)] < 0)
        return nullptr;
    return &entries[size_t(slots[size_t(h)])];
}

void SocketSet::add(TCPSocket& socket)
{
    const SocketHandle h = socket.handle();
    if (h == InvalidSocketHandle)
        return;
    pollfd* entry = find(h);
    if (!entry) {
        if (size_t(h) >= slots.size())
            slots.resize(size_t(h) + 1, -1);
        slots[size_t(h)] = int32_t(entries.size());
        entries.push_back({h, POLLIN, 0});
        entry = &entries.back();
    }
    if (socket.isConnecting() || socket.hasQueuedBytes())
        entry->events |= POLLOUT;
}

bool SocketSet::wait(int32_t microseconds, int32_t seconds)
{
    // With nothing to wait on the original call failed at once; poll would
    // sleep out the time-out instead.
    if (entries.empty())
        return false;
    for (pollfd& entry : entries)
        entry.revents = 0;
    const int64_t ms = int64_t(seconds) * 1000 + (microseconds + 999) / 1000;
    const int timeout = ms < 0 ? 0 : (ms > INT_MAX ? INT_MAX : int(ms));
    return poll(entries.data(), nfds_t(entries.size()), timeout) > 0;
}

void SocketSet::dispatch(TCPSocket& socket, SocketEvent_TCP& sink)
{
    const SocketHandle h = socket.handle();
    if (h == InvalidSocketHandle)
        return;
    const pollfd* entry = find(h);
    if (!entry || entry->revents == 0)
        return;
    const short ready = entry->revents;

    if (socket.isConnecting() && (ready & (POLLOUT | POLLERR | POLLHUP))) {
        socket.clearConnecting();
        // A refused or unreachable peer also makes the socket writable; its
        // pending error tells the two apart.
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(h, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            sink.onSocketClosed(&socket);
            return;
        }
        sink.onSocketConnected(&socket);
    }

    if (ready & POLLOUT)
        socket.flushQueued();

    if (ready & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
        if (socket.isListening()) {
            sockaddr_in6 peer{};
            const SocketHandle accepted = acceptOrRefuse(h, peer);
            if (accepted != InvalidSocketHandle) {
                SocketAddress address;
                address.address = peer;
                sink.onSocketAccepted(&socket, address, accepted);
            }
            return;
        }
        uint8_t buffer[ReceiveSize];
        const ssize_t received = recv(h, buffer, sizeof buffer, 0);
        if (received > 0) {
            socket.handleReceived(sink, buffer, uint32_t(received));
        } else if (received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            socket.clearConnecting();
            sink.onSocketClosed(&socket);
        }
    }
}

} // namespace LVR::Net
