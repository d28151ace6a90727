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

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

using namespace LVR;
using namespace LVR::Net;
using namespace LVR::Net::Plugins;

namespace {

constexpr size_t RequestFrame = 4 + 2 + 2 + 13 + 4; // "GetIntValue_1" with an int32
constexpr size_t ReplyFrame = 4 + 2 + 4;

sockaddr_in6 loopback(uint16_t port)
{
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(port);
    return a;
}

bool readExactly(int fd, uint8_t* out, size_t n)
{
    while (n > 0) {
        const ssize_t got = recv(fd, out, n, 0);
        if (got <= 0)
            return false;
        out += got;
        n -= size_t(got);
    }
    return true;
}

// Reads one frame (header, then payload) into `buffer`.
bool readFrame(int fd, uint8_t* buffer)
{
    if (!readExactly(fd, buffer, 4))
        return false;
    const uint32_t n = uint32_t(buffer[0]) | uint32_t(buffer[1]) << 8;
    return readExactly(fd, buffer + 4, n);
}

// Two plain sockets; the far one echoes a reply frame for every request frame.
class RawPingPong {
public:
    RawPingPong()
    {
        const int listener = socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 a = loopback(0);
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 1);
        socklen_t size = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
        near = socket(AF_INET6, SOCK_STREAM, 0);
        connect(near, reinterpret_cast<sockaddr*>(&a), sizeof a);
        far = accept(listener, nullptr, nullptr);
        close(listener);
        echo = std::thread([this] {
            uint8_t request[64];
            const uint8_t reply[ReplyFrame] = {6, 0, 0, 0, 0, 3, 0, 0, 0, 1};
            while (readFrame(far, request))
                send(far, reply, sizeof reply, MSG_NOSIGNAL);
        });
    }
    ~RawPingPong()
    {
        shutdown(near, SHUT_RDWR);
        echo.join();
        close(near);
        close(far);
    }
    bool roundTrip()
    {
        uint8_t request[RequestFrame] = {21, 0, 0, 0, 0, 1, 0, 13, 'G', 'e', 't', 'I', 'n', 't', 'V', 'a', 'l', 'u', 'e', '_', '1', 0, 0, 0, 7};
        uint8_t reply[64];
        return send(near, request, sizeof request, MSG_NOSIGNAL) == ssize_t(sizeof request) && readFrame(near, reply);
    }

private:
    int near = -1, far = -1;
    std::thread echo;
};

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
        peer.address = loopback(local.port());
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
        RawPingPong raw;
        SessionPair sessions;
        if (!sessions.connected) {
            state.SkipWithError("the sessions did not connect");
            return;
        }
        using Clock = std::chrono::steady_clock;
        Clock::duration rawTime{}, callTime{};
        for (auto _ : state) {
            const auto t0 = Clock::now();
            const bool rawOk = raw.roundTrip();
            const auto t1 = Clock::now();
            const bool callOk = sessions.roundTrip();
            const auto t2 = Clock::now();
            if (!rawOk || !callOk) {
                state.SkipWithError("a round trip failed");
                break;
            }
            rawTime += t1 - t0;
            callTime += t2 - t1;
        }
        const double n = double(state.iterations());
        const double rawUs = std::chrono::duration<double, std::micro>(rawTime).count() / n;
        const double callUs = std::chrono::duration<double, std::micro>(callTime).count() / n;
        state.counters["raw_us"] = rawUs;
        state.counters["call_us"] = callUs;
        state.counters["ratio"] = callUs / rawUs;
    }
    RuntimeSystem::destroy();
}

BENCHMARK(BM_BlockingCallVsRawPingPong)->UseRealTime()->MinTime(2.0);

} // namespace
