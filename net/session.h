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
    // Closes the socket of every accepted connection whose peer has not said
    // a whole hello within the given seconds; the next pump reports it closed.
    void closeSilentPeers(double helloWaitSeconds);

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
};

} // namespace LVR::Net
