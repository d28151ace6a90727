// Helpers for the tests that run the real tracking-service program: start it
// with its standard input and output on pipes, steer it through the control
// channel, and talk to it as the runtime does (Session + RPC1).
#pragma once

#include "net/handshake.h"
#include "net/net_test_support.h"
#include "net/rpc.h"
#include "net/service_messages.h"
#include "net/socket_address.h"
#include "support/piped_process.h"
#include "support/service_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace LVR::Test {

constexpr uint16_t ServicePort = 30322;

// The runtime's side of the protocol: its own session and RPC plug-in,
// pumped on a thread of their own.
class ServiceClient {
public:
    ServiceClient()
    {
        session.attachListener(&rpc);
        rpc.bindSignal(Service::CallName::InitialServerState, stateHandler.get());
        rpc.bindSignal(Service::CallName::LatencyTesterAvailable, latencyHandler.get());
    }
    ~ServiceClient()
    {
        session.closeAllSockets();
        pump.stop();
        stateHandler->shutDown();
        latencyHandler->shutDown();
    }

    bool connect()
    {
        Net::BindSettings bind;
        bind.address = "::1";
        // Time enough for the service's answer on a busy machine; an answer
        // that comes ends the wait at once.
        bind.waitTimeoutMs = 5000;
        const Net::SocketAddress peer = Net::resolveAddress("::1", ServicePort, SOCK_STREAM);
        return session.connectPacketized(bind, peer, true) == Net::Session_Done;
    }
    bool connected() { return session.connectedCount() > 0; }

    // A blocking call; the reply, rewound.
    template <class Message>
    void call(std::string_view name, const Message& arguments, Net::BitStream& reply)
    {
        Net::BitStream in;
        Service::encode(in, arguments);
        rpc.invokeAndWait(name, &in, session.connectedAt(0).get(), &reply);
    }
    template <class Message>
    bool post(std::string_view name, const Message& arguments)
    {
        Net::BitStream in;
        Service::encode(in, arguments);
        return rpc.postSignal(name, &in, session.connectedAt(0).get());
    }

    Service::ServiceHmdTicket createHmd(int32_t index = 0)
    {
        Net::BitStream reply;
        call(Service::CallName::HmdCreate, Service::HmdCreateRequest{index, int32_t(getpid())}, reply);
        Service::ServiceHmdTicket ticket;
        Service::decode(reply, ticket);
        return ticket;
    }
    int32_t getInt(int32_t hmd, const char* key, int32_t fallback)
    {
        Net::BitStream reply;
        call(Service::CallName::GetIntValue, Service::IntValueMessage{hmd, key, fallback}, reply);
        int32_t v = -999999;
        reply.takeInt32(v);
        return v;
    }

    std::atomic<int> stateSignals{0};
    std::atomic<int> stateByte{-1};
    std::atomic<int> latencyByte{-1};

private:
    using Observer = Net::Plugins::SignalObserver;
    void onState(Net::BitStream* in, Net::ReceivePayload*)
    {
        uint8_t b = 0;
        if (in->takeByte(b))
            stateByte = b;
        ++stateSignals;
    }
    void onLatency(Net::BitStream* in, Net::ReceivePayload*)
    {
        uint8_t b = 0;
        if (in->takeByte(b))
            latencyByte = b;
    }

    Net::Session session;
    Net::Plugins::RPC1 rpc;
    Ptr<Observer> stateHandler = Ptr<Observer>::adopt(
        new Observer(Net::Plugins::SignalDelegate::fromMember<ServiceClient, &ServiceClient::onState>(this)));
    Ptr<Observer> latencyHandler = Ptr<Observer>::adopt(
        new Observer(Net::Plugins::SignalDelegate::fromMember<ServiceClient, &ServiceClient::onLatency>(this)));
    PumpThread pump{session};
};

// A raw socket that has passed the handshake.
inline RawSocket helloSocket(int receiveBuffer = 0)
{
    RawSocket s = RawSocket::connectTo(ServicePort, receiveBuffer);
    Net::BitStream hello;
    Net::writeHandshake(hello, Net::HelloName);
    s.writeAll(frameOf(Bytes(hello.bytes(), hello.bytes() + hello.byteLength())));
    s.readFrame(); // the authorisation
    s.readFrame(); // the server state
    return s;
}

// One call frame as the runtime would send it.
inline Bytes callFrame(std::string_view name, const Bytes& arguments, uint8_t kind = 1)
{
    Net::BitStream b;
    b.putByte(0);
    b.putByte(kind);
    b.putString(name);
    Bytes payload(b.bytes(), b.bytes() + b.byteLength());
    return frameOf(payload + arguments);
}

// True when the peer closes the stream within the time; reads (and drops)
// whatever it sent before.
inline bool closedByPeer(const RawSocket& s, int timeoutMs = 10000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[65536];
    while (std::chrono::steady_clock::now() < until) {
        if (!s.readable(50))
            continue;
        const ssize_t n = recv(s.fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return true;
    }
    return false;
}

inline bool shmExists(const std::string& name) { return access(("/dev/shm/" + name).c_str(), F_OK) == 0; }


} // namespace LVR::Test
