/*
 * Runs an endpoint's connections from connect or accept, through an exchange of hello and
 * authorization, to the delivery of payloads. pump() collects the sockets, waits on them and
 * dispatches their events back into the session, which finds the connection by its socket and acts
 * on its state. The connecting end moves from Connecting through HelloSent to Connected, the
 * accepting end from AwaitingHello to Connected. A packetized connection is in allConnections from
 * its start and in connectedConnections only once authorised. Listener calls that come from socket
 * events run with connectionLock and listenerLock both held.
 */
#include "net/session.h"

#include "kernel/clock.h"
#include "kernel/log.h"
#include "kernel/thread.h"
#include "net/bit_stream.h"
#include "net/handshake.h"
#include "net/packetized_socket.h"
#include "net/socket_set.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <new>

namespace LVR::Net {

namespace {

// Longest pause of a pump that has only closed sockets to look at.
constexpr int64_t IdlePumpPauseMs = 10;

// The pointer is borrowed from the connection. It is null for a connection that is not TCP, such
// as a loopback one, so callers test it.
TCPSocket* socketOf(Connection* connection)
{
    // The session makes every packetized connection a TCP connection; the
    // check is skipped for them because each frame received looks its
    // connection up among all of them.
    if (connection->transport == Transport_PacketizedTCP)
        return static_cast<TCPConnection*>(connection)->socket.get();
    auto* tcp = dynamic_cast<TCPConnection*>(connection);
    return tcp ? tcp->socket.get() : nullptr;
}

void sendHandshake(TCPSocket* socket, const char* name)
{
    BitStream message;
    writeHandshake(message, name);
    socket->sendRaw(message.bytes(), int32_t(message.byteLength()));
}

} // namespace

Session::~Session()
{
    SectionLock::Scoped guard(listenerLock);
    while (!listeners.empty()) {
        // Each listener is taken off the list before it is told, so one that calls detachListener
        // from onLeftSession is no longer found there and is not told twice.
        SessionListener* listener = listeners.back();
        listeners.pop_back();
        listener->onLeftSession(this);
    }
}

// Callers hold connectionLock. The result is a counted reference, so the connection outlives its
// removal from the arrays while an event is still being handled.
Ptr<Connection> Session::findConnection(TCPSocket* socket)
{
    for (const Ptr<Connection>& c : allConnections) {
        if (c->transport == Transport_PacketizedTCP && socketOf(c.get()) == socket)
            return c;
    }
    return {};
}

// The last element fills the gap, so order is not kept: removing A from A, B, C leaves C, B. A
// connection that is not in the array changes nothing, which lets onSocketClosed call this for
// connections that never got connected. The caller needs its own reference, as the array's may be
// the last one.
void Session::removeConnection(Array<Ptr<Connection>>& array, Connection* connection)
{
    for (size_t i = 0; i < array.size(); ++i) {
        if (array[i].get() == connection) {
            array[i] = std::move(array.back());
            array.pop_back();
            // The count mirrors the connected array alone, so that connectedCount() can read it
            // without taking connectionLock. Every change of that array's size has to store it
            // again.
            if (&array == &connectedConnections)
                connectedTotal.store(uint32_t(array.size()), std::memory_order_release);
            return;
        }
    }
}

// The event is a pointer to a SessionListener method, so one loop serves every notification that
// takes just a connection. A listener detaching from inside the call enters listenerLock a second
// time on the same thread, so the lock must allow that.
template <class Event>
void Session::tellListeners(Event event, Connection* connection)
{
    SectionLock::Scoped guard(listenerLock);
    // By index: a listener may detach itself (or another) from inside the call.
    for (size_t i = 0; i < listeners.size(); ++i)
        (listeners[i]->*event)(connection);
}

void Session::deliver(ReceivePayload& payload)
{
    SectionLock::Scoped guard(listenerLock);
    // Listeners are asked in list order, each starting from a fresh Continue verdict. The first to
    // return a lower one keeps the payload from those after it.
    for (size_t i = 0; i < listeners.size(); ++i) {
        ListenerVerdict verdict = ListenerVerdict_Continue;
        listeners[i]->onPayload(&payload, verdict);
        if (verdict < ListenerVerdict_Continue)
            break;
    }
}

// Callers hold connectionLock. The array gets a reference of its own, next to the one in
// allConnections.
void Session::markConnected(Connection* connection)
{
    // Listed before the state change wakes a blocking connect, so a connect
    // that returns done always finds its connection in the connected array.
    connectedConnections.push_back(Ptr<Connection>(connection));
    connectedTotal.store(uint32_t(connectedConnections.size()), std::memory_order_release);
    connection->setState(State_Connected);
}

void Session::onBytes(TCPSocket* socket, const uint8_t* bytes, uint32_t length)
{
    SectionLock::Scoped guard(connectionLock);
    // This reference keeps the connection alive to the end of the call, even when a handler below
    // rejects it and takes it out of allConnections.
    const Ptr<Connection> connection = findConnection(socket);
    if (!connection)
        return;
    // The state decides what the bytes mean: a payload once connected, a handshake message before
    // that. Bytes arriving in any other state are dropped.
    switch (connection->state()) {
    case State_Connected: {
        ReceivePayload payload{connection.get(), bytes, length};
        deliver(payload);
        break;
    }
    case State_HelloSent:
        takeAuthorization(connection.get(), bytes, length);
        break;
    case State_AwaitingHello:
        answerHello(connection.get(), socket, bytes, length);
        break;
    default:
        break;
    }
}

// Connecting end: the first message after the hello must be the authorization. The peer's version
// is recorded but not compared here, because the accepting end makes that decision in answerHello.
void Session::takeAuthorization(Connection* connection, const uint8_t* bytes, uint32_t length)
{
    const HandshakeMessage message = readHandshake(bytes, length);
    if (message.complete && message.name.equalsIgnoreCase(AuthorizedName)) {
        connection->peerMajor = message.major;
        connection->peerMinor = message.minor;
        connection->peerPatch = message.patch;
        markConnected(connection);
        tellListeners(&SessionListener::onOutboundReady, connection);
        return;
    }
    // setState wakes a blocking connect, which then returns Session_ConnectFailed. Once the
    // connection is removed below, a later close of its socket finds no connection, so listeners
    // do not get a second event.
    connection->setState(State_Closed);
    tellListeners(&SessionListener::onHandshakeRejected, connection);
    logFailure("[Session] REJECTED: Server did not respond with a valid authorization message");
    removeConnection(allConnections, connection);
}

void Session::answerHello(Connection* connection, TCPSocket* socket, const uint8_t* bytes, uint32_t length)
{
    const HandshakeMessage message = readHandshake(bytes, length);
    // The major version must match and the peer's minor may not be newer than this end's; the
    // patch number plays no part. If this end were 1.3, a 1.2.9 peer would pass, while 1.4.0 and
    // 2.0.0 would be rejected.
    if (message.complete && message.major == ProtocolMajor && message.minor <= ProtocolMinor &&
        message.name.equalsIgnoreCase(HelloName)) {
        connection->peerMajor = message.major;
        connection->peerMinor = message.minor;
        connection->peerPatch = message.patch;
        // The authorization goes out before the connection is listed or announced. Otherwise a
        // payload sent by a listener from onInboundReady could reach the peer first and be read
        // there as a failed handshake.
        sendHandshake(socket, AuthorizedName);
        markConnected(connection);
        tellListeners(&SessionListener::onInboundReady, connection);
        return;
    }
    connection->setState(State_Closed);
    tellListeners(&SessionListener::onHandshakeRejected, connection);
    logFailure("[Session] REJECTED: Visor application is using an incompatible version %d.%d.%d (my version=%d.%d.%d)",
               int(message.major), int(message.minor), int(message.patch), int(ProtocolMajor), int(ProtocolMinor),
               int(ProtocolPatch));
    removeConnection(allConnections, connection);
}

// A second report for the same socket finds no connection and returns, so listeners hear of each
// loss once, whether the pump or closeConnection comes first.
void Session::onSocketClosed(TCPSocket* socket)
{
    SectionLock::Scoped guard(connectionLock);
    const Ptr<Connection> connection = findConnection(socket);
    if (!connection)
        return;
    // Removal comes before the listeners are told, so one that asks for the connected count from
    // its callback no longer finds this connection in it.
    removeConnection(allConnections, connection.get());
    removeConnection(connectedConnections, connection.get());
    // The state still tells how far the connection had got, and that picks the event. It may
    // therefore be set to closed only after this switch; that last step also wakes a blocking
    // connect.
    switch (connection->state()) {
    case State_Connecting:
        tellListeners(&SessionListener::onConnectFailed, connection.get());
        break;
    case State_HelloSent:
    case State_AwaitingHello:
        tellListeners(&SessionListener::onHandshakeCut, connection.get());
        break;
    case State_Connected:
        tellListeners(&SessionListener::onPeerLost, connection.get());
        break;
    default:
        break;
    }
    connection->setState(State_Closed);
}

void Session::onSocketAccepted(TCPSocket* listening, const SocketAddress& peer, SocketHandle handle)
{
    Ptr<TCPSocket> socket;
    try {
        socket = Ptr<TCPSocket>::adopt(new PacketizedTCPSocket(handle, false));
    } catch (const std::bad_alloc&) {
        // No socket object exists to own the accepted handle, so it has to be closed directly or
        // it would leak.
        close(handle);
        return;
    }
    // Only a peer on this machine, and on the loopback of the listener's own
    // kind: ::1 for an IPv6 listener (also one bound to every address), an
    // IPv4 loopback address for a listener bound to one.
    SocketAddress local;
    // A failed address query counts as not IPv4, so only an IPv6 loopback peer gets past the next
    // test.
    const bool ipv4Listener = listening->queryLocalAddress(local) == 0 && local.isMappedIPv4();
    if (!peer.isLoopback() || peer.isMappedIPv4() != ipv4Listener) {
        socket->closeHandle();
        return;
    }
    Ptr<Connection> connection = makeConnection(Transport_PacketizedTCP);
    if (!connection) {
        socket->closeHandle();
        return;
    }
    auto* tcp = static_cast<TCPConnection*>(connection.get());
    tcp->socket = socket;
    tcp->peerAddress = peer;
    // A time other than zero also marks the connection as accepted rather than opened from here;
    // closeStalledPeers relies on that.
    tcp->acceptedAt = SystemClock::seconds();
    // Set before the connection is listed: onBytes would drop a hello that found it in any other
    // state.
    connection->storeState(State_AwaitingHello);
    SectionLock::Scoped guard(connectionLock);
    // The pumping thread answers every peer; one that reads slowly must not
    // hold it, so what cannot be sent at once waits in the socket's queue.
    socket->queueSends(peerLimits.sendQueueBytes);
    allConnections.push_back(std::move(connection));
}

void Session::onSocketConnected(TCPSocket* socket)
{
    SectionLock::Scoped guard(connectionLock);
    const Ptr<Connection> connection = findConnection(socket);
    if (!connection)
        return;
    // The lock is held until the state is hello-sent, so the peer's answer, which onBytes handles
    // under the same lock, cannot be looked at too early.
    sendHandshake(socket, HelloName);
    connection->storeState(State_HelloSent);
}

SessionResult Session::openListener(const ListenSettings& settings)
{
    if (settings.transport == Transport_Loopback) {
        loopbackListening = true;
        return Session_Done;
    }
    if (settings.transport != Transport_PacketizedTCP)
        return Session_Done;
    if (!settings.socket || settings.socket->startListening() < 0)
        return Session_ListenFailed;
    SectionLock::Scoped guard(listeningLock);
    listeningSockets.push_back(settings.socket);
    return Session_Done;
}

SessionResult Session::openConnection(const ConnectSettings& settings)
{
    if (settings.transport == Transport_Loopback) {
        if (!loopbackListening)
            return Session_Done;
        // A loopback connection has no socket and no handshake: it is connected at once. It joins
        // allConnections but not connectedConnections, so connectedCount() and sendToAll() pass it
        // over.
        Ptr<Connection> connection = makeConnection(Transport_Loopback);
        if (!connection)
            return Session_ConnectFailed;
        connection->transport = Transport_Loopback;
        connection->setState(State_Connected);
        {
            SectionLock::Scoped guard(connectionLock);
            allConnections.push_back(connection);
        }
        tellListeners(&SessionListener::onOutboundReady, connection.get());
        return Session_Done;
    }
    if (settings.transport != Transport_PacketizedTCP)
        return Session_Done;
    if (!settings.socket)
        return Session_ConnectFailed;

    Ptr<Connection> connection;
    {
        // Held from before the connect starts until the connection is listed. Without that, a pump
        // on another thread could report the socket connected while findConnection does not know
        // it yet, and no hello would be sent.
        SectionLock::Scoped guard(connectionLock);
        // Events are matched to connections by socket alone, so a socket may carry only one
        // connection.
        if (findConnection(settings.socket.get()))
            return Session_AlreadyConnected;
        if (settings.socket->beginConnect(settings.peer) < 0)
            return Session_ConnectFailed;
        connection = makeConnection(Transport_PacketizedTCP);
        // The cast yields null both when makeConnection had no memory and when an override
        // returned some other kind, so one test covers both.
        auto* tcp = dynamic_cast<TCPConnection*>(connection.get());
        if (!tcp)
            return Session_ConnectFailed;
        tcp->socket = settings.socket;
        tcp->peerAddress = settings.peer;
        connection->transport = Transport_PacketizedTCP;
        connection->setState(State_Connecting);
        allConnections.push_back(connection);
    }
    // connectionLock has been released by now. The wait below must not hold it, since the pump
    // needs it to send the hello and take the authorization.
    if (!settings.blocking)
        return Session_Done;

    // The move to hello-sent wakes nobody; the wait goes on through it until
    // the connection is authorised or closed, or the time is up. A peer that
    // accepts and never answers must not hold the caller for ever.
    const int64_t limitMs =
        int64_t(settings.socket->waitTimeoutSeconds()) * 1000 + settings.socket->waitTimeoutMicroseconds() / 1000;
    // The end is fixed once, on a clock that never steps back, so repeated wake-ups cannot stretch
    // the wait. A time-out of 5 s and 250000 microseconds gives 5250 ms.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    auto* network = static_cast<NetworkConnection*>(connection.get());
    SyncMutex::Scoped guard(network->mutex);
    while (connection->state() == State_Connecting || connection->state() == State_HelloSent) {
        // Rounded up, so that a remaining 0.4 ms still waits 1 ms; rounding down would give 0 and
        // end the wait early.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // The pump reports the closed socket as a failed or cut connect.
            settings.socket->closeHandle();
            break;
        }
        // The cap keeps a very long time-out from becoming WaitInfinite. Waking proves nothing by
        // itself, so the loop checks the state again.
        network->stateChanged.wait(network->mutex, uint32_t(std::min<int64_t>(left.count(), WaitInfinite - 1)));
    }
    return connection->state() == State_Connected ? Session_Done : Session_ConnectFailed;
}

int32_t Session::sendPayload(const ReceivePayload& payload)
{
    if (!payload.connection)
        return 0;
    switch (payload.connection->transport) {
    case Transport_PacketizedTCP: {
        TCPSocket* socket = socketOf(payload.connection);
        if (!socket)
            return 0;
        // A length beyond INT32_MAX is passed as -1 instead of being converted: 3000000000 would
        // otherwise turn into -1294967296.
        return socket->sendRaw(payload.bytes, payload.length > uint32_t(INT32_MAX) ? -1 : int32_t(payload.length));
    }
    case Transport_Loopback: {
        // Loopback hands the payload to this session's own listeners on the calling thread, before
        // returning. They get a pointer they may write through, hence a copy of the caller's const
        // struct. The full length is returned whatever their verdict.
        ReceivePayload copy = payload;
        deliver(copy);
        return int32_t(payload.length);
    }
    default:
        return 0;
    }
}

// Reaches authorised connections only. The result of each send is not looked at, so one failing
// peer does not stop the rest.
void Session::sendToAll(const uint8_t* bytes, uint32_t length)
{
    SectionLock::Scoped guard(connectionLock);
    for (const Ptr<Connection>& c : connectedConnections)
        sendPayload(ReceivePayload{c.get(), bytes, length});
}

void Session::limitPeers(const PeerLimits& limits)
{
    SectionLock::Scoped guard(connectionLock);
    peerLimits = limits;
}

void Session::closeStalledPeers()
{
    const double now = SystemClock::seconds();
    struct Accepted {
        Ptr<TCPSocket> socket;
        bool silent;
    };
    // The counted references keep the sockets alive after the lock is released, even if the pump
    // drops their connections meanwhile.
    Array<Accepted> accepted;
    PeerLimits limits;
    {
        SectionLock::Scoped guard(connectionLock);
        limits = peerLimits;
        for (const Ptr<Connection>& c : allConnections) {
            if (c->transport != Transport_PacketizedTCP)
                continue;
            auto* tcp = static_cast<TCPConnection*>(c.get());
            // Only accepted connections have a time of acceptance.
            if (tcp->acceptedAt == 0.0 || !tcp->socket)
                continue;
            // Only a peer still owing its hello can be silent. With a 5 s limit, one accepted at
            // 100.0 is silent at 105.1 but not yet at exactly 105.0.
            const bool silent = c->state() == State_AwaitingHello && now - tcp->acceptedAt > limits.helloWaitSeconds;
            accepted.push_back({tcp->socket, silent});
        }
    }
    // Outside the connection lock: the pump takes a socket's receive lock
    // before the connection lock.
    for (const Accepted& a : accepted) {
        // Each has the packetized socket onSocketAccepted made for it.
        auto* framed = static_cast<PacketizedTCPSocket*>(a.socket.get());
        if (a.silent || framed->frameWaitingLongerThan(now, limits.frameWaitSeconds) ||
            framed->drainsSlowerThan(now, limits.drainWindowSeconds, limits.drainMinBytes))
            framed->closeHandle();
    }
}

void Session::pump(bool includeListeningSockets)
{
    // A snapshot is taken so that no session lock is held during the wait. Its references keep
    // every socket alive through dispatch, and a connection added meanwhile is first waited on by
    // the next pump.
    Array<Ptr<TCPSocket>> sockets;
    if (includeListeningSockets) {
        SectionLock::Scoped guard(listeningLock);
        sockets = listeningSockets;
    }
    {
        SectionLock::Scoped guard(connectionLock);
        for (const Ptr<Connection>& c : allConnections) {
            if (c->transport == Transport_PacketizedTCP) {
                if (TCPSocket* socket = socketOf(c.get()))
                    sockets.push_back(Ptr<TCPSocket>(socket));
            }
        }
    }
    // With nothing to wait on this returns at once, without the pause used further down.
    if (sockets.empty())
        return;

    SocketSet set;
    for (const Ptr<TCPSocket>& socket : sockets) {
        // This is where a handle closed elsewhere, by closeAllSockets, closeStalledPeers or a
        // timed-out connect, turns into an event. For a listening socket onSocketClosed finds no
        // connection and does nothing.
        if (socket->handle() == InvalidSocketHandle) {
            socket->clearConnecting();
            onSocketClosed(socket.get());
        } else {
            set.add(*socket);
        }
    }
    if (set.size() == 0) {
        // Every collected socket is closed (listening sockets stay listed
        // after closeAllSockets): nothing can wake a wait, so a caller that
        // pumps in a loop would spin. Pause for the wait time-out instead,
        // kept short since nothing can end it early.
        const int64_t ms = int64_t(sockets.front()->waitTimeoutSeconds()) * 1000 +
                           sockets.front()->waitTimeoutMicroseconds() / 1000;
        // A time-out of 5 s comes to 5000 ms and is cut to 10; one of 4000 microseconds sleeps 4
        // ms.
        Thread::sleepMs(uint32_t(std::clamp<int64_t>(ms, 0, IdlePumpPauseMs)));
        return;
    }
    if (set.wait(sockets.front()->waitTimeoutMicroseconds(), sockets.front()->waitTimeoutSeconds())) {
        for (const Ptr<TCPSocket>& socket : sockets)
            set.dispatch(*socket, *this);
    }
}

// Attaching twice has no effect and brings no second onJoinedSession. The listener is already
// listed when it is told.
void Session::attachListener(SessionListener* listener)
{
    SectionLock::Scoped guard(listenerLock);
    if (std::find(listeners.begin(), listeners.end(), listener) != listeners.end())
        return;
    listeners.push_back(listener);
    listener->onJoinedSession(this);
}

// An unknown listener is ignored. The last listener takes the freed place, so the order in which
// payloads are offered can change: A, B, C without A becomes C, B.
void Session::detachListener(SessionListener* listener)
{
    SectionLock::Scoped guard(listenerLock);
    const auto found = std::find(listeners.begin(), listeners.end(), listener);
    if (found == listeners.end())
        return;
    listener->onLeftSession(this);
    *found = listeners.back();
    listeners.pop_back();
}

bool Session::hasSockets()
{
    SectionLock::Scoped listening(listeningLock);
    SectionLock::Scoped connections(connectionLock);
    // Loopback connections count too, as do listening sockets already closed, because those stay
    // listed.
    return listeningSockets.size() + allConnections.size() != 0;
}

SessionResult Session::listenPacketized(const BindSettings& settings)
{
    // The transport keeps its default, Transport_PacketizedTCP, which is what makes openListener
    // use the socket.
    ListenSettings listen;
    try {
        listen.socket = Ptr<TCPSocket>::adopt(new PacketizedTCPSocket());
    } catch (const std::bad_alloc&) {
        return Session_BindFailed;
    }
    if (listen.socket->bindLocal(settings) == InvalidSocketHandle)
        return Session_BindFailed;
    return openListener(listen);
}

// Running out of memory for the socket is reported as Session_BindFailed, just like a failed bind.
// Later failures carry openConnection's own results.
SessionResult Session::connectPacketized(const BindSettings& settings, const SocketAddress& peer, bool blocking)
{
    ConnectSettings connect;
    try {
        connect.socket = Ptr<TCPSocket>::adopt(new PacketizedTCPSocket());
    } catch (const std::bad_alloc&) {
        return Session_BindFailed;
    }
    if (connect.socket->bindLocal(settings) == InvalidSocketHandle)
        return Session_BindFailed;
    connect.peer = peer;
    connect.blocking = blocking;
    return openConnection(connect);
}

// Gives an empty pointer for an unknown kind or when memory runs out, so callers must test it. An
// override has to return a TCPConnection for Transport_PacketizedTCP, because socketOf casts to
// that without a check.
Ptr<Connection> Session::makeConnection(TransportKind kind)
{
    try {
        switch (kind) {
        case Transport_Loopback: return Ptr<Connection>::adopt(new Connection());
        case Transport_TCP: return Ptr<Connection>::adopt(new TCPConnection());
        case Transport_PacketizedTCP: return Ptr<Connection>::adopt(new PacketizedTCPConnection());
        default: return {};
        }
    } catch (const std::bad_alloc&) {
        return {};
    }
}

bool Session::listeningAddress(SocketAddress& address)
{
    SectionLock::Scoped guard(listeningLock);
    return !listeningSockets.empty() && listeningSockets.front()->queryLocalAddress(address) == 0;
}

// Connections may come and go between a call to connectedCount() and this one, so an index that
// was in range can still give an empty pointer.
Ptr<Connection> Session::connectedAt(uint32_t index)
{
    SectionLock::Scoped guard(connectionLock);
    return index < connectedConnections.size() ? connectedConnections[index] : Ptr<Connection>();
}

void Session::closeAllSockets()
{
    {
        SectionLock::Scoped guard(listeningLock);
        for (const Ptr<TCPSocket>& socket : listeningSockets)
            socket->closeHandle();
    }
    SectionLock::Scoped guard(connectionLock);
    // Connections stay listed with their state unchanged, because onSocketClosed needs both to
    // find them and pick the right event.
    for (const Ptr<Connection>& c : allConnections) {
        if (c->transport == Transport_PacketizedTCP) {
            if (TCPSocket* socket = socketOf(c.get()))
                socket->closeHandle();
        }
    }
}

// Does nothing for a connection without a socket, such as a loopback one. The session gives up its
// own references here, so a caller that goes on using the connection must hold one.
void Session::closeConnection(Connection* connection)
{
    TCPSocket* socket = socketOf(connection);
    if (!socket)
        return;
    socket->closeHandle();
    onSocketClosed(socket);
}

namespace Plugins {

// Leaving here keeps the session from calling a destroyed listener. Any derived part is already
// gone at this point, so an onLeftSession overridden there is not run.
NetworkPlugin::~NetworkPlugin()
{
    if (Session* s = attached.load(std::memory_order_acquire))
        s->detachListener(this);
}

// A plugin belongs to one session at a time, so joining a second one leaves the first. The new
// pointer is stored last, after the old session's onLeftSession has run, so nothing done there can
// overwrite it.
void NetworkPlugin::onJoinedSession(Session* session)
{
    Session* previous = attached.load(std::memory_order_acquire);
    if (previous && previous != session)
        previous->detachListener(this);
    attached.store(session, std::memory_order_release);
}

} // namespace Plugins

} // namespace LVR::Net
