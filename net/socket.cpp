/*
 * Sends and receives over one TCP descriptor that several threads may use at once. The handle that
 * calls work on sits in an atomic which closing swaps out, while the descriptor behind it stays
 * open until it is replaced or the object is destroyed. A socket is bound, or built around an
 * accepted handle, and then listens or connects. Sends meet in sendAll, which waits or queues
 * depending on whether a queue cap is set; queued bytes leave later through flushQueued, under the
 * same lock as new sends.
 */
#include "net/socket.h"

#include "kernel/clock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>

namespace LVR::Net {

BerkleySocket::~BerkleySocket()
{
    // Tests descriptor rather than current, because closeHandle empties current but leaves the
    // descriptor open.
    if (descriptor != InvalidSocketHandle)
        close(descriptor);
}

void BerkleySocket::closeHandle()
{
    // The exchange hands the handle to one caller only, so when two threads close together just
    // one calls shutdown.
    const SocketHandle h = current.exchange(InvalidSocketHandle, std::memory_order_acq_rel);
    if (h != InvalidSocketHandle)
        shutdown(h, SHUT_RDWR);
}

void BerkleySocket::adoptHandle(SocketHandle h)
{
    // Shutting down first wakes threads still using the old handle before its number is given
    // back.
    closeHandle();
    if (descriptor != InvalidSocketHandle)
        close(descriptor);
    descriptor = h;
    current.store(h, std::memory_order_release);
}

int BerkleySocket::queryLocalAddress(SocketAddress& out)
{
    sockaddr_in6 local{};
    socklen_t size = sizeof local;
    const int result = getsockname(handle(), reinterpret_cast<sockaddr*>(&local), &size);
    if (result >= 0)
        out.address = local;
    return result;
}

void BerkleySocket::setWaitTimeout(int32_t milliseconds)
{
    // 2500 ms becomes 2 s and 500000 µs.
    waitSeconds = milliseconds / 1000;
    waitMicroseconds = (milliseconds % 1000) * 1000;
}

TCPSocket::TCPSocket() : TCPSocket(Transport_TCP, InvalidSocketHandle, false) {}

TCPSocket::TCPSocket(SocketHandle accepted, bool listeningFlag) : TCPSocket(Transport_TCP, accepted, listeningFlag) {}

TCPSocket::TCPSocket(TransportKind k, SocketHandle accepted, bool listeningFlag) : TCPSocketBase(k, listeningFlag)
{
    // The other constructors delegate here, so each socket is counted once and the destructor's
    // stopWinsock balances it.
    startWinsock();
    if (accepted != InvalidSocketHandle) {
        applySocketOptions(accepted);
        fcntl(accepted, F_SETFL, fcntl(accepted, F_GETFL) | O_NONBLOCK);
        adoptHandle(accepted);
    }
}

TCPSocket::~TCPSocket() { stopWinsock(); }

SocketHandle TCPSocket::bindLocal(const BindSettings& settings)
{
    const SocketHandle h = settings.inherited >= 0 ? adoptInheritedSocket(settings.inherited)
                                                   : createBoundSocket(AF_INET6, SOCK_STREAM, settings);
    if (h == InvalidSocketHandle)
        return h;
    setWaitTimeout(settings.waitTimeoutMs);
    adoptHandle(h);
    applySocketOptions(h);
    return h;
}

int TCPSocket::startListening()
{
    if (listening)
        return 0;
    const int result = listen(handle(), SOMAXCONN);
    if (result == 0)
        listening = true;
    return result;
}

int TCPSocket::beginConnect(const SocketAddress& peer)
{
    const int result = connect(handle(), reinterpret_cast<const sockaddr*>(&peer.address), sizeof peer.address);
    // On a non-blocking socket EINPROGRESS means the connect is under way; SocketSet::dispatch
    // reports how it ended.
    if (result < 0 && errno != EINPROGRESS) {
        std::printf("TCPSocket::Connect failed:Error code - %d\n", errno);
        std::fflush(stdout);
        return result;
    }
    // A connect that completed at once is reported like one that completes
    // later: the socket is writable, so the next dispatch raises the event.
    connecting.store(true, std::memory_order_release);
    return 0;
}

int TCPSocket::sendRaw(const uint8_t* bytes, int32_t length)
{
    if (length <= 0)
        return 0;
    iovec part{const_cast<uint8_t*>(bytes), size_t(length)};
    return sendAll(&part, 1);
}

void TCPSocket::handleReceived(SocketEvent_TCP& sink, const uint8_t* bytes, uint32_t length)
{
    // TCP keeps no message boundaries, so this may be part of a message or several. The bytes lie
    // in dispatch's stack buffer and are gone after the call.
    sink.onBytes(this, bytes, length);
}

int TCPSocket::sendAll(iovec* parts, int count)
{
    size_t total = 0;
    for (int i = 0; i < count; ++i)
        total += parts[i].iov_len;
    // The count is returned as an int, so a larger total is refused before any byte goes out.
    if (total > size_t(INT_MAX))
        return -1;
    const int result = queueCap.load(std::memory_order_acquire) ? sendQueued(parts, count) : sendWaiting(parts, count);
    return result < 0 ? -1 : int(total);
}

int TCPSocket::sendWaiting(iovec* parts, int count)
{
    const SocketHandle h = handle();
    using Clock = std::chrono::steady_clock;
    const auto stallLimit = std::chrono::seconds(waitTimeoutSeconds()) + std::chrono::microseconds(waitTimeoutMicroseconds());
    // The limit applies to a stall, not to the whole send: progress restarts it, so a slow peer
    // that keeps reading can take far longer.
    auto stallStart = Clock::now();
    size_t sent = 0;
    for (;;) {
        const ssize_t n = sendWhatFits(h, parts, count);
        if (n > 0) {
            sent += size_t(n);
            stallStart = Clock::now();
        }
        if (n >= 0 && count == 0)
            return 0;
        bool retry = false;
        if (n >= 0) {
            // With a 1 s limit and 400 ms since the last progress, poll waits at most 600 ms. A
            // remainder under 1 ms counts as 0 and ends the send.
            const auto left = stallLimit - (Clock::now() - stallStart);
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
            pollfd wait{h, POLLOUT, 0};
            retry = ms > 0 && (poll(&wait, 1, int(ms < INT_MAX ? ms : INT_MAX)) >= 0 || errno == EINTR);
        }
        if (!retry) {
            if (sent > 0)
                closeHandle();
            return -1;
        }
    }
}

int TCPSocket::sendQueued(iovec* parts, int count)
{
    SectionLock::Scoped guard(queueLock);
    const SocketHandle h = handle();
    if (h == InvalidSocketHandle)
        return -1;
    // Behind bytes already queued nothing may go out first.
    if (queue.empty() && sendWhatFits(h, parts, count) < 0) {
        closeHandle();
        return -1;
    }
    size_t left = 0;
    for (int i = 0; i < count; ++i)
        left += parts[i].iov_len;
    if (left == 0)
        return 0;
    // With a cap of 1000 and 900 bytes queued, 100 more still fit, but 101 shut the connection
    // down.
    if (queue.size() + left > queueCap.load(std::memory_order_relaxed)) {
        closeHandle();
        return -1;
    }
    queue.append(parts, count, SystemClock::seconds());
    return 0;
}

void TCPSocket::queueSends(uint32_t capBytes)
{
    queueCap.store(capBytes, std::memory_order_release);
}

bool TCPSocket::hasQueuedBytes()
{
    SectionLock::Scoped guard(queueLock);
    return !queue.empty();
}

void TCPSocket::flushQueued()
{
    SectionLock::Scoped guard(queueLock);
    const SocketHandle h = handle();
    if (h != InvalidSocketHandle && !queue.empty() && !queue.sendTo(h))
        closeHandle();
}

bool TCPSocket::drainsSlowerThan(double now, double windowSeconds, uint32_t minBytes)
{
    // Pass a time from SystemClock::seconds(), the clock sendQueued stamps queued bytes with.
    SectionLock::Scoped guard(queueLock);
    return queue.drainsSlowerThan(now, windowSeconds, minBytes);
}

} // namespace LVR::Net
