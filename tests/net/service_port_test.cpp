// Both ends of the tracking-service endpoint on its fixed port: the service
// listens on ::1 port 30322, answers a blocking call and pushes a signal; the
// client binds and connects exactly as the runtime does.
#include "net/rpc.h"
#include "net_test_support.h"

#include <gtest/gtest.h>

namespace LVR::Test {
namespace {

using namespace LVR::Net;
using namespace LVR::Net::Plugins;

// Plays both roles: the service's blocking handler and the client's signal handler. Both are bound
// to its address, so it has to outlive the sessions that call it.
class ValueService {
public:
    void getIntValue(BitStream* arguments, BitStream* reply, ReceivePayload*)
    {
        int32_t hmd = 0, fallback = 0;
        String key;
        // Reads in the order the client writes: id, key, fallback. The first value that is missing
        // ends the reading, and the reply then stays empty.
        if (arguments->takeInt32(hmd) && arguments->takeString(key) && arguments->takeInt32(fallback))
            reply->putInt32(key == "Answer" ? 42 : fallback);
    }
    void onState(BitStream* arguments, ReceivePayload*)
    {
        uint8_t b = 0;
        if (arguments->takeByte(b))
            state = b;
    }
    // Atomic because the signal arrives while the client is pumped on its own thread and the test
    // polls from another. -1 means that no signal has come yet.
    std::atomic<int> state{-1};
};

using ServicePortTest = NetTest;

TEST_F(ServicePortTest, ClientReachesTheServiceOnItsPort)
{
    ValueService values;
    Session service;
    RPC1 serviceRpc;
    service.attachListener(&serviceRpc);
    serviceRpc.registerBlockingHandler(
        "GetIntValue_1", BlockingHandler::fromMember<ValueService, &ValueService::getIntValue>(&values));
    ASSERT_EQ(service.listenPacketized(loopbackBind(30322, 50)), Session_Done);
    EXPECT_EQ(Session().listenPacketized(loopbackBind(30322, 50)), Session_BindFailed)
        << "the port is taken while the service listens";

    Session client;
    RPC1 clientRpc;
    client.attachListener(&clientRpc);
    Ptr<SignalObserver> handler = Ptr<SignalObserver>::adopt(
        new SignalObserver(SignalDelegate::fromMember<ValueService, &ValueService::onState>(&values)));
    clientRpc.bindSignal("InitialServerState_1", handler.get());

    // Both pumps have to run before the blocking connect, which waits for a handshake that they
    // carry.
    PumpThread servicePump(service);
    PumpThread clientPump(client);
    ASSERT_EQ(client.connectPacketized(loopbackBind(0, 5000), resolveAddress("::1", 30322, SOCK_STREAM), true),
              Session_Done);

    // "Answer" yields 42. "Other" yields the 7 sent as fallback, which shows that the third
    // argument reached the service.
    for (const auto& [key, expected] : {std::pair<const char*, int32_t>{"Answer", 42}, {"Other", 7}}) {
        BitStream arguments, reply;
        arguments.putInt32(0);
        arguments.putString(key);
        arguments.putInt32(7);
        ASSERT_TRUE(clientRpc.invokeAndWait("GetIntValue_1", &arguments, client.connectedAt(0).get(), &reply));
        int32_t value = 0;
        EXPECT_TRUE(reply.takeInt32(value));
        EXPECT_EQ(value, expected) << key;
    }

    BitStream state;
    state.putByte(1);
    // The service counts the connection on its own thread, so wait for it before asking for
    // connection 0.
    ASSERT_TRUE(eventually([&] { return service.connectedCount() == 1; }));
    EXPECT_TRUE(serviceRpc.postSignal("InitialServerState_1", &state, service.connectedAt(0).get()));
    EXPECT_TRUE(eventually([&] { return values.state == 1; }));

    // Closing the sockets first wakes pumps that may be waiting, up to five seconds for the
    // client. The handler is shut down after both pumps have been stopped.
    client.closeAllSockets();
    service.closeAllSockets();
    clientPump.stop();
    servicePump.stop();
    handler->shutDown();
}

} // namespace
} // namespace LVR::Test
