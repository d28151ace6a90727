/*
 * Drives Session against plain sockets played by hand and against a second Session, through
 * handshakes, delivery, peer limits, time-outs and closing. Tests usually start a session, open a
 * listener or a connection, run a PumpThread on it, act as the peer and then compare what the
 * listener and the log recorded. Most state changes happen on the pump's thread, so checks wait
 * with saw or eventually before they read shared state. A pump has to be gone before the session
 * it runs, and a listener has to outlive its session or be detached first.
 */
#include "net/packetized_socket.h"
#include "net/socket_set.h"
#include "net_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace LVR::Test {
namespace {

using namespace LVR::Net;

// The name's length, 0x0E for 14 characters, then the name and the version 1.0.0 as three 16-bit
// numbers: 2 + 14 + 6 = 22 bytes. The frame around it adds four more.
const Bytes HelloPayload = bytesOf({0x00, 0x0E}) + textBytes("LentisVR_Hello") + bytesOf({0, 1, 0, 0, 0, 0});
// Built like the hello: 0x13 is 19 characters, and 2 + 19 + 6 makes 27 bytes.
const Bytes AuthorizationPayload =
    bytesOf({0x00, 0x13}) + textBytes("LentisVR_Authorized") + bytesOf({0, 1, 0, 0, 0, 0});
// The line break belongs to the expected text, because logged lines are compared whole.
const char* const ServerRejection = "Error: [Session] REJECTED: Server did not respond with a valid authorization message\n";

// Owns one session with one recording listener and, where a test wants it, a pump thread. The
// members are destroyed in reverse order, so the listener is still there when the session goes.
class SessionTest : public NetTest {
protected:
    void TearDown() override
    {
        // The pump works on the session by reference, so it has to go first.
        pump.reset();
        session.reset();
        NetTest::TearDown();
    }

    void startSession()
    {
        // Replaces an earlier session, so a loop has to drop its pump before it calls this again.
        // The listener is reused and keeps its recorded events until forget is called.
        session.reset(new Session());
        session->attachListener(&listener);
    }

    // Listens on ::1 at an ephemeral port (the address given, to try others).
    uint16_t listen(const char* address = "::1")
    {
        BindSettings settings = loopbackBind();
        settings.address = address;
        ListenSettings listenSettings;
        listenSettings.socket = Ptr<TCPSocket>::adopt(new PacketizedTCPSocket());
        // EXPECT is used because the ASSERT macros return without a value, which a function
        // returning a port cannot do. The socket has to be bound before its port can be asked for,
        // as the system picks the port.
        EXPECT_NE(listenSettings.socket->bindLocal(settings), InvalidSocketHandle);
        SocketAddress local;
        listenSettings.socket->queryLocalAddress(local);
        EXPECT_EQ(session->openListener(listenSettings), Session_Done);
        return local.port();
    }

    std::future<SessionResult> connectInBackground(uint16_t port)
    {
        // The blocking connect needs a thread of its own, because the test has to play the peer
        // meanwhile. Without launch::async the call could be put off until get, and the peer would
        // wait for a connection nobody makes.
        return std::async(std::launch::async, [this, port] {
            return session->connectPacketized(connectBind(), loopbackPeer(port), true);
        });
    }

    // A plain peer that the session connects to in the background, with the
    // session pumped on its own thread; the peer has accepted the connection.
    struct PeerConnect {
        // Destruction runs from the last member to the first. The peer closes first, which ends a
        // connect still waiting for its answer, and the future, whose destructor waits for that
        // connect, goes after it.
        RawSocket server;
        std::future<SessionResult> result;
        RawSocket peer;
    };
    PeerConnect connectToPeer()
    {
        PeerConnect c;
        uint16_t port = 0;
        // Listening comes before connecting, since otherwise the connect would be refused. The
        // call fills in the port it got.
        c.server = RawSocket::listenOn(port);
        // The pump has to run before the connect starts, as it completes the connection and sends
        // the hello.
        pump.reset(new PumpThread(*session));
        c.result = connectInBackground(port);
        c.peer = c.server.acceptOne();
        return c;
    }

    RecordingListener listener;
    std::unique_ptr<Session> session;
    std::unique_ptr<PumpThread> pump;
};

TEST_F(SessionTest, ConnectingSideSendsTheHelloAndTakesTheAuthorization)
{
    startSession();
    auto [server, result, peer] = connectToPeer();

    // Four bytes of frame header and the 22 bytes of the hello.
    EXPECT_EQ(peer.readExactly(26), frameOf(HelloPayload)) << "the 22-byte hello in one frame";
    ASSERT_TRUE(peer.writeAll(frameOf(handshakeOf("LentisVR_Authorized", {9, 9, 9}))));
    EXPECT_EQ(result.get(), Session_Done);
    EXPECT_TRUE(listener.saw("outboundReady"));
    EXPECT_EQ(session->connectedCount(), 1u);
    const Ptr<Connection> connection = session->connectedAt(0);
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->state(), State_Connected);
    // Packs the three numbers into one: 9 * 100 + 9 * 10 + 9 = 999.
    EXPECT_EQ(connection->peerMajor * 100 + connection->peerMinor * 10 + connection->peerPatch, 999)
        << "any version is accepted in the answer";
    // An index past the last connection gives an empty pointer.
    EXPECT_FALSE(session->connectedAt(1));
    EXPECT_EQ(listener.eventList(), std::vector<std::string>{"outboundReady"});

    // Payloads now reach the listeners, an empty one included.
    ASSERT_TRUE(peer.writeAll(frameOf(bytesOf({1, 2})) + frameOf({})));
    // Both frames were written together and still have to arrive as two payloads.
    ASSERT_TRUE(eventually([&] { return listener.payloadList().size() == 2; }));
    EXPECT_EQ(listener.payloadList(), (std::vector<Bytes>{bytesOf({1, 2}), Bytes()}));

    // The peer going away is a lost peer.
    peer = RawSocket();
    // Assigning an empty RawSocket closed the old descriptor. After a finished handshake this is
    // reported as peerLost, whereas before it the event is handshakeCut.
    EXPECT_TRUE(listener.saw("peerLost"));
    EXPECT_TRUE(eventually([&] { return session->connectedCount() == 0 && !session->hasSockets(); }));
}

TEST_F(SessionTest, ConnectingSideJudgesTheAnswer)
{
    // The connecting side ignores letter case in the name and takes any of the versions tried, but
    // the version's three numbers have to be there: with two the answer is rejected.
    const struct {
        const char* what;
        Bytes answer;
        bool accepted;
    } cases[] = {
        {"version 1.0.0", AuthorizationPayload, true},
        {"lower-case name", handshakeOf("lentisvr_authorized", {1, 0, 0}), true},
        {"version 9.9.9", handshakeOf("LentisVR_Authorized", {9, 9, 9}), true},
        {"cut after two numbers", handshakeOf("LentisVR_Authorized", {1, 0}), false},
        {"another name", handshakeOf("LentisVR_Hello", {1, 0, 0}), false},
        {"some other payload", bytesOf({0, 3, 0, 0, 0, 0x30}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startSession();
        listener.forget();
        auto [server, result, peer] = connectToPeer();
        peer.readExactly(26);
        // Counted before the answer is sent, so that a later difference is due to the answer
        // alone.
        const size_t linesBefore = log.lineList().size();
        ASSERT_TRUE(peer.writeAll(frameOf(c.answer)));
        if (c.accepted) {
            EXPECT_EQ(result.get(), Session_Done);
            // The waiter wakes on the state; the listeners are told just after.
            EXPECT_TRUE(listener.saw("outboundReady"));
            EXPECT_EQ(listener.eventList(), std::vector<std::string>{"outboundReady"});
            // Accepting an answer logs nothing.
            EXPECT_EQ(log.lineList().size(), linesBefore);
        } else {
            EXPECT_EQ(result.get(), Session_ConnectFailed);
            EXPECT_TRUE(listener.saw("handshakeRejected"));
            // One event for one rejection: the socket closing afterwards must not add a peerLost
            // or a handshakeCut.
            EXPECT_EQ(listener.eventList(), std::vector<std::string>{"handshakeRejected"});
            EXPECT_TRUE(eventually([&] { return log.lineList().size() == linesBefore + 1; }));
            EXPECT_EQ(log.lineList().back(), ServerRejection);
            EXPECT_TRUE(peer.peerClosed()) << "the rejected connection's socket closes";
            EXPECT_EQ(session->connectedCount(), 0u);
        }
        session->closeAllSockets(); // wakes the pump from the connection's long wait
        pump.reset();
        session.reset();
    }

    // A peer that goes away instead of answering cuts the handshake; the
    // blocking connect, waiting through the hello-sent state, fails.
    startSession();
    // The listener still holds the events of the last round.
    listener.forget();
    auto [server, result, peer] = connectToPeer();
    EXPECT_EQ(peer.readExactly(26), frameOf(HelloPayload));
    peer = RawSocket();
    EXPECT_EQ(result.get(), Session_ConnectFailed);
    // No answer came that could be judged, so the event is handshakeCut and not handshakeRejected.
    EXPECT_EQ(listener.eventList(), std::vector<std::string>{"handshakeCut"});
    EXPECT_FALSE(session->hasSockets());
}

TEST_F(SessionTest, AcceptingSideJudgesTheHello)
{
    // The accepting side is stricter about versions: 1.0.7 passes because the last number is not
    // compared, while 1.1.0 does not. Numbers that were not received are printed as 0, so a hello
    // with just the 1 is reported as 1.0.0. In "name cut short" 14 characters are announced and
    // four sent, so no version is read and the line says 0.0.0.
    const struct {
        const char* what;
        Bytes hello;
        const char* rejection; // null: accepted
    } cases[] = {
        {"version 1.0.0", HelloPayload, nullptr},
        {"version 1.0.7", handshakeOf("LentisVR_Hello", {1, 0, 7}), nullptr},
        {"upper-case name", handshakeOf("LENTISVR_HELLO", {1, 0, 0}), nullptr},
        {"version 1.1.0", handshakeOf("LentisVR_Hello", {1, 1, 0}),
         "Error: [Session] REJECTED: Visor application is using an incompatible version 1.1.0 (my version=1.0.0)\n"},
        {"version 2.0.0", handshakeOf("LentisVR_Hello", {2, 0, 0}),
         "Error: [Session] REJECTED: Visor application is using an incompatible version 2.0.0 (my version=1.0.0)\n"},
        {"another name", handshakeOf("LentisVR_Authorized", {1, 0, 0}),
         "Error: [Session] REJECTED: Visor application is using an incompatible version 1.0.0 (my version=1.0.0)\n"},
        {"cut after one number", handshakeOf("LentisVR_Hello", {1}),
         "Error: [Session] REJECTED: Visor application is using an incompatible version 1.0.0 (my version=1.0.0)\n"},
        {"name cut short", bytesOf({0x00, 0x0E}) + textBytes("Lent"),
         "Error: [Session] REJECTED: Visor application is using an incompatible version 0.0.0 (my version=1.0.0)\n"},
        {"nothing", Bytes(),
         "Error: [Session] REJECTED: Visor application is using an incompatible version 0.0.0 (my version=1.0.0)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        startSession();
        listener.forget();
        // The listener has to be open before the client connects, and its port is new in each
        // round.
        const uint16_t port = listen();
        pump.reset(new PumpThread(*session));
        RawSocket client = RawSocket::connectTo(port);
        const size_t linesBefore = log.lineList().size();
        ASSERT_TRUE(client.writeAll(frameOf(c.hello)));
        if (!c.rejection) {
            bool whole = false;
            EXPECT_EQ(client.readFrame(&whole), AuthorizationPayload) << "the 27-byte authorisation";
            EXPECT_TRUE(listener.saw("inboundReady"));
            EXPECT_EQ(session->connectedCount(), 1u);
        } else {
            // A rejected client gets no answer, just a closed socket.
            EXPECT_TRUE(client.peerClosed());
            EXPECT_TRUE(eventually([&] { return log.lineList().size() == linesBefore + 1; }));
            EXPECT_EQ(log.lineList().back(), c.rejection);
            EXPECT_EQ(listener.eventList(), std::vector<std::string>{"handshakeRejected"});
            EXPECT_EQ(session->connectedCount(), 0u);
        }
        session->closeAllSockets(); // wakes the pump from the connection's long wait
        pump.reset();
        session.reset();
    }
}

TEST_F(SessionTest, TwoSessionsConnectAndExchangePayloads)
{
    startSession();
    Session server;
    RecordingListener serverListener;
    server.attachListener(&serverListener);
    // Done by hand because listen() opens its listener on the fixture's session, not on this one.
    BindSettings bind = loopbackBind();
    ListenSettings listenSettings;
    listenSettings.socket = Ptr<TCPSocket>::adopt(new PacketizedTCPSocket());
    ASSERT_NE(listenSettings.socket->bindLocal(bind), InvalidSocketHandle);
    SocketAddress local;
    listenSettings.socket->queryLocalAddress(local);
    ASSERT_EQ(server.openListener(listenSettings), Session_Done);
    PumpThread serverPump(server);
    pump.reset(new PumpThread(*session));

    ASSERT_EQ(session->connectPacketized(connectBind(), loopbackPeer(local.port()), true), Session_Done);
    // The connecting side can be done while the server's thread is still at work, so wait before
    // taking the server's connection.
    ASSERT_TRUE(serverListener.saw("inboundReady"));
    const Ptr<Connection> toServer = session->connectedAt(0);
    const Ptr<Connection> toClient = server.connectedAt(0);
    ASSERT_TRUE(toServer && toClient);
    // The server learned this number from the hello.
    EXPECT_EQ(toClient->peerMajor, 1);

    const Bytes ping = bytesOf({'p', 'i', 'n', 'g'});
    // The result counts the payload's bytes, without the frame header.
    EXPECT_EQ(session->sendPayload(ReceivePayload{toServer.get(), ping.data(), 4}), 4);
    ASSERT_TRUE(eventually([&] { return serverListener.payloadList().size() == 1; }));
    EXPECT_EQ(serverListener.payloadList()[0], ping);
    server.sendToAll(ping.data(), 4);
    ASSERT_TRUE(eventually([&] { return listener.payloadList().size() == 1; }));

    // Closing every socket: both ends see the peer lost.
    session->closeAllSockets();
    // The side that closes its sockets is told of the loss just as the other side is.
    EXPECT_TRUE(listener.saw("peerLost"));
    EXPECT_TRUE(serverListener.saw("peerLost"));
    serverPump.stop();
    pump.reset();
    // serverListener was declared after server and is destroyed before it. Without this the
    // server, which tells its listeners when it goes away, would call a destroyed object.
    server.detachListener(&serverListener);
}

TEST_F(SessionTest, ConnectWhereNothingListensFailsAndReportsIt)
{
    startSession();
    uint16_t port = 0;
    RawSocket().listenOn(port); // takes a free port and gives it back at once
    pump.reset(new PumpThread(*session));
    // The connection is refused before any hello is sent, so the event is connectFailed and not
    // handshakeCut.
    EXPECT_EQ(session->connectPacketized(connectBind(), loopbackPeer(port), true), Session_ConnectFailed);
    EXPECT_TRUE(listener.saw("connectFailed"));
    EXPECT_EQ(listener.eventList(), std::vector<std::string>{"connectFailed"});
    EXPECT_FALSE(session->hasSockets());

    BindSettings unusable = loopbackBind();
    // A name that does not resolve makes the local bind fail, so neither call gets as far as
    // connecting or listening.
    unusable.address = "no such host.invalid";
    EXPECT_EQ(session->connectPacketized(unusable, loopbackPeer(port), true), Session_BindFailed);
    EXPECT_EQ(session->listenPacketized(unusable), Session_BindFailed);

    // The socket is created but never bound, so it has no handle.
    ListenSettings unbound;
    unbound.socket = Ptr<TCPSocket>::adopt(new PacketizedTCPSocket());
    EXPECT_EQ(session->openListener(unbound), Session_ListenFailed) << "a socket without a handle cannot listen";
    EXPECT_FALSE(session->hasSockets()) << "and is not kept";
}

TEST_F(SessionTest, SecondConnectionOnTheSameSocketIsRefused)
{
    startSession();
    uint16_t port = 0;
    RawSocket server = RawSocket::listenOn(port);
    ConnectSettings settings;
    settings.peer = loopbackPeer(port);
    settings.socket = Ptr<TCPSocket>::adopt(new PacketizedTCPSocket());
    ASSERT_NE(settings.socket->bindLocal(loopbackBind()), InvalidSocketHandle);
    // No pump runs yet, so the call returns while the connection is still connecting and stays in
    // that state for the next checks.
    EXPECT_EQ(session->openConnection(settings), Session_Done);
    EXPECT_EQ(session->openConnection(settings), Session_AlreadyConnected);

    // Bytes that arrive while still connecting are ignored.
    session->onBytes(settings.socket.get(), AuthorizationPayload.data(), uint32_t(AuthorizationPayload.size()));
    // The bytes were a complete, valid authorisation. They must not count, because the hello they
    // would answer has not been sent.
    EXPECT_EQ(session->connectedCount(), 0u);
    EXPECT_TRUE(listener.eventList().empty());

    // Closed during the handshake: the handshake was cut.
    pump.reset(new PumpThread(*session));
    // The pump has just been started, so the connection can now complete and send its hello.
    RawSocket peer = server.acceptOne();
    EXPECT_EQ(peer.readExactly(26), frameOf(HelloPayload));
    peer = RawSocket();
    EXPECT_TRUE(listener.saw("handshakeCut"));
    EXPECT_FALSE(session->hasSockets());
}

// An IPv4 socket connected to 127.0.0.1 at the port; no descriptor when the
// connect failed.
RawSocket connectIPv4Loopback(uint16_t port)
{
    // The RawSocket owns the descriptor from here on, so the failing path below closes it when v4
    // goes out of scope.
    RawSocket v4(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(v4.fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        return RawSocket();
    return v4;
}

TEST_F(SessionTest, PeerThatIsNotIPv6LoopbackIsDroppedAtAccept)
{
    startSession();
    // A listener on "::" is also reached by IPv4 clients, whose address then appears in the mapped
    // form ::ffff:127.0.0.1. That is a loopback address too, but not ::1.
    const uint16_t port = listen("::");
    pump.reset(new PumpThread(*session));

    RawSocket v4 = connectIPv4Loopback(port);
    // The system completes the connect before the session looks at the peer, so the refusal shows
    // up later, as a closed socket.
    ASSERT_GE(v4.fd, 0);
    ASSERT_TRUE(v4.writeAll(frameOf(HelloPayload)));
    EXPECT_TRUE(v4.peerClosed()) << "127.0.0.1 is not ::1";
    EXPECT_EQ(session->connectedCount(), 0u);

    RawSocket v6 = RawSocket::connectTo(port);
    ASSERT_TRUE(v6.writeAll(frameOf(HelloPayload)));
    EXPECT_EQ(v6.readFrame(), AuthorizationPayload) << "the same listener takes ::1";
    EXPECT_TRUE(listener.saw("inboundReady"));
    EXPECT_EQ(listener.eventList(), std::vector<std::string>{"inboundReady"}) << "the dropped peer told nobody";
}

TEST_F(SessionTest, AListenerOnAnIPv4LoopbackAddressTakesIPv4LoopbackPeers)
{
    startSession();
    // The mapped form binds an IPv6 socket to the IPv4 loopback address. The same kind of peer
    // that a listener on "::" drops is welcome here.
    const uint16_t port = listen("::ffff:127.0.0.1");
    pump.reset(new PumpThread(*session));

    RawSocket v4 = connectIPv4Loopback(port);
    ASSERT_GE(v4.fd, 0);
    ASSERT_TRUE(v4.writeAll(frameOf(HelloPayload)));
    EXPECT_EQ(v4.readFrame(), AuthorizationPayload);
    EXPECT_TRUE(listener.saw("inboundReady"));
}

TEST_F(SessionTest, EveryConnectionIsServedWellPastWhatAFixedSetHolds)
{
    startSession();
    const uint16_t port = listen();
    pump.reset(new PumpThread(*session));

    // The clients stay open together in the vector, because destroying a RawSocket closes it. Each
    // waits for its own answer before the next one connects, so a failure names the client it
    // began with.
    constexpr int Count = 150;
    std::vector<RawSocket> served;
    for (int i = 0; i < Count; ++i) {
        served.push_back(RawSocket::connectTo(port));
        ASSERT_TRUE(served.back().writeAll(frameOf(HelloPayload)));
        ASSERT_EQ(served.back().readFrame(), AuthorizationPayload) << "client " << i;
    }
    EXPECT_TRUE(eventually([&] { return session->connectedCount() == size_t(Count); }));
    // The first and the last are both still read.
    for (RawSocket* client : {&served.front(), &served.back()})
        ASSERT_TRUE(client->writeAll(frameOf(bytesOf({1, 2, 3}))));
    // One payload from the first client and one from the last.
    EXPECT_TRUE(eventually([&] { return listener.payloadList().size() == 2; }));
}

TEST_F(SessionTest, PeersPastTheirWaitsAreClosed)
{
    startSession();
    const uint16_t port = listen();
    pump.reset(new PumpThread(*session));

    const Bytes hello = frameOf(HelloPayload);
    RawSocket halfway = RawSocket::connectTo(port);
    // Seven bytes are the four of the frame header and the first three of the hello, so this peer
    // is stuck inside its handshake.
    ASSERT_TRUE(halfway.writeAll(Bytes(hello.begin(), hello.begin() + 7)));
    RawSocket silent = RawSocket::connectTo(port);
    ASSERT_GE(silent.fd, 0);
    RawSocket halfFrame = RawSocket::connectTo(port);
    ASSERT_TRUE(halfFrame.writeAll(hello));
    ASSERT_EQ(halfFrame.readFrame(), AuthorizationPayload);
    const Bytes frame = frameOf(bytesOf({1, 2, 3, 4}));
    // The frame has 4 + 4 bytes and the last one is held back. This peer is past its handshake, so
    // the frame wait applies to it and not the hello wait.
    ASSERT_TRUE(halfFrame.writeAll(Bytes(frame.begin(), frame.end() - 1)));
    // Accepted in order: once this one is answered, the ones above are taken.
    RawSocket greeted = RawSocket::connectTo(port);
    ASSERT_TRUE(greeted.writeAll(hello));
    ASSERT_EQ(greeted.readFrame(), AuthorizationPayload);

    // With a minute allowed, closeStalledPeers must leave the unfinished peers alone.
    PeerLimits patient;
    patient.helloWaitSeconds = 60.0;
    patient.frameWaitSeconds = 60.0;
    session->limitPeers(patient);
    session->closeStalledPeers();
    EXPECT_FALSE(silent.peerClosed(300)) << "still within its wait";
    EXPECT_FALSE(halfFrame.peerClosed(100)) << "still within its wait";

    // With waits of zero, whatever time has passed is too long, so the test need not sleep. The
    // greeted peer stays because it owes neither a hello nor the rest of a frame.
    PeerLimits impatient;
    impatient.helloWaitSeconds = 0.0;
    impatient.frameWaitSeconds = 0.0;
    session->limitPeers(impatient);
    session->closeStalledPeers();
    EXPECT_TRUE(halfway.peerClosed()) << "half a hello";
    EXPECT_TRUE(silent.peerClosed()) << "nothing said";
    EXPECT_TRUE(halfFrame.peerClosed()) << "a frame left unfinished";
    // Two peers had finished their handshake, halfFrame and greeted, and the second remains.
    EXPECT_TRUE(eventually([&] { return session->connectedCount() == 1; }));
    ASSERT_TRUE(greeted.writeAll(frameOf(bytesOf({1, 2, 3}))));
    EXPECT_TRUE(eventually([&] { return !listener.payloadList().empty(); })) << "the greeted peer is still served";
}

TEST_F(SessionTest, APeerThatReadsTooSlowlyIsClosedAndOthersAreAnsweredMeanwhile)
{
    startSession();
    PeerLimits limits;
    // Room for 262144 bytes. The three payloads sent below come to 3 * 61440 = 184320, so the
    // queue does not overflow and slow reading is what gets the peer closed.
    limits.sendQueueBytes = 256 * 1024;
    limits.drainWindowSeconds = 0.5;
    limits.drainMinBytes = 64 * 1024;
    session->limitPeers(limits);
    const uint16_t port = listen();
    pump.reset(new PumpThread(*session));
    const Bytes hello = frameOf(HelloPayload);
    RawSocket slow = RawSocket::connectTo(port);
    // A small receive buffer makes the system take in less for the slow peer, so more stays with
    // the session.
    const int small = 4096;
    setsockopt(slow.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    ASSERT_TRUE(slow.writeAll(hello));
    ASSERT_EQ(slow.readFrame(), AuthorizationPayload);
    RawSocket other = RawSocket::connectTo(port);
    ASSERT_TRUE(other.writeAll(hello));
    ASSERT_EQ(other.readFrame(), AuthorizationPayload);
    ASSERT_TRUE(eventually([&] { return session->connectedCount() == 2; }));

    // Far more than the slow peer's buffers hold: the rest waits in its queue
    // and the sender goes on at once.
    const Bytes big(60 * 1024, 0x42);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(session->sendPayload(ReceivePayload{session->connectedAt(0).get(), big.data(), uint32_t(big.size())}),
                  int32_t(big.size()));
    const Bytes small3 = bytesOf({3, 3, 3});
    // Kept as a pointer because the index changes: once the slow peer is removed, this connection
    // moves from 1 to 0.
    Ptr<Connection> second = session->connectedAt(1);
    EXPECT_EQ(session->sendPayload(ReceivePayload{second.get(), small3.data(), 3}), 3);
    // The small payload arrives while the slow peer's data is still waiting, so one queue does not
    // hold up another.
    EXPECT_EQ(other.readFrame(), small3);

    // It takes a trickle, far below its window's minimum.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (session->connectedCount() == 2 && std::chrono::steady_clock::now() < until) {
        session->closeStalledPeers();
        uint8_t byte;
        if (slow.readable(50))
            recv(slow.fd, &byte, 1, 0);
    }
    EXPECT_EQ(session->connectedCount(), 1u);
    EXPECT_TRUE(slow.peerClosed());
    EXPECT_EQ(session->connectedAt(0).get(), second.get()) << "the other peer stays";
}

TEST_F(SessionTest, ListenerLoweringTheVerdictStopsDelivery)
{
    startSession();
    // Attached after the fixture's listener, so it is asked second. It is destroyed before the
    // session and therefore has to be detached at the end.
    RecordingListener second;
    session->attachListener(&second);
    session->attachListener(&listener); // already attached: once only
    const uint16_t port = listen();
    pump.reset(new PumpThread(*session));
    RawSocket client = RawSocket::connectTo(port);
    ASSERT_TRUE(client.writeAll(frameOf(HelloPayload)));
    client.readFrame();

    ASSERT_TRUE(client.writeAll(frameOf(bytesOf({1}))));
    ASSERT_TRUE(eventually([&] { return second.payloadList().size() == 1; }));
    // No wait is needed, as this listener comes before the one just waited for. A count of 2 would
    // mean that attaching it again had added it twice.
    EXPECT_EQ(listener.payloadList().size(), 1u);

    // From here on the first listener lowers the verdict, which keeps a payload from those after
    // it.
    listener.verdictToGive = 1;
    ASSERT_TRUE(client.writeAll(frameOf(bytesOf({2})) + frameOf(bytesOf({3}))));
    // One payload from before and the two just sent.
    ASSERT_TRUE(eventually([&] { return listener.payloadList().size() == 3; }));
    // Stopping the pump first makes sure that no delivery is still on its way when the second
    // listener is checked.
    pump.reset();
    EXPECT_EQ(second.payloadList().size(), 1u) << "the first listener kept the payloads from the second";
    session->detachListener(&second);
}

TEST_F(SessionTest, LoopbackTransportDeliversInProcess)
{
    startSession();
    ConnectSettings settings;
    settings.transport = Transport_Loopback;
    // Opening succeeds without a listener, but nobody is told.
    EXPECT_EQ(session->openConnection(settings), Session_Done);
    EXPECT_TRUE(listener.eventList().empty()) << "nothing listens on the loopback transport yet";

    ListenSettings listenSettings;
    listenSettings.transport = Transport_Loopback;
    EXPECT_EQ(session->openListener(listenSettings), Session_Done);
    // The same settings, now with a loopback listener open, report readiness. No pump runs in this
    // test, so the event comes from the call itself.
    EXPECT_EQ(session->openConnection(settings), Session_Done);
    EXPECT_EQ(listener.eventList(), std::vector<std::string>{"outboundReady"});

    const Ptr<Connection> loopback = session->makeConnection(Transport_Loopback);
    loopback->transport = Transport_Loopback;
    const Bytes bytes = bytesOf({4, 5, 6});
    // The payload comes back to the session's own listeners before sendPayload returns, so no wait
    // follows.
    EXPECT_EQ(session->sendPayload(ReceivePayload{loopback.get(), bytes.data(), 3}), 3);
    EXPECT_EQ(listener.payloadList(), std::vector<Bytes>{bytes});
    // A value outside the known transports gives an empty pointer.
    EXPECT_FALSE(session->makeConnection(TransportKind(3)));
}

TEST_F(SessionTest, ClosingAllSocketsWakesAPumpInItsWait)
{
    startSession();
    // A wait of 60000 ms, long enough that a pump returning early can be told from one that timed
    // out.
    BindSettings slow = loopbackBind(0, 60000);
    ASSERT_EQ(session->listenPacketized(slow), Session_Done);
    uint16_t port = 0;
    RawSocket server = RawSocket::listenOn(port);
    // Not blocking, because this test pumps by hand and a blocking connect would wait for a pump
    // that nobody runs.
    ASSERT_EQ(session->connectPacketized(slow, loopbackPeer(port), false), Session_Done);
    RawSocket peer = server.acceptOne();
    session->pump(true); // the connect completes; the hello goes out
    ASSERT_EQ(peer.readFrame(), HelloPayload);

    // The next pump waits up to a minute for something to happen.
    auto waiting = std::async(std::launch::async, [&] { session->pump(true); });
    // Shows that the pump really is waiting; otherwise the check after closing would prove
    // nothing.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    session->closeAllSockets();
    // Ten seconds is far below the pump's own minute, so being ready by then means that the
    // closing woke it.
    EXPECT_EQ(waiting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    waiting.get();
    session->pump(true); // reports the closed handles
    EXPECT_TRUE(listener.saw("handshakeCut"));
    EXPECT_TRUE(peer.peerClosed());
}

TEST_F(SessionTest, PumpWithOnlyClosedSocketsPausesForItsWaitTimeOut)
{
    startSession();
    ASSERT_EQ(session->listenPacketized(loopbackBind(0, 5)), Session_Done);
    session->closeAllSockets();
    EXPECT_TRUE(session->hasSockets()) << "the closed listening socket stays listed";
    // Nothing is left to wait on; each pump still takes its 5 ms instead of
    // returning at once to a caller that pumps in a loop.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 4; ++i)
        session->pump(true);
    // Four pumps of 5 ms each make at least 20 ms.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(20));
}

// A plug-in that keeps the defaults: readiness goes to onPeerReady, failures
// to onPeerLost.
class DefaultPlugin : public Plugins::NetworkPlugin {
public:
    void onPeerLost(Connection*) override { ++lost; }
    void onPeerReady(Connection*) override { ++ready; }
    // Atomic because the pump's thread counts and the test's thread reads.
    std::atomic<int> lost{0}, ready{0};
};

TEST_F(SessionTest, PluginDefaultsAndMovingBetweenSessions)
{
    startSession();
    DefaultPlugin plugin;
    session->attachListener(&plugin);
    EXPECT_EQ(plugin.session(), session.get());
    const uint16_t port = listen();
    pump.reset(new PumpThread(*session));

    RawSocket good = RawSocket::connectTo(port);
    ASSERT_TRUE(good.writeAll(frameOf(HelloPayload)));
    ASSERT_TRUE(eventually([&] { return plugin.ready == 1; }));
    RawSocket bad = RawSocket::connectTo(port);
    ASSERT_TRUE(bad.writeAll(frameOf(handshakeOf("LentisVR_Hello", {3, 0, 0}))));
    ASSERT_TRUE(eventually([&] { return plugin.lost == 1; })) << "a rejection ends in onPeerLost";
    // Stops callbacks from the first session before the plug-in is moved to another.
    pump.reset();

    // Joining another session leaves the first.
    {
        // Lives just for this block, so that its end can be seen from the plug-in, which lives on.
        Session other;
        other.attachListener(&plugin);
        EXPECT_EQ(plugin.session(), &other);
        const Bytes bytes = bytesOf({1});
        ListenSettings loop;
        loop.transport = Transport_Loopback;
        session->openListener(loop);
        const Ptr<Connection> c = session->makeConnection(Transport_Loopback);
        c->transport = Transport_Loopback;
        session->sendPayload(ReceivePayload{c.get(), bytes.data(), 1});
        // The first session goes on serving the listener that stayed with it.
        EXPECT_EQ(listener.payloadList().size(), 1u);
    }
    EXPECT_EQ(plugin.session(), nullptr) << "a session going away tells its listeners";
}

TEST_F(SessionTest, BlockingConnectGivesUpOnAPeerThatNeverAnswers)
{
    startSession();
    uint16_t port = 0;
    RawSocket server = RawSocket::listenOn(port);
    pump.reset(new PumpThread(*session));
    auto result = std::async(std::launch::async, [&] {
        // The 200 ms wait is what ends this connect, since the peer reads the hello and never
        // answers.
        return session->connectPacketized(loopbackBind(0, 200), loopbackPeer(port), true);
    });
    RawSocket peer = server.acceptOne();
    EXPECT_EQ(peer.readFrame(), HelloPayload);
    // A generous limit that keeps a connect that never gives up from hanging the test.
    ASSERT_EQ(result.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "the wait time-out bounds it";
    EXPECT_EQ(result.get(), Session_ConnectFailed);
    EXPECT_TRUE(peer.peerClosed()) << "the socket given up on is closed";
    EXPECT_TRUE(listener.saw("handshakeCut"));
    EXPECT_TRUE(eventually([&] { return !session->hasSockets(); }));
    EXPECT_EQ(session->connectedCount(), 0u);

    // An authorisation after the connect gave up finds no connection.
    peer.writeAll(frameOf(AuthorizationPayload));
    EXPECT_FALSE(listener.saw("outboundReady", 200));
}

TEST_F(SessionTest, ClosingOneConnectionTakesItOutAtOnce)
{
    startSession();
    auto [server, result, peer] = connectToPeer();
    peer.readFrame();
    ASSERT_TRUE(peer.writeAll(frameOf(AuthorizationPayload)));
    ASSERT_EQ(result.get(), Session_Done);
    // This reference keeps the object alive after the session has let go of it, so its state can
    // still be read below.
    const Ptr<Connection> connection = session->connectedAt(0);
    // The connect can return before the listener is told, so wait here to have the two events in a
    // fixed order.
    ASSERT_TRUE(listener.saw("outboundReady"));

    session->closeConnection(connection.get());
    EXPECT_EQ(session->connectedCount(), 0u) << "out of the connected list when the call returns";
    EXPECT_EQ(connection->state(), State_Closed);
    // Checked without waiting: closeConnection has told the listener by the time it returns.
    EXPECT_EQ(listener.eventList(), (std::vector<std::string>{"outboundReady", "peerLost"}));
    EXPECT_TRUE(peer.peerClosed());
    EXPECT_TRUE(eventually([&] { return !session->hasSockets(); }));
    // Gives the pump time to notice the closed socket; a second report would show up as a third
    // event.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(listener.eventList().size(), 2u) << "the pump does not report it a second time";
}

} // namespace
} // namespace LVR::Test
