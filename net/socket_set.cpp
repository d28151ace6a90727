#include "net/socket_set.h"

#include <sys/socket.h>

#include <cerrno>
#include <climits>

namespace LVR::Net {

namespace {

constexpr int ReceiveSize = 8096;

} // namespace

pollfd* SocketSet::find(SocketHandle h)
{
    for (int i = 0; i < count; ++i) {
        if (entries[i].fd == h)
            return &entries[i];
    }
    return nullptr;
}

void SocketSet::add(TCPSocket& socket)
{
    const SocketHandle h = socket.handle();
    if (h == InvalidSocketHandle)
        return;
    pollfd* entry = find(h);
    if (!entry) {
        if (count == MaxSockets)
            return;
        entry = &entries[count++];
        *entry = {h, POLLIN, 0};
    }
    if (socket.isConnecting())
        entry->events |= POLLOUT;
}

bool SocketSet::wait(int32_t microseconds, int32_t seconds)
{
    // With nothing to wait on the original call failed at once; poll would
    // sleep out the time-out instead.
    if (count == 0)
        return false;
    for (int i = 0; i < count; ++i)
        entries[i].revents = 0;
    const int64_t ms = int64_t(seconds) * 1000 + (microseconds + 999) / 1000;
    const int timeout = ms < 0 ? 0 : (ms > INT_MAX ? INT_MAX : int(ms));
    return poll(entries, nfds_t(count), timeout) > 0;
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

    if (ready & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
        if (socket.isListening()) {
            sockaddr_in6 peer{};
            socklen_t size = sizeof peer;
            const SocketHandle accepted = accept4(h, reinterpret_cast<sockaddr*>(&peer), &size, SOCK_CLOEXEC);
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
