// The service's handling of a client's calls: a sequence of calls, each a
// selector byte (which of the service's call names, blocking or one-way), a
// length byte and that many argument bytes, goes through a session's
// in-process transport to the client guard and the call handlers, exactly as
// a connected client's payloads do. Replies go back on the same transport.
// Every HMD the calls create is released (and its record unlinked) at the end.
#include "../net/fuzz_runtime.h"
#include "net/bit_stream.h"
#include "net/service_messages.h"
#include "net/session.h"
#include "service/call_handlers.h"
#include "service/client_guard.h"
#include "service/head_motion.h"
#include "service/headset_model.h"
#include "service/publisher.h"
#include "service/value_store.h"

#include <cstdlib>
#include <string_view>

using namespace LVR;
using namespace LVR::Net;
using namespace LVR::Service;

namespace {

const std::string_view CallNames[] = {
    CallName::GetIntValue,       CallName::GetNumberValue,    CallName::SetIntValue,
    CallName::SetNumberValue,    CallName::SetNumberValues,   CallName::HmdCreate,
    CallName::HmdRelease,        CallName::HmdGetHmdInfo,     CallName::HmdAttachToWindow,
    CallName::HmdSetEnabledCaps, CallName::HmdConfigureTracking, CallName::LatencyProcessInputs,
    "Unknown_1",
};
constexpr size_t CallCount = sizeof CallNames / sizeof CallNames[0];

struct RunningService {
    HeadsetModel model = makeHeadsetModel(HeadsetKind::HX2, {0, 0});
    HeadMotion motion;
    ValueStore values{String()};
    Publisher publisher{motion, model, 1000.0, nullptr};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fuzz::ensureRuntime();
    static RunningService service;
    if (size < 1)
        return 0;
    const bool latencyTester = data[0] & 1;
    Session* session = new Session();
    ServiceRpc* rpc = new ServiceRpc();
    {
        CallHandlers calls(service.model, service.publisher, service.values, latencyTester);
        ClientGuard guard(*rpc, calls, latencyTester);
        calls.attach(*rpc);
        session->attachListener(&guard);
        session->attachListener(rpc);

        ListenSettings listen;
        listen.transport = Transport_Loopback;
        session->openListener(listen);
        const Ptr<Connection> client = session->makeConnection(Transport_Loopback);
        client->transport = Transport_Loopback;

        size_t at = 1;
        while (at + 2 <= size) {
            const uint8_t selector = data[at];
            const size_t n = std::min<size_t>(data[at + 1], size - at - 2);
            BitStream call;
            call.putByte(0);
            call.putByte(selector & 0x80 ? Plugins::Rpc_Signal : Plugins::Rpc_BlockingCall);
            call.putString(CallNames[(selector & 0x7F) % CallCount]);
            call.padWriteToByte();
            call.putBytes(data + at + 2, uint32_t(n));
            session->sendPayload(ReceivePayload{client.get(), call.bytes(), call.byteLength()});
            at += 2 + n;
        }
        calls.releaseAll();
        if (calls.hmdCount() != 0)
            std::abort();
        session->detachListener(&guard);
        session->detachListener(rpc);
    }
    delete rpc;
    delete session;
    return 0;
}
