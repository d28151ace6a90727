#include "net/packetized_socket.h"
#include "net/rpc.h"
#include "net_test_support.h"

#include <gtest/gtest.h>

#include <future>
#include <new>

namespace LVR::Test {
namespace {

using namespace LVR::Net;
using namespace LVR::Net::Plugins;

const Bytes HelloPayload = bytesOf({0x00, 0x0E}) + textBytes("LentisVR_Hello") + bytesOf({0, 1, 0, 0, 0, 0});

Bytes callPayload(int kind, const std::string& name, const Bytes& arguments)
{
    return bytesOf({0, kind, int(name.size() >> 8), int(name.size() & 0xFF)}) + textBytes(name) + arguments;
}

// Reads one byte per signal and keeps them.
class SignalRecorder {
public:
    void onSignal(BitStream* arguments, ReceivePayload*)
    {
        uint8_t b;
        std::lock_guard<std::mutex> guard(mutex);
        bytes.push_back(arguments->takeByte(b) ? int(b) : -1);
    }
    std::vector<int> seen()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return bytes;
    }
    SignalDelegate delegate() { return SignalDelegate::fromMember<SignalRecorder, &SignalRecorder::onSignal>(this); }

private:
    std::mutex mutex;
    std::vector<int> bytes;
};

// A client session with the RPC plug-in, connected to plain peers that
// answer byte for byte.
class RpcTest : public NetTest {
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        session.reset(new Session());
        rpc.reset(new RPC1());
        session->attachListener(rpc.get());
        session->attachListener(&later);
        pump.reset(new PumpThread(*session));
    }
    void TearDown() override
    {
        pump.reset();
        rpc.reset();
        session.reset();
        NetTest::TearDown();
    }

    // Connects to a new plain peer and completes the handshake. The connect
    // does not block: a blocking one would be bounded by the socket's short
    // wait, which keeps the pump turning quickly for the next connection.
    RawSocket connectPeer()
    {
        uint16_t port = 0;
        RawSocket server = RawSocket::listenOn(port);
        const uint32_t before = session->connectedCount();
        EXPECT_EQ(session->connectPacketized(loopbackBind(), loopbackPeer(port), false), Session_Done);
        RawSocket peer = server.acceptOne();
        EXPECT_EQ(peer.readFrame(), HelloPayload);
        peer.writeAll(frameOf(bytesOf({0, 19}) + textBytes("LentisVR_Authorized") + bytesOf({0, 1, 0, 0, 0, 0})));
        EXPECT_TRUE(eventually([&] { return session->connectedCount() == before + 1; }));
        return peer;
    }

    std::future<bool> callInBackground(const std::string& name, BitStream* arguments, Connection* c, BitStream* reply)
    {
        return std::async(std::launch::async, [=, this] { return rpc->invokeAndWait(name, arguments, c, reply); });
    }

    static bool stillWaiting(std::future<bool>& call)
    {
        return call.wait_for(std::chrono::milliseconds(100)) == std::future_status::timeout;
    }

    std::unique_ptr<Session> session;
    std::unique_ptr<RPC1> rpc;
    RecordingListener later; // attached after the plug-in
    std::unique_ptr<PumpThread> pump;
};

TEST_F(RpcTest, BlockingCallSendsTheEnvelopeAndReturnsTheReply)
{
    RawSocket peer = connectPeer();
    const Ptr<Connection> connection = session->connectedAt(0);

    BitStream arguments;
    arguments.putInt32(0x01020304);
    BitStream reply;
    reply.putByte(0xEE); // stale contents are cleared
    auto call = callInBackground("GetIntValue_1", &arguments, connection.get(), &reply);
    const Bytes request = peer.readExactly(25);
    EXPECT_EQ(request, frameOf(callPayload(1, "GetIntValue_1", bytesOf({1, 2, 3, 4}))));
    EXPECT_EQ(request.size() - 4, 21u);
    EXPECT_TRUE(stillWaiting(call));

    ASSERT_TRUE(peer.writeAll(bytesOf({0x06, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x30})));
    EXPECT_TRUE(call.get());
    int32_t value = 0;
    EXPECT_EQ(reply.readBitPosition(), 0u);
    EXPECT_TRUE(reply.takeInt32(value));
    EXPECT_EQ(value, 0x30);
    EXPECT_EQ(reply.unreadBits(), 0u);

    // The release call's whole frame is 25 bytes; an empty reply ends it.
    BitStream release;
    release.putInt32(0);
    auto releaseCall = callInBackground("Hmd_Release_1", &release, connection.get(), nullptr);
    EXPECT_EQ(peer.readExactly(25), bytesOf({0x15, 0, 0, 0, 0x00, 0x01, 0x00, 0x0D}) + textBytes("Hmd_Release_1") +
                                        bytesOf({0, 0, 0, 0}));
    ASSERT_TRUE(peer.writeAll(frameOf(bytesOf({0, 3}))));
    EXPECT_TRUE(releaseCall.get());
}

TEST_F(RpcTest, PluginComesFromTheRuntimeAllocator)
{
    const long before = allocator.live.load();
    allocator.failAfter = allocator.allocations.load();
    EXPECT_THROW(delete new RPC1(), std::bad_alloc);
    allocator.failAfter = -1;
    auto* plugin = new RPC1();
    EXPECT_GT(allocator.live.load(), before);
    delete plugin;
    EXPECT_EQ(allocator.live.load(), before);
}

TEST_F(RpcTest, NoHandlerAnswerAndLostConnectionEndTheCallEmpty)
{
    RawSocket first = connectPeer();
    RawSocket second = connectPeer();
    const Ptr<Connection> waited = session->connectedAt(0);

    BitStream reply;
    reply.putInt32(5);
    auto call = callInBackground("Unknown_1", nullptr, waited.get(), &reply);
    // Whichever peer holds the waited connection gets the call.
    RawSocket* target = first.readable(2000) ? &first : &second;
    RawSocket* other = target == &first ? &second : &first;
    EXPECT_EQ(target->readFrame(), callPayload(1, "Unknown_1", {}));
    ASSERT_TRUE(target->writeAll(frameOf(bytesOf({0, 2}))));
    EXPECT_TRUE(call.get());
    int32_t value = 0;
    EXPECT_FALSE(reply.takeInt32(value)) << "a no-handler answer leaves the reply empty";

    call = callInBackground("Slow_1", nullptr, waited.get(), &reply);
    EXPECT_FALSE(target->readFrame().empty());
    *other = RawSocket();
    ASSERT_TRUE(later.saw("peerLost"));
    EXPECT_TRUE(stillWaiting(call)) << "losing another connection leaves the call waiting";
    *target = RawSocket();
    EXPECT_TRUE(call.get());
    EXPECT_EQ(reply.unreadBits(), 0u);
    EXPECT_FALSE(rpc->invokeAndWait("Any_1", nullptr, nullptr, &reply)) << "no connection, nothing sent";
    EXPECT_FALSE(rpc->postSignal("Any_1", nullptr, nullptr));
}

TEST_F(RpcTest, ACallThatTimedOutGivesItsConnectionUpBeforeTheNextCallCanStart)
{
    RawSocket slow = connectPeer();
    const Ptr<Connection> first = session->connectedAt(0);
    RawSocket other = connectPeer();
    const Ptr<Connection> second = session->connectedAt(1);
    ASSERT_TRUE(first && second);

    BitStream reply;
    reply.putByte(9);
    EXPECT_FALSE(rpc->invokeAndWait("Slow_1", nullptr, first.get(), &reply, 50)) << "no answer within 50 ms";
    EXPECT_EQ(reply.unreadBits(), 0u);
    EXPECT_EQ(slow.readFrame(), callPayload(1, "Slow_1", {}));
    EXPECT_EQ(first->state(), State_Connected) << "its caller has not closed it yet";

    // Another thread's call on the same connection, before the caller of the
    // timed-out call could close it: nothing goes out, and it ends at once.
    reply.putByte(9);
    auto queued = callInBackground("Next_1", nullptr, first.get(), &reply);
    const bool atOnce = queued.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    EXPECT_FALSE(slow.readable(100)) << "a second call went out on the connection whose call timed out";
    if (!atOnce) // it took the overdue answer or waits for one: end it
        slow.writeAll(frameOf(bytesOf({0, 3, 0, 0, 0, 111})));
    EXPECT_TRUE(atOnce);
    EXPECT_TRUE(queued.get());
    EXPECT_EQ(reply.unreadBits(), 0u);

    // The overdue answer ends no call, not even one on another connection;
    // that connection's own answer does.
    auto waiting = callInBackground("Other_1", nullptr, second.get(), &reply);
    ASSERT_EQ(other.readFrame(), callPayload(1, "Other_1", {}));
    ASSERT_TRUE(slow.writeAll(frameOf(bytesOf({0, 3, 0, 0, 0, 111}))));
    EXPECT_TRUE(stillWaiting(waiting)) << "the overdue answer ended a later call";
    ASSERT_TRUE(other.writeAll(frameOf(bytesOf({0, 3, 0, 0, 0, 42}))));
    EXPECT_TRUE(waiting.get());
    int32_t value = 0;
    EXPECT_TRUE(reply.takeInt32(value));
    EXPECT_EQ(value, 42);
}

TEST_F(RpcTest, AnswerOnAnotherConnectionEndsTheWaitingCall)
{
    // Answers carry no call identity: the next one, from any connection,
    // ends the call that waits.
    RawSocket first = connectPeer();
    RawSocket second = connectPeer();
    const Ptr<Connection> waited = session->connectedAt(0);
    const struct {
        Bytes answer;
        Bytes reply;
    } cases[] = {{bytesOf({0, 3, 9, 8, 7, 6}), bytesOf({9, 8, 7, 6})}, {bytesOf({0, 2}), {}}};
    for (const auto& c : cases) {
        BitStream reply;
        auto call = callInBackground("Other_1", nullptr, waited.get(), &reply);
        RawSocket* target = first.readable(2000) ? &first : &second;
        RawSocket* other = target == &first ? &second : &first;
        ASSERT_EQ(target->readFrame(), callPayload(1, "Other_1", {}));
        ASSERT_TRUE(other->writeAll(frameOf(c.answer)));
        const bool ended = call.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        if (!ended)
            *target = RawSocket(); // losing the connection frees the caller
        ASSERT_TRUE(ended) << "the answer did not end the call";
        EXPECT_TRUE(call.get());
        Bytes got;
        uint8_t b = 0;
        while (reply.takeByte(b))
            got.push_back(b);
        EXPECT_EQ(got, c.reply);
    }
}

TEST_F(RpcTest, CallsFromSeveralThreadsGoOneAtATime)
{
    RawSocket peer = connectPeer();
    const Ptr<Connection> connection = session->connectedAt(0);
    BitStream replyA, replyB;
    auto a = callInBackground("A_1", nullptr, connection.get(), &replyA);
    auto b = callInBackground("B_1", nullptr, connection.get(), &replyB);
    const Bytes firstCall = peer.readFrame();
    EXPECT_FALSE(peer.readable(100)) << "the second call waits for the first reply";
    ASSERT_TRUE(peer.writeAll(frameOf(bytesOf({0, 3, firstCall[4]}))));
    const Bytes secondCall = peer.readFrame();
    ASSERT_TRUE(peer.writeAll(frameOf(bytesOf({0, 3, secondCall[4]}))));
    EXPECT_TRUE(a.get() && b.get());
    uint8_t gotA = 0, gotB = 0;
    EXPECT_TRUE(replyA.takeByte(gotA) && replyB.takeByte(gotB));
    EXPECT_EQ(gotA, 'A');
    EXPECT_EQ(gotB, 'B');
}

TEST_F(RpcTest, SignalsReachEveryBoundObserverAndPeerCallsGetAnswers)
{
    RawSocket peer = connectPeer();
    SignalRecorder one, two;
    Ptr<SignalObserver> first = Ptr<SignalObserver>::adopt(new SignalObserver(one.delegate()));
    Ptr<SignalObserver> second = Ptr<SignalObserver>::adopt(new SignalObserver(two.delegate()));
    rpc->bindSignal("LatencyTesterAvailable_1", first.get());
    rpc->bindSignal("LatencyTesterAvailable_1", second.get());
    rpc->bindSignal("LatencyTesterAvailable_1", first.get()); // bound once only

    // Both read the same argument stream, one after the other.
    ASSERT_TRUE(peer.writeAll(frameOf(callPayload(0, "LatencyTesterAvailable_1", bytesOf({1, 7})))));
    ASSERT_TRUE(eventually([&] { return two.seen().size() == 1; }));
    EXPECT_EQ(one.seen(), std::vector<int>{1});
    EXPECT_EQ(two.seen(), std::vector<int>{7});

    // A shut-down handler is not called again.
    first->shutDown();
    ASSERT_TRUE(peer.writeAll(frameOf(callPayload(0, "LatencyTesterAvailable_1", bytesOf({0})))));
    ASSERT_TRUE(eventually([&] { return two.seen().size() == 2; }));
    EXPECT_EQ(one.seen().size(), 1u);

    // Unknown signals are dropped silently; a blocking call without handler
    // is answered on the same connection.
    ASSERT_TRUE(peer.writeAll(frameOf(callPayload(0, "Nobody_1", bytesOf({1})))));
    ASSERT_TRUE(peer.writeAll(frameOf(callPayload(1, "Hmd_Create_1", bytesOf({0, 0, 0, 0})))));
    EXPECT_EQ(peer.readExactly(6), frameOf(bytesOf({0, 2})));
    EXPECT_FALSE(peer.readable(50));

    // Sending a signal: the envelope, arguments from the next byte.
    BitStream arguments;
    arguments.putByte(1);
    EXPECT_TRUE(rpc->postSignal("Ping_1", &arguments, session->connectedAt(0).get()));
    EXPECT_EQ(peer.readFrame(), callPayload(0, "Ping_1", bytesOf({1})));
    second->shutDown();
}

TEST_F(RpcTest, ShortAndForeignPayloadsAreLeftToOtherListeners)
{
    RawSocket peer = connectPeer();
    const Ptr<Connection> connection = session->connectedAt(0);
    BitStream reply;
    auto call = callInBackground("Wait_1", nullptr, connection.get(), &reply);
    peer.readFrame();
    // Empty, one byte, a foreign identifier, an unknown kind: none ends the call.
    ASSERT_TRUE(peer.writeAll(frameOf({}) + frameOf(bytesOf({0})) + frameOf(bytesOf({1, 3, 9})) +
                              frameOf(bytesOf({0, 4, 9}))));
    ASSERT_TRUE(eventually([&] { return later.payloadList().size() == 4; }));
    EXPECT_EQ(later.payloadList()[2], bytesOf({1, 3, 9})) << "passed on to the listeners after the plug-in";
    EXPECT_TRUE(stillWaiting(call));
    EXPECT_FALSE(peer.readable(0)) << "and nothing was answered";
    ASSERT_TRUE(peer.writeAll(frameOf(bytesOf({0, 3, 0x42}))));
    EXPECT_TRUE(call.get());
    uint8_t b = 0;
    EXPECT_TRUE(reply.takeByte(b));
    EXPECT_EQ(b, 0x42);
}

// Answers "Add_1" (two int32) with their sum.
class Adder {
public:
    void add(BitStream* arguments, BitStream* reply, ReceivePayload*)
    {
        int32_t a = 0, b = 0;
        if (arguments->takeInt32(a) && arguments->takeInt32(b))
            reply->putInt32(a + b);
    }
};

TEST_F(RpcTest, RegisteredHandlerAnswersBlockingCallsBetweenSessions)
{
    Session server;
    RPC1 serverRpc;
    server.attachListener(&serverRpc);
    Adder adder;
    serverRpc.registerBlockingHandler("Add_1", BlockingHandler::fromMember<Adder, &Adder::add>(&adder));
    ListenSettings listen;
    listen.socket = Ptr<TCPSocket>::adopt(new PacketizedTCPSocket());
    ASSERT_NE(listen.socket->bindLocal(loopbackBind()), InvalidSocketHandle);
    SocketAddress local;
    listen.socket->queryLocalAddress(local);
    ASSERT_EQ(server.openListener(listen), Session_Done);
    PumpThread serverPump(server);

    ASSERT_EQ(session->connectPacketized(connectBind(), loopbackPeer(local.port()), true), Session_Done);
    const Ptr<Connection> connection = session->connectedAt(0);
    for (int i = 0; i < 3; ++i) {
        BitStream arguments, reply;
        arguments.putInt32(40 + i);
        arguments.putInt32(2);
        EXPECT_TRUE(rpc->invokeAndWait("Add_1", &arguments, connection.get(), &reply));
        int32_t sum = 0;
        EXPECT_TRUE(reply.takeInt32(sum));
        EXPECT_EQ(sum, 42 + i);
    }
    BitStream reply;
    EXPECT_TRUE(rpc->invokeAndWait("add_1", nullptr, connection.get(), &reply)) << "names are case-sensitive";
    EXPECT_EQ(reply.unreadBits(), 0u);

    // A plain peer sees the reply envelope byte for byte.
    RawSocket raw = RawSocket::connectTo(local.port());
    ASSERT_TRUE(raw.writeAll(frameOf(HelloPayload)));
    raw.readFrame();
    ASSERT_TRUE(raw.writeAll(frameOf(callPayload(1, "Add_1", bytesOf({0, 0, 0, 1, 0, 0, 0, 2})))));
    EXPECT_EQ(raw.readFrame(), bytesOf({0, 3, 0, 0, 0, 3}));

    session->closeAllSockets(); // wakes the client's pump from its long wait
    pump.reset();
    serverPump.stop();
}

TEST_F(RpcTest, DestroyedPluginCallsNoHandler)
{
    RawSocket peer = connectPeer();
    Adder adder;
    rpc->registerBlockingHandler("Add_1", BlockingHandler::fromMember<Adder, &Adder::add>(&adder));
    SignalRecorder recorder;
    Ptr<SignalObserver> observer = Ptr<SignalObserver>::adopt(new SignalObserver(recorder.delegate()));
    rpc->bindSignal("Tick_1", observer.get());
    ASSERT_TRUE(peer.writeAll(frameOf(callPayload(0, "Tick_1", bytesOf({5})))));
    ASSERT_TRUE(eventually([&] { return recorder.seen().size() == 1; })) << "bound while the plug-in lives";

    rpc.reset(); // while the session is being pumped
    later.forget();
    ASSERT_TRUE(peer.writeAll(frameOf(callPayload(0, "Tick_1", bytesOf({6})))));
    ASSERT_TRUE(peer.writeAll(frameOf(callPayload(1, "Add_1", bytesOf({0, 0, 0, 1, 0, 0, 0, 2})))));
    ASSERT_TRUE(eventually([&] { return later.payloadList().size() == 2; })) << "both arrived";
    EXPECT_EQ(recorder.seen(), std::vector<int>{5});
    EXPECT_FALSE(peer.readable(50)) << "neither the adder nor a no-handler answer replied";
    observer->shutDown();
}

TEST_F(RpcTest, CallsThatCannotBeAnsweredReturnAtOnceEmpty)
{
    RawSocket peerA = connectPeer();
    const Ptr<Connection> a = session->connectedAt(0);
    RawSocket peerB = connectPeer();
    const Ptr<Connection> b = session->connectedAt(1);
    RawSocket peerC = connectPeer();
    const Ptr<Connection> c = session->connectedAt(2);
    ASSERT_TRUE(a && b && c);

    // Calls a connection whose loss has already been reported; a call that
    // still waits after two seconds is released so the test can go on.
    auto callAfterLoss = [&](Connection* connection) {
        BitStream reply;
        reply.putByte(9);
        auto call = callInBackground("Late_1", nullptr, connection, &reply);
        const bool returned = call.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        if (!returned)
            rpc->onPeerLost(connection);
        EXPECT_TRUE(call.get());
        EXPECT_EQ(reply.unreadBits(), 0u);
        return returned;
    };

    // The session tells its listeners of a loss before it marks the
    // connection closed; a call made in between is never answered and never
    // pumped again.
    rpc->onPeerLost(b.get());
    EXPECT_TRUE(callAfterLoss(b.get())) << "a call on a connection just reported lost";

    // A peer that went away earlier: the connection is closed and out of the
    // session, though its descriptor is still open and takes the request.
    peerA = RawSocket();
    ASSERT_TRUE(eventually([&] { return a->state() == State_Closed; }));
    rpc->onPeerLost(b.get()); // a later loss of another connection
    EXPECT_TRUE(callAfterLoss(a.get())) << "a call on a connection closed earlier";

    // A request that cannot be sent: the call returns at once with an empty
    // reply, a signal reports the failure.
    pump.reset();
    session->closeAllSockets();
    BitStream reply;
    reply.putByte(9);
    EXPECT_TRUE(rpc->invokeAndWait("Any_1", nullptr, c.get(), &reply));
    EXPECT_EQ(reply.unreadBits(), 0u);
    EXPECT_FALSE(rpc->postSignal("Any_1", nullptr, c.get()));
}

TEST_F(RpcTest, BoundedCallGivesUpAndItsLateAnswerEndsNoOtherCall)
{
    RawSocket peerA = connectPeer();
    RawSocket peerB = connectPeer();
    const Ptr<Connection> a = session->connectedAt(0);
    const Ptr<Connection> b = session->connectedAt(1);
    ASSERT_TRUE(a && b); // in the order they connected

    BitStream reply;
    reply.putByte(9);
    EXPECT_FALSE(rpc->invokeAndWait("Slow_1", nullptr, a.get(), &reply, 100)) << "no answer within the bound";
    EXPECT_EQ(reply.unreadBits(), 0u);
    EXPECT_EQ(peerA.readFrame(), callPayload(1, "Slow_1", {}));

    // The caller that gave up closes that connection. An answer from it that
    // is already on its way in (a reply, a no-handler answer) ends nothing;
    // an answer from the other, connected connection ends the next call.
    session->closeConnection(a.get());
    ASSERT_NE(a->state(), State_Connected);
    BitStream nextReply;
    auto next = callInBackground("Next_1", nullptr, b.get(), &nextReply);
    EXPECT_EQ(peerB.readFrame(), callPayload(1, "Next_1", {}));
    for (const Bytes& late : {bytesOf({0, 3, 0x41}), bytesOf({0, 2})}) {
        ReceivePayload payload{a.get(), late.data(), uint32_t(late.size())};
        ListenerVerdict verdict = ListenerVerdict_Continue;
        rpc->onPayload(&payload, verdict);
    }
    EXPECT_TRUE(stillWaiting(next));
    RawSocket* nextPeer = &peerB;
    ASSERT_TRUE(nextPeer->writeAll(frameOf(bytesOf({0, 3, 0x42}))));
    EXPECT_TRUE(next.get());
    uint8_t got = 0;
    EXPECT_TRUE(nextReply.takeByte(got));
    EXPECT_EQ(got, 0x42);

    // A bound long enough for the answer changes nothing.
    auto bounded = std::async(std::launch::async, [&] {
        return rpc->invokeAndWait("Quick_1", nullptr, b.get(), &nextReply, 60000);
    });
    nextPeer->readFrame();
    ASSERT_TRUE(nextPeer->writeAll(frameOf(bytesOf({0, 3, 0x43}))));
    EXPECT_TRUE(bounded.get());
    EXPECT_TRUE(nextReply.takeByte(got));
    EXPECT_EQ(got, 0x43);
}

} // namespace
} // namespace LVR::Test
