/*
 * Closes the socket of a client whose payload is not a call or whose reply could not be sent
 * whole. Both cases go through dropClient, which the call handlers also use for messages that do
 * not decode. The client's HMDs are not freed there but when the loss reaches onPeerLost.
 */
#include "service/client_guard.h"

#include "net/bit_stream.h"
#include "net/service_messages.h"
#include "service/call_handlers.h"

namespace LVR::Service {

namespace {

Net::TCPSocket* socketOf(Net::Connection* connection)
{
    // Null for a connection that is not TCP; dropClient then does nothing.
    auto* tcp = dynamic_cast<Net::TCPConnection*>(connection);
    return tcp ? tcp->socket.get() : nullptr;
}

// A client only makes calls: a blocking call or a signal with a readable
// name. Whether the service knows the name is the RPC plug-in's business.
bool isCall(const Net::ReceivePayload& payload)
{
    // The length is checked first because the next tests read bytes 0 and 1.
    if (payload.length < 2 || payload.bytes[0] != 0)
        return false;
    const uint8_t kind = payload.bytes[1];
    if (kind != Net::Plugins::Rpc_BlockingCall && kind != Net::Plugins::Rpc_Signal)
        return false;
    Net::BitStream in(payload.bytes, payload.length);
    in.skipBytes(2);
    String name;
    return in.takeString(name);
}

} // namespace

void dropClient(Net::Connection* connection)
{
    if (Net::TCPSocket* socket = socketOf(connection))
        socket->closeHandle();
}

int32_t ServiceSession::sendPayload(const Net::ReceivePayload& payload)
{
    const int32_t sent = Session::sendPayload(payload);
    // An error code and a short count both differ from the full length, so one test catches
    // either.
    if (sent != int32_t(payload.length))
        dropClient(payload.connection);
    return sent;
}

void ClientGuard::onPayload(Net::ReceivePayload* payload, Net::ListenerVerdict& verdict)
{
    if (!isCall(*payload)) {
        dropClient(payload->connection);
        verdict = 1;
    }
}

void ClientGuard::onInboundReady(Net::Connection* connection)
{
    Net::BitStream state;
    state.putByte(latencyTester ? 1 : 0);
    rpc.postSignal(CallName::InitialServerState, &state, connection);
    if (latencyTester) {
        Net::BitStream available;
        available.putByte(1);
        rpc.postSignal(CallName::LatencyTesterAvailable, &available, connection);
    }
}

void ClientGuard::onPeerLost(Net::Connection* connection) { calls.releaseClient(connection); }

} // namespace LVR::Service
