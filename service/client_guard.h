// Which clients the service keeps talking to. Every client is served alone:
// one that breaks the protocol (a payload that is not a call, a call whose
// name or arguments are cut short) or that stops reading its replies is
// dropped, and the others go on being served. A call to a name the service
// does not know is no breach: the RPC plug-in answers an unknown blocking
// call with "no handler" and ignores an unknown signal.
#pragma once

#include "net/rpc.h"
#include "net/session.h"

#include <cstdint>

namespace LVR::Service {

class CallHandlers;

// Shuts the client's connection down; the session reports it lost at its
// next pump.
void dropClient(Net::Connection* connection);

// The service's session: a reply or signal that cannot be sent whole drops
// its client instead of leaving a half-written stream behind.
class ServiceSession : public Net::Session {
public:
    int32_t sendPayload(const Net::ReceivePayload& payload) override;
};

// The service's RPC plug-in. The service never waits for a reply, so it keeps
// no hold on a lost connection: a dropped client's socket is closed as soon as
// the session lets the connection go, and the client sees it closed.
class ServiceRpc : public Net::Plugins::RPC1 {
public:
    void onPeerLost(Net::Connection*) override {}
};

// Attached to the session before the RPC plug-in, so it sees every payload
// first.
class ClientGuard : public Net::Plugins::NetworkPlugin {
public:
    ClientGuard(Net::Plugins::RPC1& rpc, CallHandlers& calls, bool latencyTester)
        : rpc(rpc), calls(calls), latencyTester(latencyTester)
    {
    }

    // Lets through every blocking call and signal whose name can be read;
    // drops the client of anything else and keeps it from the plug-in.
    void onPayload(Net::ReceivePayload* payload, Net::ListenerVerdict& verdict) override;
    // A new client: sends it the server state
    // (and, with a latency tester, that one is available).
    void onInboundReady(Net::Connection* connection) override;
    // A client went (or never finished its handshake): its HMDs go with it.
    void onPeerLost(Net::Connection* connection) override;
    void onPeerReady(Net::Connection*) override {}

private:
    Net::Plugins::RPC1& rpc;
    CallHandlers& calls;
    bool latencyTester;
};

} // namespace LVR::Service
