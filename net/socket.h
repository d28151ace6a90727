// Reference-counted TCP sockets over BSD sockets (IPv6 only) and the sink
// that receives their events.
#pragma once

#include "kernel/ref_count.h"
#include "kernel/section_lock.h"
#include "net/send_queue.h"
#include "net/socket_address.h"

#include <sys/uio.h>

#include <atomic>
#include <cstdint>

namespace LVR::Net {

class TCPSocket;

// Receives the events SocketSet::dispatch raises for a socket.
class SocketEvent_TCP {
public:
    // Bytes arrived; for a packetized socket, one whole frame payload.
    virtual void onBytes(TCPSocket* socket, const uint8_t* bytes, uint32_t length) = 0;
    // The peer closed, a receive failed, a connect failed or the handle is closed.
    virtual void onSocketClosed(TCPSocket* socket) = 0;
    // A listening socket accepted a connection; the sink owns the new handle.
    virtual void onSocketAccepted(TCPSocket* listening, const SocketAddress& peer, SocketHandle handle) = 0;
    // An outgoing connect completed.
    virtual void onSocketConnected(TCPSocket* socket) = 0;

protected:
    ~SocketEvent_TCP() = default;
};

class Socket : public RefCountBase<Socket> {
public:
    TransportKind transportKind() const { return kind; }

protected:
    explicit Socket(TransportKind k) : kind(k) {}

private:
    TransportKind kind;
};

class BerkleySocket : public Socket {
public:
    ~BerkleySocket() override;

    // Shuts the connection down and hides the handle: any call another thread
    // is making on it wakes and fails. The descriptor itself is given back
    // when the last reference goes, so its number is never reused under a
    // thread that still holds it.
    virtual void closeHandle();
    // getsockname into `out`; returns its result.
    virtual int queryLocalAddress(SocketAddress& out);
    virtual void setWaitTimeout(int32_t milliseconds);

    SocketHandle handle() const { return current.load(std::memory_order_acquire); }
    int32_t waitTimeoutMicroseconds() const { return waitMicroseconds; }
    int32_t waitTimeoutSeconds() const { return waitSeconds; }

protected:
    explicit BerkleySocket(TransportKind k) : Socket(k) {}
    // Makes `h` the socket's handle, giving back any descriptor held before.
    void adoptHandle(SocketHandle h);

private:
    std::atomic<SocketHandle> current{InvalidSocketHandle};
    SocketHandle descriptor = InvalidSocketHandle;
    int32_t waitMicroseconds = 0;
    int32_t waitSeconds = 1;
};

class TCPSocketBase : public BerkleySocket {
public:
    // The new handle, or InvalidSocketHandle (and nothing changed).
    virtual SocketHandle bindLocal(const BindSettings& settings) = 0;
    virtual int startListening() = 0;
    // 0 when the connect completed or is under way, negative on failure.
    virtual int beginConnect(const SocketAddress& peer) = 0;
    virtual int sendRaw(const uint8_t* bytes, int32_t length) = 0;
    virtual void handleReceived(SocketEvent_TCP& sink, const uint8_t* bytes, uint32_t length) = 0;

    bool isListening() const { return listening; }

protected:
    TCPSocketBase(TransportKind k, bool listeningFlag) : BerkleySocket(k), listening(listeningFlag) {}

    bool listening;
};

class TCPSocket : public TCPSocketBase {
public:
    // A socket to bind and then listen or connect.
    TCPSocket();
    // A socket around an accepted handle: options applied, non-blocking.
    TCPSocket(SocketHandle accepted, bool listeningFlag);
    ~TCPSocket() override;

    SocketHandle bindLocal(const BindSettings& settings) override;
    int startListening() override;
    int beginConnect(const SocketAddress& peer) override;
    // Sends all the bytes; length ≤ 0 sends nothing and returns 0.
    int sendRaw(const uint8_t* bytes, int32_t length) override;
    void handleReceived(SocketEvent_TCP& sink, const uint8_t* bytes, uint32_t length) override;

    bool isConnecting() const { return connecting.load(std::memory_order_acquire); }
    void clearConnecting() { connecting.store(false, std::memory_order_release); }

    // From now on a send never waits: what the system does not take at once
    // is queued, in order, and goes out as the peer makes room (flushQueued,
    // which the pump calls when the socket is writable; bytes queued by
    // another thread while the pump waits go out at its next turn). A send
    // that would leave more than `capBytes` queued shuts the connection down
    // and fails.
    void queueSends(uint32_t capBytes);
    bool hasQueuedBytes();
    // Sends what is queued as far as the system takes it; a failure shuts the
    // connection down.
    void flushQueued();
    // Whether queued bytes waited through a whole window of `windowSeconds`
    // in which the peer took fewer than `minBytes` of them.
    bool drainsSlowerThan(double now, double windowSeconds, uint32_t minBytes);

protected:
    TCPSocket(TransportKind k, SocketHandle accepted, bool listeningFlag);
    // Sends every byte of the parts; returns the byte count, or -1. Without a
    // queue it waits while the system's buffer is full; when the system took
    // part of the bytes and then failed or stalled beyond the wait time-out,
    // the stream is cut, so the connection is shut down. With a queue it
    // queues what the system does not take (see queueSends).
    int sendAll(iovec* parts, int count);

private:
    int sendWaiting(iovec* parts, int count);
    int sendQueued(iovec* parts, int count);

    std::atomic<bool> connecting{false};
    SectionLock queueLock;
    SendQueue queue;
    std::atomic<uint32_t> queueCap{0}; // 0: sends wait
};

} // namespace LVR::Net
