// A blocking call with a 4-byte argument and a 4-byte reply between two
// sessions over ::1, against a raw TCP ping-pong of frames of the same sizes
// (25-byte request, 10-byte reply) between two plain sockets. The two round
// trips alternate within each iteration, so both see the same machine; the
// figure that matters is the counter `ratio` (call time / raw time).
#include "kernel/allocator.h"
#include "kernel/log.h"
#include "kernel/system.h"
#include "net/packetized_socket.h"
#include "net/rpc.h"
#include "net/session.h"
#include "raw_ping_pong.h"

#include <benchmark/benchmark.h>


#include <atomic>
#include <chrono>
#include <thread>

using namespace LVR;
using namespace LVR::Net;
using namespace LVR::Net::Plugins;

namespace {

// "GetIntValue_1" with an int32 argument, as one frame.
const std::vector<uint8_t> RequestFrame = {21, 0, 0, 0, 0, 1, 0, 13, 'G', 'e', 't', 'I', 'n', 't',
                                           'V', 'a', 'l', 'u', 'e', '_', '1', 0, 0, 0, 7};

class Answer {
public:
    void getIntValue(BitStream* arguments, BitStream* reply, ReceivePayload*)
    {
        int32_t v = 0;
        arguments->takeInt32(v);
        reply->putInt32(v + 1);
    }
};

// A server session answering "GetIntValue_1" and a connected client session,
// each pumped by its own thread.
class SessionPair {
public:
    SessionPair()
    {
        server.attachListener(&serverRpc);
        client.attachListener(&clientRpc);
        serverRpc.registerBlockingHandler("GetIntValue_1", BlockingHandler::fromMember<Answer, &Answer::getIntValue>(&answer));
        BindSettings bind;
        bind.address = "::1";
        bind.waitTimeoutMs = 5000;
        ListenSettings listen;
        listen.socket = Ptr<TCPSocket>::adopt(new PacketizedTCPSocket());
        listen.socket->bindLocal(bind);
        SocketAddress local;
        listen.socket->queryLocalAddress(local);
        server.openListener(listen);
        serverPump = std::thread([this] {
            while (!stopping)
                server.pump(true);
        });
        clientPump = std::thread([this] {
            while (!stopping)
                client.pump(false);
        });
        SocketAddress peer;
        peer.address = rawLoopback(local.port());
        connected = client.connectPacketized(bind, peer, true) == Session_Done;
        connection = client.connectedAt(0);
    }
    ~SessionPair()
    {
        stopping = true;
        client.closeAllSockets();
        server.closeAllSockets();
        serverPump.join();
        clientPump.join();
    }
    bool roundTrip()
    {
        BitStream arguments, reply;
        arguments.putInt32(7);
        int32_t value = 0;
        return clientRpc.invokeAndWait("GetIntValue_1", &arguments, connection.get(), &reply) &&
               reply.takeInt32(value) && value == 8;
    }

    bool connected = false;

private:
    Answer answer;
    Session server, client;
    RPC1 serverRpc, clientRpc;
    Ptr<Connection> connection;
    std::atomic<bool> stopping{false};
    std::thread serverPump, clientPump;
};

void BM_BlockingCallVsRawPingPong(benchmark::State& state)
{
    RuntimeSystem::init(Log::defaultLog(), DefaultAllocator::initSingleton());
    {
        RawPingPong raw(RequestFrame);
        SessionPair sessions;
        if (!sessions.connected) {
            state.SkipWithError("the sessions did not connect");
            return;
        }
        compareWithRawPingPong(state, raw, [&] { return sessions.roundTrip(); });
    }
    RuntimeSystem::destroy();
}

BENCHMARK(BM_BlockingCallVsRawPingPong)->UseRealTime()->MinTime(2.0);

} // namespace
