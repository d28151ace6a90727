// The service client against scripted services on ::1 port 30322: one built
// from the server side of the network stack (answers by call name), and
// plain sockets that play the service byte for byte, go silent or go away.
#include "hmd_info_fields.h"
#include "kernel/clock.h"
#include "net/service_client.h"
#include "net_test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <future>
#include <map>

namespace LVR::Test {
namespace {

using namespace LVR::Net;
using namespace LVR::Net::Plugins;
using namespace LVR::Service;

// The payload alone, as readFrame returns it and without the frame's length in front. 0x000E is
// 14, the number of letters in the name, so a changed name needs a changed length here.
const Bytes HelloPayload = bytesOf({0x00, 0x0E}) + textBytes("LentisVR_Hello") + bytesOf({0, 1, 0, 0, 0, 0});
// Unlike the hello this is a whole frame, since writeAll sends it as it stands. 0x13 is 19, the
// length of the name.
const Bytes AuthorizationFrame =
    frameOf(bytesOf({0x00, 0x13}) + textBytes("LentisVR_Authorized") + bytesOf({0, 1, 0, 0, 0, 0}));
// A reply with nothing behind its two kind bytes. In these tests kind 0 is a one-way call, 1 a
// call that waits, 2 the no-handler answer and 3 a reply.
const Bytes EmptyReply = frameOf(bytesOf({0, 3}));

// Bounds for waiting on a call that should return by itself: the client's
// own bound plus a wide margin for a loaded machine.
constexpr auto ReturnsWithin = std::chrono::milliseconds(CallTimeoutMs + 10000);

// Writes the low `size` bytes of v, highest first: bigEndian(0x280, 4) gives 00 00 02 80. The size
// may be at most 8, because a shift by 64 or more is undefined. Negative values are passed through
// uint32_t, so -2 becomes FF FF FF FE.
Bytes bigEndian(uint64_t v, int size)
{
    Bytes out;
    for (int i = size - 1; i >= 0; --i)
        out.push_back(uint8_t(v >> (8 * i)));
    return out;
}

// A two-byte length and then the letters without a terminator: "EyeHeight" gives 00 09 and nine
// bytes. The length field holds at most 65535.
Bytes textField(const std::string& s) { return bigEndian(s.size(), 2) + textBytes(s); }

// Sends the bit pattern of the double, not a rounded number, so a value compares equal after the
// trip. 2.5 is 0x4004000000000000 and goes out as 40 04 followed by six zero bytes.
Bytes doubleField(double v)
{
    uint64_t b;
    // Copying the bytes is the defined way to see a double's bits; reading it through an integer
    // pointer would break the aliasing rules.
    std::memcpy(&b, &v, 8);
    return bigEndian(b, 8);
}

// Builds what the client should send for one call, without the frame's length. The arguments
// follow the name directly, with no count or length of their own.
Bytes callPayload(int kind, const std::string& name, const Bytes& arguments)
{
    return bytesOf({0, kind}) + textField(name) + arguments;
}

// Uses the production encoder, so it serves for replies the client has to decode. The expected
// arguments of calls are built by hand with bigEndian and its companions instead, which keeps them
// independent of that encoder.
template <class Message>
Bytes encoded(const Message& message)
{
    BitStream out;
    encode(out, message);
    return Bytes(out.bytes(), out.bytes() + out.byteLength());
}

// A call and what it gives when no reply it can read comes.
struct FallbackCase {
    const char* what;
    // The result is turned into text so that int, double and bool calls fit one table; a false
    // becomes "0", and doubles compare to the six decimals std::to_string writes.
    std::function<std::string()> call;
    std::string fallback;
};

// One message as it arrived. The arguments stay undecoded, so a test compares the exact bytes the
// client wrote.
struct ReceivedCall {
    std::string name;
    Bytes arguments;
};

// The service side of the network stack on the service's port: answers every
// blocking call with the reply set for its name (empty when none), keeps
// every call and one-way value in arrival order, and signals the client.
class ScriptedService {
public:
    // Handlers and signal observers are registered before the port is opened and the pump starts,
    // so that the first call of a client already finds its handler.
    ScriptedService()
    {
        session.attachListener(&rpc);
        for (std::string_view name : {CallName::GetIntValue, CallName::GetNumberValue, CallName::HmdCreate,
                                      CallName::HmdRelease, CallName::HmdGetHmdInfo, CallName::HmdAttachToWindow,
                                      CallName::HmdSetEnabledCaps, CallName::HmdConfigureTracking,
                                      CallName::LatencyProcessInputs})
            rpc.registerBlockingHandler(name, BlockingHandler::fromMember<ScriptedService, &ScriptedService::answer>(this));
        for (std::string_view name : {CallName::SetIntValue, CallName::SetNumberValue, CallName::SetNumberValues}) {
            // The vector keeps a reference to each observer, because the destructor has to shut
            // them down one by one.
            handlers.push_back(Ptr<SignalObserver>::adopt(
                new SignalObserver(SignalDelegate::fromMember<ScriptedService, &ScriptedService::take>(this))));
            rpc.bindSignal(name, handlers.back().get());
        }
        BindSettings bind;
        bind.port = ServicePort;
        bind.address = "::1";
        bind.waitTimeoutMs = 50;
        // The outcome is kept in a member, since a constructor cannot use gtest's fatal
        // assertions; a test can assert it.
        listening = session.listenPacketized(bind) == Session_Done;
        pump = std::make_unique<PumpThread>(session);
    }
    // The pump has to end here and not with the members. Members are destroyed in reverse order of
    // declaration, so the mutex, the replies and the calls would be gone before a pump that was
    // still running handlers on them. The observers are shut down last, once nothing drives the
    // session.
    ~ScriptedService()
    {
        session.closeAllSockets();
        pump.reset();
        for (const Ptr<SignalObserver>& h : handlers)
            h->shutDown();
    }

    // Replaces the earlier reply for that name and holds for later calls until it is set again, so
    // a test can change the service's answer halfway.
    void setReply(std::string_view name, const Bytes& reply)
    {
        std::lock_guard<std::mutex> guard(mutex);
        replies[std::string(name)] = reply;
    }
    // Returns a copy made under the lock, so the caller can look through it while further calls
    // arrive.
    std::vector<ReceivedCall> received()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return calls;
    }
    // Waits for exactly n messages. One-way values need this wait, as the client returns from them
    // without hearing from the service. If more than n have arrived the wait can only run out.
    bool receivedCount(size_t n) { return eventually([&] { return received().size() == n; }); }
    // Sends a signal with a one-byte argument to the first connection. It waits for a connection
    // to appear and returns false if none comes. A true result says that the signal was posted,
    // not that the client has acted on it.
    bool signalClient(std::string_view name, uint8_t value)
    {
        if (!eventually([&] { return session.connectedCount() > 0; }))
            return false;
        BitStream arguments;
        arguments.putByte(value);
        return rpc.postSignal(name, &arguments, session.connectedAt(0).get());
    }

    bool listening = false;

private:
    // Splits a raw payload: two kind bytes, two bytes of name length, the name, then the
    // arguments. For Hmd_Release_1 the length is 00 0D, so the name fills bytes 4 to 16 and the
    // arguments start at byte 17. The payload must hold at least those four leading bytes.
    void record(ReceivePayload* payload)
    {
        const Bytes bytes(payload->bytes, payload->bytes + payload->length);
        const size_t nameLength = size_t(bytes[2]) << 8 | bytes[3];
        // Taken after the parsing, which touches only the payload; the lock is for the shared
        // list.
        std::lock_guard<std::mutex> guard(mutex);
        calls.push_back({std::string(bytes.begin() + 4, bytes.begin() + 4 + long(nameLength)),
                         Bytes(bytes.begin() + 4 + long(nameLength), bytes.end())});
    }
    // Records the call before replying, so a client that has its reply can rely on the call being
    // in the list.
    void answer(BitStream*, BitStream* reply, ReceivePayload* payload)
    {
        record(payload);
        // Locked only after record() has returned, because record() takes the same mutex and
        // std::mutex cannot be locked twice by one thread. The last entry is this call as long as
        // calls are handled one at a time.
        std::lock_guard<std::mutex> guard(mutex);
        // Indexing the map creates an empty entry for a name without a reply, which gives the
        // empty reply.
        const Bytes& bytes = replies[calls.back().name];
        reply->putBytes(bytes.data(), uint32_t(bytes.size()));
    }
    void take(BitStream*, ReceivePayload* payload) { record(payload); }

    Session session;
    RPC1 rpc;
    std::vector<Ptr<SignalObserver>> handlers;
    std::unique_ptr<PumpThread> pump;
    // Guards replies and calls, which the test's thread shares with the handlers.
    std::mutex mutex;
    std::map<std::string, Bytes> replies;
    std::vector<ReceivedCall> calls;
};

// A plain listening socket on the service's port.
class RawService {
public:
    RawService()
    {
        uint16_t port = ServicePort;
        listener = RawSocket::listenOn(port);
    }
    // Accepts the client's next connection and answers its hello.
    RawSocket acceptAndAuthorize()
    {
        RawSocket peer = listener.acceptOne();
        // The hello is compared whole and before the answer goes out, so every test that connects
        // this way also checks the first bytes of the connection.
        EXPECT_EQ(peer.readFrame(), HelloPayload);
        EXPECT_TRUE(peer.writeAll(AuthorizationFrame));
        return peer;
    }

    // Open to the tests, so they can accept a connection and leave its hello unanswered or drop
    // it.
    RawSocket listener;
};

// Connects the process's one NetClient to whichever service a test puts on the port. Blocking
// client calls run on a second thread while the test's own thread plays the service.
class ServiceClientTest : public NetTest {
protected:
    void SetUp() override
    {
        // The base set-up comes first, before the client is asked for.
        NetTest::SetUp();
        client = NetClient::instance();
        ASSERT_NE(client, nullptr);
    }

    // Connects the client to a plain peer that answers the handshake.
    RawSocket connectRaw(RawService& service)
    {
        // The connect waits for the hello's answer, which this same function has to give, so it
        // must run on another thread. On this thread it would only run into its time limit.
        auto connected = std::async(std::launch::async, [this] { return client->connectToService(); });
        RawSocket peer = service.acceptAndAuthorize();
        EXPECT_TRUE(connected.get());
        return peer;
    }

    // Forces a real thread; without the launch policy the call might not start until get(). The
    // future's destructor waits for the call to end, so locals captured by reference must be
    // declared before the future.
    template <class F>
    static auto inBackground(F f)
    {
        return std::async(std::launch::async, f);
    }

    // Waits without taking the result, which is still there for get(). When it fails, the future's
    // destructor goes on waiting for the call.
    template <class T>
    static bool returnsInTime(std::future<T>& call)
    {
        return call.wait_for(ReturnsWithin) == std::future_status::ready;
    }

    NetClient* client = nullptr;
};

// Each row ties a client method to the call name and the exact argument bytes it must produce,
// while the lambda checks what the client made of the scripted reply. That way both directions of
// the wire format are covered for each row.
TEST_F(ServiceClientTest, EveryCallReachesTheServiceAndReadsItsReply)
{
    ScriptedService service;
    ASSERT_TRUE(service.listening);
    ASSERT_TRUE(client->connectToService());
    EXPECT_TRUE(client->isServiceConnected(false));
    EXPECT_EQ(NetClient::instance(), client) << "one client per process";

    // Serves twice, encoded as the service's reply and as the expectation for the decoded result.
    const HmdHardwareInfo description = distinctInfo();
    service.setReply(CallName::GetIntValue, bigEndian(42, 4));
    service.setReply(CallName::GetNumberValue, doubleField(0.0625));
    service.setReply(CallName::HmdCreate, encoded(ServiceHmdTicket{5, String("LVR_HMD_5")}));
    service.setReply(CallName::HmdGetHmdInfo, encoded(description));
    service.setReply(CallName::HmdSetEnabledCaps, bigEndian(0x200, 4));
    service.setReply(CallName::HmdConfigureTracking, bytesOf({1}));
    service.setReply(CallName::LatencyProcessInputs, bytesOf({9, 128, 255}));
    service.setReply(CallName::HmdRelease, bytesOf({0xEE})); // ignored

    ServiceHmdTicket ticket;
    HmdHardwareInfo info;
    const double neck[3] = {0.0, 0.075, -0.0805};
    const struct {
        std::string_view name;
        std::function<void()> invoke;
        Bytes arguments;
    } calls[] = {
        {CallName::GetIntValue, [&] { EXPECT_EQ(client->readIntValue(3, "EyeHeight", 7), 42); },
         bigEndian(3, 4) + textField("EyeHeight") + bigEndian(7, 4)},
        {CallName::GetNumberValue, [&] { EXPECT_EQ(client->readNumberValue(3, "CenterPupilDepth", 2.5), 0.0625); },
         bigEndian(3, 4) + textField("CenterPupilDepth") + doubleField(2.5)},
        {CallName::SetIntValue, [&] { client->writeIntValue(3, "server:Mode", -2); },
         bigEndian(3, 4) + textField("server:Mode") + bigEndian(uint32_t(-2), 4)},
        {CallName::SetNumberValue, [&] { client->writeNumberValue(3, "CenterPupilDepth", 0.031); },
         bigEndian(3, 4) + textField("CenterPupilDepth") + doubleField(0.031)},
        {CallName::SetNumberValues, [&] { client->writeNumberValues(3, "NeckModelVector3f", neck, 3); },
         bigEndian(3, 4) + textField("NeckModelVector3f") + bigEndian(3, 4) + doubleField(0.0) + doubleField(0.075) +
             doubleField(-0.0805)},
        {CallName::HmdCreate,
         [&] {
             EXPECT_TRUE(client->createHmd(1, ticket));
             EXPECT_EQ(ticket.serviceHmdId, 5);
             EXPECT_EQ(ticket.stateMemoryName, "LVR_HMD_5");
         },
         bigEndian(1, 4) + bigEndian(uint32_t(getpid()), 4)},
        {CallName::HmdGetHmdInfo,
         [&] {
             // The info decoded here is a separate object that starts with default values, so a
             // field that does not travel keeps its default.
             EXPECT_TRUE(client->fetchHmdInfo(5, info));
             NamedFields expected = fieldsOf(description);
             // The last field in the list is not carried by the reply. The client's copy therefore
             // keeps the default of a fresh HmdHardwareInfo and not the value in the description.
             // This relies on that field staying last in fieldsOf.
             expected.back().second = std::to_string(HmdHardwareInfo().displayShimSettings[4]);
             EXPECT_EQ(fieldsOf(info), expected);
         },
         bigEndian(5, 4)},
        {CallName::HmdAttachToWindow, [&] { client->attachHmdWindow(5, 0x0000001200000034ull); },
         bigEndian(5, 4) + bigEndian(0x0000001200000034ull, 8)},
        {CallName::HmdSetEnabledCaps, [&] { EXPECT_EQ(client->setHmdEnabledCaps(5, 0x280), 0x200); },
         bigEndian(5, 4) + bigEndian(0x280, 4)},
        {CallName::HmdConfigureTracking, [&] { EXPECT_TRUE(client->configureHmdTracking(5, 0x70, 0x10)); },
         bigEndian(5, 4) + bigEndian(0x70, 4) + bigEndian(0x10, 4)},
        {CallName::HmdRelease, [&] { client->releaseHmd(5); }, bigEndian(5, 4)},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(std::string(c.name));
        // Messages are counted relative to this point, so the rows need no fixed position in the
        // list.
        const size_t before = service.received().size();
        c.invoke();
        // A one-way write may return before the service has seen it, so the test waits for the
        // message instead of reading the list at once. It is fatal because back() on an empty list
        // is undefined.
        ASSERT_TRUE(service.receivedCount(before + 1));
        const ReceivedCall got = service.received().back();
        EXPECT_EQ(got.name, c.name);
        EXPECT_EQ(got.arguments, c.arguments);
    }

    // A tracking configuration the service refuses.
    service.setReply(CallName::HmdConfigureTracking, bytesOf({0}));
    // The single reply byte 0 is an answer like any other: the method returns false and the
    // connection stays up.
    EXPECT_FALSE(client->configureHmdTracking(5, 0x70, 0x70));
    EXPECT_TRUE(client->isServiceConnected(false));
}

// The client keeps a flag that the service's signals set and clear, and processLatencyInputs looks
// at it before sending. Both signals drive the same flag.
TEST_F(ServiceClientTest, SignalsTurnTheLatencyTesterOnAndOff)
{
    ScriptedService service;
    service.setReply(CallName::LatencyProcessInputs, bytesOf({9, 128, 255}));
    ASSERT_TRUE(client->connectToService());
    uint8_t colour[3] = {1, 2, 3};

    // Off: nothing is sent.
    EXPECT_FALSE(client->latencyTesterAvailable());
    EXPECT_FALSE(client->processLatencyInputs(colour));

    // The value 7 turns the tester on just as 1 does, so the client must not compare with 1. The
    // last step leaves the tester on, which the check of the shortened colour after the loop
    // needs.
    const struct {
        std::string_view signal;
        uint8_t value;
        bool available;
    } steps[] = {
        {CallName::LatencyTesterAvailable, 1, true},
        {CallName::LatencyTesterAvailable, 0, false},
        {CallName::InitialServerState, 7, true},
        {CallName::InitialServerState, 0, false},
        {CallName::LatencyTesterAvailable, 1, true},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(std::string(step.signal) + " " + std::to_string(step.value));
        ASSERT_TRUE(service.signalClient(step.signal, step.value));
        // The signal arrives on its own time, so the flag is awaited before the call; otherwise
        // the call could still act on the previous step.
        ASSERT_TRUE(eventually([&] { return client->latencyTesterAvailable() == step.available; }));
        const size_t before = service.received().size();
        // Read before the call, to give the lower bound for the time the client sends along.
        const double sentAfter = SystemClock::seconds();
        EXPECT_EQ(client->processLatencyInputs(colour), step.available);
        if (!step.available) {
            EXPECT_EQ(service.received().size(), before) << "nothing is sent while there is no tester";
            continue;
        }
        EXPECT_EQ(bytesOf({colour[0], colour[1], colour[2]}), bytesOf({9, 128, 255}));
        // No wait is needed here: the call blocks for its reply, and the service records a call
        // before it replies.
        ASSERT_EQ(service.received().size(), before + 1);
        const ReceivedCall got = service.received().back();
        EXPECT_EQ(got.name, CallName::LatencyProcessInputs);
        ASSERT_EQ(got.arguments.size(), 8u);
        // Puts the eight argument bytes back together, highest first, and copies the bits into a
        // double. This undoes doubleField.
        uint64_t bits = 0;
        for (uint8_t b : got.arguments)
            bits = bits << 8 | b;
        double sentTime;
        std::memcpy(&sentTime, &bits, 8);
        EXPECT_GE(sentTime, sentAfter) << "the runtime clock's time of the call";
        // Together with the reading before the call this encloses the sent time, which holds only
        // if client and test use the same clock.
        EXPECT_LE(sentTime, SystemClock::seconds());
    }

    // A colour cut short is not taken; the caller's colour stays.
    colour[0] = colour[1] = colour[2] = 5;
    service.setReply(CallName::LatencyProcessInputs, bytesOf({9, 128}));
    EXPECT_FALSE(client->processLatencyInputs(colour));
    EXPECT_EQ(bytesOf({colour[0], colour[1], colour[2]}), bytesOf({5, 5, 5}));
}

// The test plays the service by hand on one connection. Each request has to be read and each
// waiting call answered in turn, or the next readFrame would return the wrong message.
TEST_F(ServiceClientTest, CallsAreExactFramesAndShortRepliesGiveTheFallbacks)
{
    RawService service;
    RawSocket peer = connectRaw(service);

    // The whole frame of a release of HMD 0; a reply ends it whatever it holds.
    auto release = inBackground([&] { client->releaseHmd(0); });
    // 25 bytes are four of length and 21 of payload. The length 0x15 counts the payload only: 2
    // for the kind, 2 for the name's length, 13 for the name and 4 for the id. The length has its
    // low byte first, whereas the numbers inside the payload have their high byte first.
    EXPECT_EQ(peer.readExactly(25),
              bytesOf({0x15, 0, 0, 0, 0x00, 0x01, 0x00, 0x0D}) + textBytes("Hmd_Release_1") + bytesOf({0, 0, 0, 0}));
    ASSERT_TRUE(peer.writeAll(EmptyReply));
    ASSERT_TRUE(returnsInTime(release));

    auto caps = inBackground([&] { return client->setHmdEnabledCaps(0, 0x280); });
    EXPECT_EQ(peer.readFrame(), callPayload(1, "Hmd_SetEnabledCaps_1", bigEndian(0, 4) + bigEndian(0x280, 4)));
    // A reply written out by hand: length 6, kind 3, then the four bytes of 0x30. The client
    // returns the service's bits and not the 0x280 it asked for.
    ASSERT_TRUE(peer.writeAll(bytesOf({0x06, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 0x30})));
    EXPECT_EQ(caps.get(), 0x30);

    // A one-way write is one frame and waits for nothing.
    const double neck[3] = {0.0, 0.075, -0.0805};
    // Called on the test's own thread, where nobody could answer it in the meantime.
    client->writeNumberValues(0, "NeckModelVector3f", neck, 3);
    const Bytes neckArguments = bytesOf({0, 0, 0, 0, 0x00, 0x11}) + textBytes("NeckModelVector3f") +
                                bytesOf({0, 0, 0, 3}) + doubleField(0.0) + doubleField(0.075) + doubleField(-0.0805);
    // 51 is 4 for the id, 2 and 17 for the name, 4 for the count and 3 times 8 for the doubles. A
    // miscounted expectation fails here rather than in the comparison with the frame.
    ASSERT_EQ(neckArguments.size(), 51u);
    EXPECT_EQ(peer.readFrame(), callPayload(0, "SetNumberValues_1", neckArguments));

    // Replies that lack what the call reads: an empty reply and a no-handler
    // answer. Each read gives the caller's default.
    const FallbackCase shortCases[] = {
        {"int value", [&] { return std::to_string(client->readIntValue(0, "EyeHeight", 7)); }, "7"},
        {"number value", [&] { return std::to_string(client->readNumberValue(0, "EyeHeight", 2.5)); },
         std::to_string(2.5)},
        {"capability bits", [&] { return std::to_string(client->setHmdEnabledCaps(0, 0x280)); }, "0"},
        {"tracking", [&] { return std::to_string(client->configureHmdTracking(0, 0x70, 0)); }, "0"},
        {"hardware description", [&] {
             HmdHardwareInfo info;
             return std::to_string(client->fetchHmdInfo(0, info));
         }, "0"},
    };
    // Both answers run through all five calls on the same connection, so ten short replies in a
    // row must not bring it down.
    for (const Bytes& reply : {EmptyReply, frameOf(bytesOf({0, 2}))}) {
        for (const auto& c : shortCases) {
            SCOPED_TRACE(c.what);
            auto call = inBackground(c.call);
            // Takes the request off the socket, so that the next round reads its own.
            EXPECT_FALSE(peer.readFrame().empty());
            ASSERT_TRUE(peer.writeAll(reply));
            EXPECT_EQ(call.get(), c.fallback);
        }
    }

    // A description that stops after firmwareMajor fails as a whole.
    BitStream cut;
    encode(cut, distinctInfo());
    auto fetch = inBackground([&] {
        HmdHardwareInfo info;
        return client->fetchHmdInfo(0, info);
    });
    EXPECT_EQ(peer.readFrame(), callPayload(1, "Hmd_GetHmdInfo_1", bigEndian(0, 4)));
    // Only the content is short: frameOf computes the length after the last four bytes are
    // dropped, so the frame itself is complete. The client therefore fails in decoding and not
    // while waiting for more bytes.
    ASSERT_TRUE(peer.writeAll(frameOf(bytesOf({0, 3}) + Bytes(cut.bytes(), cut.bytes() + cut.byteLength() - 4))));
    EXPECT_FALSE(fetch.get());
    EXPECT_TRUE(client->isServiceConnected(false)) << "a short reply leaves the connection up";
}

// An id in the reply means that the service has made an HMD. If the client cannot use the answer
// it has to release that HMD, as its caller never learns the id.
TEST_F(ServiceClientTest, CreateWithAnIdButNoNameReleasesThatHmd)
{
    RawService service;
    RawSocket peer = connectRaw(service);

    // The four bytes of the id decide the release. With 00 09 'L' 'V' the name promises nine
    // letters and brings two, but the id before it is whole. With two bytes of id there is nothing
    // to release.
    const struct {
        const char* what;
        Bytes reply;
        bool releases;
    } cases[] = {
        {"id alone", bigEndian(9, 4), true},
        {"id and a name cut short", bigEndian(9, 4) + bytesOf({0, 9, 'L', 'V'}), true},
        {"half an id", bytesOf({0, 0}), false},
        {"nothing", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ServiceHmdTicket ticket;
        // Set beforehand to show that a failed create leaves the name alone.
        ticket.stateMemoryName = "kept";
        auto create = inBackground([&] { return client->createHmd(0, ticket); });
        EXPECT_EQ(peer.readFrame(), callPayload(1, "Hmd_Create_1", bigEndian(0, 4) + bigEndian(uint32_t(getpid()), 4)));
        ASSERT_TRUE(peer.writeAll(frameOf(bytesOf({0, 3}) + c.reply)));
        if (c.releases) {
            // The release is sent from inside createHmd and waits for a reply, so it has to be
            // answered before create.get() can return.
            EXPECT_EQ(peer.readFrame(), callPayload(1, "Hmd_Release_1", bigEndian(9, 4)));
            ASSERT_TRUE(peer.writeAll(EmptyReply));
        }
        EXPECT_FALSE(create.get());
        EXPECT_EQ(ticket.serviceHmdId, -1) << "the ticket names no HMD";
        EXPECT_EQ(ticket.stateMemoryName, "kept");
        // Waits 50 ms for further bytes. In the rows without a release this is what shows that
        // none was sent.
        EXPECT_FALSE(peer.readable(50)) << "nothing else was sent";
    }

    // An empty name is a name.
    ServiceHmdTicket ticket;
    // The reply ends in a name length of 00 00. That is a complete name without letters, unlike
    // the row with the id alone, where the length itself is missing.
    auto create = inBackground([&] { return client->createHmd(2, ticket); });
    peer.readFrame();
    ASSERT_TRUE(peer.writeAll(frameOf(bytesOf({0, 3}) + bigEndian(9, 4) + bytesOf({0, 0}))));
    EXPECT_TRUE(create.get());
    EXPECT_EQ(ticket.serviceHmdId, 9);
}

// Checks the fallback values first and then which calls open a connection. A call that takes an
// HMD id from an earlier connection has no use for a new one, so it must fail without trying.
TEST_F(ServiceClientTest, WithoutServiceEveryCallFallsBack)
{
    // Nothing listens on the port.
    EXPECT_FALSE(client->connectToService());
    EXPECT_FALSE(client->isServiceConnected(true));
    EXPECT_EQ(client->readIntValue(0, "EyeHeight", 7), 7);
    EXPECT_EQ(client->readNumberValue(0, "CenterPupilDepth", 2.5), 2.5);
    ServiceHmdTicket ticket;
    EXPECT_FALSE(client->createHmd(0, ticket));
    EXPECT_EQ(ticket.serviceHmdId, -1);
    HmdHardwareInfo info;
    EXPECT_FALSE(client->fetchHmdInfo(0, info));
    EXPECT_EQ(client->setHmdEnabledCaps(0, 0x280), 0);
    EXPECT_FALSE(client->configureHmdTracking(0, 0x70, 0));
    uint8_t colour[3] = {};
    EXPECT_FALSE(client->processLatencyInputs(colour));

    // A service that takes each connection and drops it at once counts the
    // attempts: one per call that connects first, none for the others.
    RawService service;
    // Atomic because the dropper thread counts while the test's thread reads, and the other way
    // round for the stop flag.
    std::atomic<int> attempts{0};
    std::atomic<bool> done{false};
    std::thread dropper([&] {
        while (!done) {
            // The 20 ms limit lets the loop look at the stop flag regularly; a negative descriptor
            // means that nobody came in that time. The socket lives only as long as the if
            // statement, so each connection is counted and then closed.
            if (RawSocket peer = service.listener.acceptOne(20); peer.fd >= 0)
                ++attempts;
        }
    });
    const double neck[3] = {0, 0, 0};
    // Each entry must cause exactly one attempt, so a retry inside the client would push the count
    // past the expected number.
    const std::function<void()> connectFirst[] = {
        [&] { EXPECT_EQ(client->readIntValue(0, "EyeHeight", 7), 7); },
        [&] { EXPECT_EQ(client->readNumberValue(0, "CenterPupilDepth", 2.5), 2.5); },
        [&] { client->writeIntValue(0, "server:Mode", 1); },
        [&] { client->writeNumberValue(0, "CenterPupilDepth", 0.03); },
        [&] { client->writeNumberValues(0, "NeckModelVector3f", neck, 3); },
        [&] { EXPECT_FALSE(client->createHmd(0, ticket)); },
        [&] { EXPECT_FALSE(client->isServiceConnected(true)); },
    };
    const std::function<void()> connectedOnly[] = {
        [&] { client->releaseHmd(0); },
        [&] { EXPECT_FALSE(client->fetchHmdInfo(0, info)); },
        [&] { client->attachHmdWindow(0, 1); },
        [&] { EXPECT_EQ(client->setHmdEnabledCaps(0, 0x280), 0); },
        [&] { EXPECT_FALSE(client->configureHmdTracking(0, 0x70, 0)); },
        [&] { EXPECT_FALSE(client->processLatencyInputs(colour)); },
        [&] { EXPECT_FALSE(client->isServiceConnected(false)); },
    };
    int expected = 0;
    for (const auto& call : connectFirst) {
        call();
        ++expected;
        // The call may return before the dropper has counted its connection, so the count is
        // awaited and not read once.
        EXPECT_TRUE(eventually([&] { return attempts == expected; })) << "call " << expected;
    }
    for (const auto& call : connectedOnly)
        call();
    // An attempt that should not happen cannot be awaited, so the test gives a late one 100 ms to
    // be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(attempts, expected) << "calls that need a connection do not make one";
    // The flag has to be set before the join, or the dropper would never leave its loop.
    done = true;
    dropper.join();
}

// A peer that stays connected and says nothing gives the client no error to react to, so only its
// own time limit ends the wait. Both waits are tried, the one for the hello's answer and the one
// for a reply.
TEST_F(ServiceClientTest, SilentServiceHoldsNeitherConnectNorCall)
{
    RawService service;

    // Accepted, and the hello never answered.
    auto connect = inBackground([&] { return client->connectToService(); });
    RawSocket mute = service.listener.acceptOne();
    EXPECT_EQ(mute.readFrame(), HelloPayload);
    // Fatal, so the get() that follows cannot block on a connect that is still waiting.
    ASSERT_TRUE(returnsInTime(connect));
    EXPECT_FALSE(connect.get());
    EXPECT_TRUE(mute.peerClosed()) << "the client gives that socket up";
    EXPECT_FALSE(client->isServiceConnected(false));

    // Authorised, and a call never answered: the call falls back and its
    // connection is closed.
    RawSocket first = connectRaw(service);
    auto call = inBackground([&] { return client->readIntValue(0, "EyeHeight", 7); });
    EXPECT_EQ(first.readFrame(), callPayload(1, "GetIntValue_1", bigEndian(0, 4) + textField("EyeHeight") + bigEndian(7, 4)));
    ASSERT_TRUE(returnsInTime(call));
    EXPECT_EQ(call.get(), 7);
    EXPECT_TRUE(first.peerClosed());
    EXPECT_FALSE(client->isServiceConnected(false));

    // The late answer goes nowhere; the next call connects anew and gets its
    // own answer.
    first.writeAll(frameOf(bytesOf({0, 3}) + bigEndian(66, 4)));
    auto next = inBackground([&] { return client->readIntValue(0, "EyeHeight", 7); });
    // The read has to open this connection itself, as nothing else asked for one after the
    // time-out.
    RawSocket second = service.acceptAndAuthorize();
    EXPECT_FALSE(second.readFrame().empty());
    ASSERT_TRUE(second.writeAll(frameOf(bytesOf({0, 3}) + bigEndian(42, 4))));
    EXPECT_EQ(next.get(), 42);
}

// Losing the connection in mid-call must end the call at once with its default. It must not start
// a reconnection, which is left to the next call that connects first.
TEST_F(ServiceClientTest, LostServiceGivesFallbacksAndARestartedOneIsReachedByTheNextCall)
{
    {
        // Lives only in this block: the port has to be free afterwards, first for the read that
        // finds nothing listening and then for the restarted service.
        RawService service;
        RawSocket peer = connectRaw(service);
        const FallbackCase cases[] = {
            {"int value", [&] { return std::to_string(client->readIntValue(0, "EyeHeight", 7)); }, "7"},
            {"number value", [&] { return std::to_string(client->readNumberValue(0, "CenterPupilDepth", 0.0325)); },
             std::to_string(0.0325)},
            {"hardware description", [&] {
                 HmdHardwareInfo info;
                 return std::to_string(client->fetchHmdInfo(0, info));
             }, "0"},
        };
        for (size_t i = 0; i < std::size(cases); ++i) {
            SCOPED_TRACE(cases[i].what);
            // Each round ends with the connection lost, so all but the first need a new one.
            if (i > 0)
                peer = connectRaw(service);
            auto call = inBackground(cases[i].call);
            // Reading the request first makes sure that the call has been sent and is waiting when
            // the connection goes.
            EXPECT_FALSE(peer.readFrame().empty());
            peer = RawSocket(); // the service goes away during the call
            ASSERT_TRUE(returnsInTime(call));
            EXPECT_EQ(call.get(), cases[i].fallback);
            EXPECT_FALSE(client->isServiceConnected(false)) << "no reconnection by itself";
        }
    }
    EXPECT_EQ(client->readIntValue(0, "EyeHeight", 7), 7) << "nothing listens";

    ScriptedService restarted;
    // The reply is set before the read, which is also the call that connects.
    restarted.setReply(CallName::GetIntValue, bigEndian(42, 4));
    EXPECT_EQ(client->readIntValue(0, "EyeHeight", 7), 42);
    EXPECT_TRUE(client->isServiceConnected(false));
}

// The count alone would not tell an answer from a failure, so each case compares it together with
// the outcome.
TEST_F(ServiceClientTest, HmdCountReadsTheAnswerAndAnOlderServicesNoHandlerMeansOne)
{
    RawService service;
    RawSocket peer = connectRaw(service);
    const auto count = [&] {
        // Starts as NotSent, a value no case expects, so an outcome the client leaves unset fails
        // the comparison.
        CallOutcome outcome = CallOutcome::NotSent;
        const int32_t n = client->hmdCount(&outcome);
        return std::make_pair(n, outcome);
    };
    const struct {
        const char* what;
        Bytes answer;
        int32_t count;
    } cases[] = {
        {"an older service: no handler", frameOf(bytesOf({0, 2})), 1},
        {"three HMDs", frameOf(bytesOf({0, 3}) + bigEndian(3, 4)), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto call = inBackground(count);
        EXPECT_EQ(peer.readFrame(), callPayload(1, "Hmd_GetCount_1", {}));
        ASSERT_TRUE(peer.writeAll(c.answer));
        ASSERT_TRUE(returnsInTime(call));
        // The no-handler answer counts as Answered with one HMD: the service was reached and
        // merely does not know the call.
        EXPECT_EQ(call.get(), std::make_pair(c.count, CallOutcome::Answered));
    }
    // The service goes away during the call: no count, and no "one".
    auto call = inBackground(count);
    EXPECT_FALSE(peer.readFrame().empty());
    // Closed after the request was read, so the outcome is Lost. A lost connection gives -1, which
    // keeps it apart from the 1 that stands for a service without this call.
    peer = RawSocket();
    ASSERT_TRUE(returnsInTime(call));
    EXPECT_EQ(call.get(), std::make_pair(-1, CallOutcome::Lost));
}

// connectToService returns false for three different reasons, and lastReach tells them apart. The
// first check runs before the listener exists, which gives NoListener.
TEST_F(ServiceClientTest, LastReachTellsAMissingServiceFromARefusingOrSilentOne)
{
    EXPECT_FALSE(client->connectToService());
    EXPECT_EQ(client->lastReach(), ServiceReach::NoListener);

    RawService service;
    // The two flags say what the peer does after reading the hello. The authorised case has to
    // come last, because each round waits for a fresh connection and a connected client would have
    // no reason to open one.
    const struct {
        const char* what;
        bool answerHello;
        bool closeAfterHello;
        ServiceReach reach;
    } cases[] = {
        {"hello cut off (another protocol version)", false, true, ServiceReach::Refused},
        {"hello never answered", false, false, ServiceReach::NoAnswer},
        {"authorised", true, false, ServiceReach::Connected},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto connect = inBackground([&] { return client->connectToService(); });
        // Declared inside the loop, so in the silent case the socket stays open until the connect
        // has given up. Closing it earlier would turn that case into a refusal.
        RawSocket peer = service.listener.acceptOne();
        EXPECT_EQ(peer.readFrame(), HelloPayload);
        if (c.answerHello)
            ASSERT_TRUE(peer.writeAll(AuthorizationFrame));
        if (c.closeAfterHello)
            peer = RawSocket();
        ASSERT_TRUE(returnsInTime(connect));
        EXPECT_EQ(connect.get(), c.answerHello);
        EXPECT_EQ(client->lastReach(), c.reach);
    }
}

// Lists the names of this process's threads as Linux shows them: one folder per thread, with the
// name in its comm file. A folder whose file cannot be read, such as that of a thread that has
// just ended, is skipped. If the list cannot be opened the result is empty.
std::vector<std::string> threadNames()
{
    std::vector<std::string> names;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            std::ifstream comm(std::string("/proc/self/task/") + entry->d_name + "/comm");
            std::string name;
            if (std::getline(comm, name))
                names.push_back(name);
        }
        closedir(tasks);
    }
    return names;
}

// Shut-down happens here with a connection open and the worker running, and the test looks at it
// from outside: the thread list, the peer's socket and the allocator's count.
TEST_F(ServiceClientTest, ShutDownStopsTheWorkerWhileConnected)
{
    auto workers = [] {
        const std::vector<std::string> names = threadNames();
        return std::count(names.begin(), names.end(), "NetClient");
    };
    // Awaited, as a new thread may take a moment to appear under its name.
    EXPECT_TRUE(eventually([&] { return workers() == 1; })) << "the worker thread is named";

    RawService service;
    RawSocket peer = connectRaw(service);
    // The fixture's client pointer must not be used after this; existing() asks without going
    // through it.
    RuntimeSystem::destroy();
    EXPECT_EQ(NetClient::existing(), nullptr);
    // The joined thread has finished its work; the system thread itself may
    // take a moment longer to leave the task list.
    EXPECT_TRUE(eventually([&] { return workers() == 0; })) << "the worker thread ends";
    EXPECT_TRUE(peer.peerClosed()) << "shut-down closes the connection";
    // Checked last, when the worker has gone and the connection is closed, so that whatever either
    // of them held counts as a leak if it is still there.
    EXPECT_EQ(allocator.live.load(), 0);
}

} // namespace
} // namespace LVR::Test
