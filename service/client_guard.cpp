#include "service/client_guard.h"

#include "net/bit_stream.h"
#include "net/service_messages.h"
#include "service/call_handlers.h"

#include <string_view>

namespace LVR::Service {

namespace {

bool isBlockingCall(std::string_view name)
{
    return name == CallName::GetIntValue || name == CallName::GetNumberValue || name == CallName::HmdCreate ||
           name == CallName::HmdRelease || name == CallName::HmdGetHmdInfo || name == CallName::HmdAttachToWindow ||
           name == CallName::HmdSetEnabledCaps || name == CallName::HmdConfigureTracking ||
           name == CallName::LatencyProcessInputs;
}

bool isOneWayCall(std::string_view name)
{
    return name == CallName::SetIntValue || name == CallName::SetNumberValue || name == CallName::SetNumberValues;
}

Net::TCPSocket* socketOf(Net::Connection* connection)
{
    auto* tcp = dynamic_cast<Net::TCPConnection*>(connection);
    return tcp ? tcp->socket.get() : nullptr;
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
    if (sent != int32_t(payload.length))
        dropClient(payload.connection);
    return sent;
}

void ClientGuard::onPayload(Net::ReceivePayload* payload, Net::ListenerVerdict& verdict)
{
    bool known = false;
    if (payload->length >= 2 && payload->bytes[0] == 0) {
        Net::BitStream in(payload->bytes, payload->length);
        in.skipBytes(2);
        String name;
        if (in.takeString(name)) {
            const uint8_t kind = payload->bytes[1];
            known = (kind == Net::Plugins::Rpc_BlockingCall && isBlockingCall(name.view())) ||
                    (kind == Net::Plugins::Rpc_Signal && isOneWayCall(name.view()));
        }
    }
    if (!known) {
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
