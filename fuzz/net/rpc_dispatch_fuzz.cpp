// RPC dispatch of arbitrary payloads: a sequence of payloads (each a length
// byte and that many bytes) goes through a session's in-process transport to
// the plug-in, which answers blocking calls on the same transport (so the
// answers are dispatched too) and fires signals to handlers that read their
// arguments.
#include "fuzz_runtime.h"
#include "net/rpc.h"
#include "net/session.h"

#include <cstdlib>

using namespace LVR::Net;
using namespace LVR::Net::Plugins;
using LVR::Ptr;
using LVR::String;

namespace {

// Reads typed values the way the service and the client read theirs.
class Handlers {
public:
    void echo(BitStream* arguments, BitStream* reply, ReceivePayload*)
    {
        int32_t id = 0;
        String key;
        double number = 0;
        if (arguments->takeInt32(id))
            reply->putInt32(id);
        if (arguments->takeString(key))
            reply->putString(key.view());
        if (arguments->takeDouble(number))
            reply->putDouble(number);
    }
    void signal(BitStream* arguments, ReceivePayload* payload)
    {
        uint8_t b = 0;
        while (arguments->takeByte(b))
            seen += b;
        if (payload->length < 2)
            std::abort();
    }
    unsigned seen = 0;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LVR::Fuzz::ensureRuntime();
    Handlers handlers;
    Session* session = new Session();
    RPC1* rpc = new RPC1();
    session->attachListener(rpc);
    rpc->registerBlockingHandler("Echo_1", BlockingHandler::fromMember<Handlers, &Handlers::echo>(&handlers));
    Ptr<SignalObserver> first =
        Ptr<SignalObserver>::adopt(new SignalObserver(SignalDelegate::fromMember<Handlers, &Handlers::signal>(&handlers)));
    Ptr<SignalObserver> second =
        Ptr<SignalObserver>::adopt(new SignalObserver(SignalDelegate::fromMember<Handlers, &Handlers::signal>(&handlers)));
    rpc->bindSignal("Sig_1", first.get());
    rpc->bindSignal("Sig_1", second.get());
    rpc->bindSignal("", second.get());

    ListenSettings listen;
    listen.transport = Transport_Loopback;
    session->openListener(listen);
    const Ptr<Connection> connection = session->makeConnection(Transport_Loopback);
    connection->transport = Transport_Loopback;

    size_t at = 0;
    while (at < size) {
        const size_t n = std::min<size_t>(data[at], size - at - 1);
        session->sendPayload(ReceivePayload{connection.get(), data + at + 1, uint32_t(n)});
        at += 1 + n;
    }

    first->shutDown();
    second->shutDown();
    delete rpc;
    delete session;
    return 0;
}
