// One network endpoint: its sockets and connections, the version handshake
// that makes a connection usable, and the delivery of payloads to listeners.
// The same class serves the connecting and the accepting end.
#pragma once

#include "kernel/allocator.h"
#include "kernel/section_lock.h"
#include "net/connection.h"
#include "net/session_listener.h"
#include "net/socket.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace LVR::Net {

struct ConnectSettings {
    TransportKind transport = Transport_PacketizedTCP;
    SocketAddress peer;
    Ptr<TCPSocket> socket;
    bool blocking = false;
};

struct ListenSettings {
    TransportKind transport = Transport_PacketizedTCP;
    Ptr<TCPSocket> socket;
};

// What the accepting side allows each peer it accepts.
struct PeerLimits {
    // From being accepted to a whole hello.
    double helloWaitSeconds = 5.0;
    // From the first bytes of a frame to its last.
    double frameWaitSeconds = 5.0;
    // Bytes waiting for the peer to read them; a send beyond this drops the
    // peer. A well-behaved peer has one reply and a signal or two waiting.
    uint32_t sendQueueBytes = 128 * 1024;
    // A peer with bytes waiting all through such a window that takes fewer
    // than drainMinBytes of them in it is dropped.
    double drainWindowSeconds = 5.0;
    uint32_t drainMinBytes = 16 * 1024;
};

enum SessionResult : int32_t {
    Session_Done = 0,             // or, for a non-blocking connect, started
    Session_BindFailed = 1,
    Session_ListenFailed = 2,
    Session_ConnectFailed = 3,    // or the handshake did not reach connected
    Session_AlreadyConnected = 4, // a connection on this socket exists
};

class Session : public SocketEvent_TCP, public NewOverrideBase {
public:
    Session() = default;
    // Tells the listeners still attached that they left; closes no socket.
    virtual ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void onBytes(TCPSocket* socket, const uint8_t* bytes, uint32_t length) override;
    void onSocketClosed(TCPSocket* socket) override;
    void onSocketAccepted(TCPSocket* listening, const SocketAddress& peer, SocketHandle handle) override;
    void onSocketConnected(TCPSocket* socket) override;

    virtual SessionResult openListener(const ListenSettings& settings);
    // A blocking connect waits until the handshake has finished or failed,
    // for at most the socket's wait time-out; one that runs out closes the
    // socket and fails. Call it on a thread other than the one pumping.
    virtual SessionResult openConnection(const ConnectSettings& settings);
    // Bytes sent (a whole frame's payload length), or a negative or short count.
    virtual int32_t sendPayload(const ReceivePayload& payload);
    virtual void sendToAll(const uint8_t* bytes, uint32_t length);
    // One wait on every socket (and the listening ones when asked) with the
    // first socket's wait time-out, then their events.
    virtual void pump(bool includeListeningSockets);
    virtual void attachListener(SessionListener* listener);
    virtual void detachListener(SessionListener* listener);
    virtual bool hasSockets();
    virtual SessionResult listenPacketized(const BindSettings& settings);
    virtual SessionResult connectPacketized(const BindSettings& settings, const SocketAddress& peer, bool blocking);
    // A new connection of the kind (state closed, transport kind 0 except for
    // the packetized one), or none.
    virtual Ptr<Connection> makeConnection(TransportKind kind);

    // The local address of the first listening socket; false when none.
    bool listeningAddress(SocketAddress& address);
    Ptr<Connection> connectedAt(uint32_t index);
    uint32_t connectedCount() const { return connectedTotal.load(std::memory_order_acquire); }
    // Closes every listening socket and every packetized connection's socket;
    // the next pump reports them closed.
    void closeAllSockets();
    // Closes the connection's socket and reports it closed at once (its
    // listeners hear of it on the calling thread), so it is no longer among
    // the connected ones when this returns.
    void closeConnection(Connection* connection);
    // The limits for the connections accepted from now on (and, for the
    // waits, already accepted ones).
    void limitPeers(const PeerLimits& limits);
    // Closes the socket of every accepted connection whose peer is past a
    // limit: no whole hello in time, a frame left incomplete too long, or its
    // bytes waiting while it reads too slowly. The next pump reports it
    // closed.
    void closeStalledPeers();

private:
    template <class T>
    using Array = std::vector<T, StdAllocator<T>>;

    // The packetized connection on this socket in the all-connections array.
    Ptr<Connection> findConnection(TCPSocket* socket);
    void removeConnection(Array<Ptr<Connection>>& array, Connection* connection);
    void deliver(ReceivePayload& payload);
    template <class Event>
    void tellListeners(Event event, Connection* connection);
    void answerHello(Connection* connection, TCPSocket* socket, const uint8_t* bytes, uint32_t length);
    void takeAuthorization(Connection* connection, const uint8_t* bytes, uint32_t length);
    void markConnected(Connection* connection);

    SectionLock listeningLock;
    SectionLock connectionLock;
    SectionLock listenerLock;
    std::atomic<bool> loopbackListening{false}; // set by a listener, read by connecting threads
    Array<Ptr<TCPSocket>> listeningSockets;
    Array<Ptr<Connection>> allConnections;
    Array<Ptr<Connection>> connectedConnections;
    Array<SessionListener*> listeners;
    std::atomic<uint32_t> connectedTotal{0};
    PeerLimits peerLimits; // under connectionLock
};

} // namespace LVR::Net
