// What a session tells the layers above it, and the base of its plug-ins.
#pragma once

#include "net/connection.h"

#include <atomic>
#include <cstdint>

namespace LVR::Net {

class Session;

// One message: the connection it came on (or goes to) and its bytes, which
// are only valid during the call that hands them over.
struct ReceivePayload {
    Connection* connection = nullptr;
    const uint8_t* bytes = nullptr;
    uint32_t length = 0;
};

// Set to ListenerVerdict_Continue before each onPayload; a listener that
// lowers it keeps the payload from the listeners after it.
using ListenerVerdict = int32_t;
constexpr ListenerVerdict ListenerVerdict_Continue = 2;

class SessionListener {
public:
    // A payload arrived on a connected connection.
    virtual void onPayload(ReceivePayload* payload, ListenerVerdict& verdict) = 0;
    // A connected connection closed.
    virtual void onPeerLost(Connection* connection) = 0;
    virtual void onPeerReady(Connection* connection) = 0;
    // An accepted connection passed the handshake.
    virtual void onInboundReady(Connection* connection) = 0;
    // An outgoing connection was authorised (also a loopback connection).
    virtual void onOutboundReady(Connection* connection) = 0;
    // A connection closed while connecting.
    virtual void onConnectFailed(Connection* connection) = 0;
    // The peer's handshake message was invalid or incompatible.
    virtual void onHandshakeRejected(Connection* connection) = 0;
    // A connection closed during the handshake.
    virtual void onHandshakeCut(Connection* connection) = 0;
    virtual void onJoinedSession(Session* session) = 0;
    virtual void onLeftSession(Session* session) = 0;
    virtual ~SessionListener() = default;
};

namespace Plugins {

// A listener attached to at most one session, with the usual defaults: the
// ready events go to onPeerReady, the failures to onPeerLost.
class NetworkPlugin : public SessionListener {
public:
    // Detaches from its session, if any.
    ~NetworkPlugin() override;

    void onPayload(ReceivePayload*, ListenerVerdict&) override {}
    void onInboundReady(Connection* connection) override { onPeerReady(connection); }
    void onOutboundReady(Connection* connection) override { onPeerReady(connection); }
    void onConnectFailed(Connection* connection) override { onPeerLost(connection); }
    void onHandshakeRejected(Connection* connection) override { onConnectFailed(connection); }
    void onHandshakeCut(Connection* connection) override { onConnectFailed(connection); }
    // Leaves the session it was attached to before, then keeps the new one.
    void onJoinedSession(Session* session) override;
    void onLeftSession(Session*) override { attached = nullptr; }

    Session* session() const { return attached.load(std::memory_order_acquire); }

private:
    // Set and cleared on the thread that attaches or detaches, read by the
    // threads that make calls through the plug-in.
    std::atomic<Session*> attached{nullptr};
};

} // namespace Plugins

} // namespace LVR::Net
