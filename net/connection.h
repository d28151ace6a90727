// The connections a session keeps: their state, the peer's version and, for
// TCP, the socket.
#pragma once

#include "kernel/ref_count.h"
#include "kernel/sync.h"
#include "net/socket.h"

#include <atomic>
#include <cstdint>

namespace LVR::Net {

enum ConnectionState : int32_t {
    State_Closed = 0,
    State_Connecting = 1,
    State_HelloSent = 2,     // connecting side: waits for the authorisation message
    State_AwaitingHello = 3, // accepting side: waits for the hello message
    State_Connected = 4,
};

class Connection : public RefCountBase<Connection> {
public:
    Connection() = default;

    virtual void setState(ConnectionState s) { storeState(s); }
    // A plain store that wakes nobody.
    void storeState(ConnectionState s) { stateValue.store(s, std::memory_order_release); }
    ConnectionState state() const { return ConnectionState(stateValue.load(std::memory_order_acquire)); }

    // Given up by its user (its loss was reported, or a call on it went
    // unanswered) while the session may still count it as connected: no call
    // goes out on it any more, and no answer from it is taken. For good.
    void giveUp() { givenUpFlag.store(true, std::memory_order_release); }
    bool givenUp() const { return givenUpFlag.load(std::memory_order_acquire); }

    TransportKind transport = TransportKind(0);
    int32_t peerMajor = 0;
    int32_t peerMinor = 0;
    int32_t peerPatch = 0;

protected:
    explicit Connection(TransportKind kind) : transport(kind) {}

private:
    std::atomic<int32_t> stateValue{State_Closed};
    std::atomic<bool> givenUpFlag{false};
};

class NetworkConnection : public Connection {
public:
    NetworkConnection() = default;

    // Stores a changed state under the mutex and wakes the waiters, except
    // for the move to connecting.
    void setState(ConnectionState s) override;

    SocketAddress peerAddress;
    SyncMutex mutex{true};
    ThreadCondition stateChanged;

protected:
    explicit NetworkConnection(TransportKind kind) : Connection(kind) {}
};

class TCPConnection : public NetworkConnection {
public:
    TCPConnection() = default;

    Ptr<TCPSocket> socket;
    // When the accepting side took the connection (runtime clock seconds);
    // 0 on the connecting side.
    double acceptedAt = 0.0;

protected:
    explicit TCPConnection(TransportKind kind) : NetworkConnection(kind) {}
};

class PacketizedTCPConnection : public TCPConnection {
public:
    PacketizedTCPConnection() : TCPConnection(Transport_PacketizedTCP) {}
};

} // namespace LVR::Net
