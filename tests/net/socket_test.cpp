/*
 * Exercises TCP sockets and the set that waits on them over real loopback connections. A test
 * binds a TCPSocket, starts connecting or listening, then waits on a SocketSet and dispatches into
 * a RecordingSink, whose recorded events are compared with what should have happened. The far end
 * is usually a plain RawSocket, so that the socket under test is checked against ordinary system
 * calls. Waiting comes before dispatching, and a handle taken from the sink must be removed from
 * its list.
 */
#include "net/packetized_socket.h"
#include "net/socket_set.h"
#include "net_test_support.h"
#include "socket_sink.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/tcp.h>

namespace LVR::Test {
namespace {

using namespace LVR::Net;

using SocketTest = NetTest;

// Waits once on the socket and dispatches its events into the sink.
bool pumpOnce(TCPSocket& socket, RecordingSink& sink, int32_t ms = 2000)
{
    SocketSet set;
    set.add(socket);
    // The set takes microseconds first and seconds second: 2000 ms becomes 0 and 2, while 50 ms
    // becomes 50000 and 0. On a timeout nothing is dispatched and the sink stays as it was.
    if (!set.wait((ms % 1000) * 1000, ms / 1000))
        return false;
    set.dispatch(socket, sink);
    return true;
}

TEST_F(SocketTest, WaitTimeoutSplitsIntoSecondsAndMicroseconds)
{
    const struct {
        // For 1500 ms the whole part is 1 second and the remaining 500 ms are 500000 microseconds.
        int32_t ms, seconds, microseconds;
    } cases[] = {{5000, 5, 0}, {1500, 1, 500000}, {20, 0, 20000}};
    Ptr<TCPSocket> socket = Ptr<TCPSocket>::adopt(new TCPSocket());
    // A new socket starts with a wait of one second, before any timeout is set.
    EXPECT_EQ(socket->waitTimeoutSeconds(), 1);
    EXPECT_EQ(socket->waitTimeoutMicroseconds(), 0);
    for (const auto& c : cases) {
        socket->setWaitTimeout(c.ms);
        EXPECT_EQ(socket->waitTimeoutSeconds(), c.seconds) << c.ms;
        EXPECT_EQ(socket->waitTimeoutMicroseconds(), c.microseconds) << c.ms;
    }
}

TEST_F(SocketTest, BindingWithoutAddressTakesAnyAddress)
{
    Ptr<TCPSocket> socket = Ptr<TCPSocket>::adopt(new TCPSocket());
    BindSettings settings;
    settings.waitTimeoutMs = 5000;
    ASSERT_NE(socket->bindLocal(settings), InvalidSocketHandle);
    SocketAddress local;
    ASSERT_EQ(socket->queryLocalAddress(local), 0);
    EXPECT_EQ(local.address.sin6_family, AF_INET6);
    EXPECT_TRUE(IN6_IS_ADDR_UNSPECIFIED(&local.address.sin6_addr));
    EXPECT_NE(local.port(), 0);
    // The 5000 ms given in the bind settings reach the socket's own wait timeout.
    EXPECT_EQ(socket->waitTimeoutSeconds(), 5);
}

TEST_F(SocketTest, LookupFailuresAreLoggedAndYieldNothing)
{
    Ptr<TCPSocket> socket = Ptr<TCPSocket>::adopt(new TCPSocket());
    BindSettings settings;
    settings.address = "no such host.invalid";
    EXPECT_EQ(socket->bindLocal(settings), InvalidSocketHandle);
    EXPECT_EQ(socket->handle(), InvalidSocketHandle);

    const SocketAddress peer = resolveAddress("no such host.invalid", 30322, SOCK_STREAM);
    EXPECT_EQ(peer.address.sin6_family, 0);
    EXPECT_EQ(peer.port(), 0);
    const auto lines = log.lineList();
    // Two failed lookups, one inside bindLocal and one in resolveAddress, leave one line each. The
    // rest of the text comes from the system, so just the prefix is compared.
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines)
        EXPECT_EQ(line.rfind("Error: getaddrinfo error: ", 0), 0u) << line;
}

TEST_F(SocketTest, ResolvesTheServiceEndpoint)
{
    const SocketAddress peer = resolveAddress("::1", 30322, SOCK_STREAM);
    EXPECT_EQ(peer.address.sin6_family, AF_INET6);
    EXPECT_EQ(peer.port(), 30322);
    EXPECT_TRUE(peer.isLoopback());
}

TEST_F(SocketTest, ConnectRaisesConnectedOnceAndRefusedConnectRaisesClosed)
{
    uint16_t port = 0;
    RawSocket listener = RawSocket::listenOn(port);
    {
        Ptr<TCPSocket> socket = Ptr<TCPSocket>::adopt(new TCPSocket());
        ASSERT_NE(socket->bindLocal(loopbackBind()), InvalidSocketHandle);
        ASSERT_EQ(socket->beginConnect(loopbackPeer(port)), 0);
        // The connecting state lasts until a dispatch reports the outcome, even if the loopback
        // handshake is already finished.
        EXPECT_TRUE(socket->isConnecting());
        RecordingSink sink;
        ASSERT_TRUE(pumpOnce(*socket, sink));
        EXPECT_EQ(sink.events, std::vector<std::string>{"connected"});
        EXPECT_FALSE(socket->isConnecting());
        // An idle connected socket can nearly always be written to, so this wait would return at
        // once if the set still watched for writability after the connect.
        EXPECT_FALSE(pumpOnce(*socket, sink, 50)) << "a connected, quiet socket is not ready";
    }
    // Assigning an empty RawSocket closes the listener but keeps its number in port, which gives
    // the second connect an address that refuses it.
    listener = RawSocket(); // nothing listens on the port now
    Ptr<TCPSocket> socket = Ptr<TCPSocket>::adopt(new TCPSocket());
    ASSERT_NE(socket->bindLocal(loopbackBind()), InvalidSocketHandle);
    ASSERT_EQ(socket->beginConnect(loopbackPeer(port)), 0);
    RecordingSink sink;
    ASSERT_TRUE(pumpOnce(*socket, sink));
    EXPECT_EQ(sink.events, std::vector<std::string>{"closed"});
}

TEST_F(SocketTest, ConnectOnAClosedHandleFailsAtOnce)
{
    Ptr<TCPSocket> socket = Ptr<TCPSocket>::adopt(new TCPSocket());
    ::testing::internal::CaptureStdout();
    // The socket was never bound and so has no descriptor; the call fails with EBADF before the
    // port matters.
    EXPECT_LT(socket->beginConnect(loopbackPeer(9)), 0);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "TCPSocket::Connect failed:Error code - " + std::to_string(EBADF) + "\n");
    EXPECT_FALSE(socket->isConnecting());
}

TEST_F(SocketTest, ListeningSocketAcceptsAndReadsAndSeesThePeerClose)
{
    Ptr<TCPSocket> server = Ptr<TCPSocket>::adopt(new TCPSocket());
    ASSERT_NE(server->bindLocal(loopbackBind()), InvalidSocketHandle);
    ASSERT_EQ(server->startListening(), 0);
    EXPECT_EQ(server->startListening(), 0) << "listening twice is harmless";
    SocketAddress local;
    server->queryLocalAddress(local);

    RawSocket client = RawSocket::connectTo(local.port());
    RecordingSink sink;
    ASSERT_TRUE(pumpOnce(*server, sink));
    ASSERT_EQ(sink.events, std::vector<std::string>{"accepted"});
    EXPECT_TRUE(sink.acceptedPeers[0].isLoopback());

    Ptr<TCPSocket> accepted = Ptr<TCPSocket>::adopt(new TCPSocket(sink.acceptedHandles[0], false));
    // The new TCPSocket now holds this handle, so the sink must forget it before its destructor
    // runs.
    sink.acceptedHandles.clear();
    ASSERT_TRUE(client.writeAll(bytesOf({1, 2, 3})));
    ASSERT_TRUE(pumpOnce(*accepted, sink));
    ASSERT_EQ(sink.payloads.size(), 1u);
    EXPECT_EQ(sink.payloads[0], bytesOf({1, 2, 3}));

    EXPECT_EQ(accepted->sendRaw(nullptr, 0), 0) << "an empty plain send sends nothing";
    // Waits 50 ms to show that the empty send put nothing on the wire.
    EXPECT_FALSE(client.readable(50));
    EXPECT_EQ(accepted->sendRaw(bytesOf({9}).data(), 1), 1);
    EXPECT_EQ(client.readExactly(1), bytesOf({9}));

    // Closes the client's end, which the accepted socket sees as the end of the stream. The sink
    // already holds earlier events, hence the look at the last one.
    client = RawSocket();
    ASSERT_TRUE(pumpOnce(*accepted, sink));
    EXPECT_EQ(sink.events.back(), "closed");
}

TEST_F(SocketTest, SetWaitsOnEverySocketAdded)
{
    // Well past the 64 of a fixed set.
    constexpr int Count = 200;
    uint16_t port = 0;
    RawSocket listener = RawSocket::listenOn(port);
    std::vector<Ptr<TCPSocket>> sockets;
    std::vector<RawSocket> peers;
    for (int i = 0; i < Count; ++i) {
        sockets.push_back(Ptr<TCPSocket>::adopt(new TCPSocket()));
        ASSERT_NE(sockets.back()->bindLocal(loopbackBind()), InvalidSocketHandle);
        ASSERT_EQ(sockets.back()->beginConnect(loopbackPeer(port)), 0);
        // Accepting inside the loop keeps the lists paired: peers[i] is the far end of sockets[i],
        // which the later write to peers[7] relies on.
        peers.push_back(listener.acceptOne());
        ASSERT_GE(peers.back().fd, 0);
        // No dispatch has run to note that the connect finished, so the state is ended by hand and
        // the later dispatch deals with incoming bytes.
        sockets.back()->clearConnecting();
        ASSERT_TRUE(peers.back().writeAll(bytesOf({i & 0xFF})));
    }
    SocketSet set;
    for (auto& s : sockets)
        set.add(*s);
    set.add(*sockets[0]);
    EXPECT_EQ(set.size(), Count) << "a handle added twice is waited on once";
    ASSERT_TRUE(set.wait(0, 2));
    RecordingSink sink;
    for (auto& s : sockets)
        set.dispatch(*s, sink);
    // One payload per socket, though the first was added twice. The last socket was sent 199,
    // which fits in a byte unchanged.
    ASSERT_EQ(sink.payloads.size(), size_t(Count));
    EXPECT_EQ(sink.payloads.back(), bytesOf({(Count - 1) & 0xFF}));

    // A cleared set is filled anew.
    set.clear();
    EXPECT_EQ(set.size(), 0);
    set.add(*sockets[7]);
    ASSERT_TRUE(peers[7].writeAll(bytesOf({77})));
    ASSERT_TRUE(set.wait(0, 2));
    set.dispatch(*sockets[7], sink);
    // Socket 8 is not in the refilled set, so dispatching it must raise nothing: the total is 201
    // payloads, not 202.
    set.dispatch(*sockets[8], sink);
    EXPECT_EQ(sink.payloads.size(), size_t(Count) + 1);
    EXPECT_EQ(sink.payloads.back(), bytesOf({77}));
}

TEST_F(SocketTest, BothEndsSendWithoutDelay)
{
    Ptr<TCPSocket> server = Ptr<TCPSocket>::adopt(new TCPSocket());
    ASSERT_NE(server->bindLocal(loopbackBind()), InvalidSocketHandle);
    ASSERT_EQ(server->startListening(), 0);
    SocketAddress local;
    server->queryLocalAddress(local);
    Ptr<TCPSocket> client = Ptr<TCPSocket>::adopt(new TCPSocket());
    ASSERT_NE(client->bindLocal(loopbackBind()), InvalidSocketHandle);
    ASSERT_EQ(client->beginConnect(loopbackPeer(local.port())), 0);
    RecordingSink sink;
    ASSERT_TRUE(pumpOnce(*server, sink));
    ASSERT_EQ(sink.acceptedHandles.size(), 1u);
    Ptr<TCPSocket> accepted = Ptr<TCPSocket>::adopt(new TCPSocket(sink.acceptedHandles[0], false));
    sink.acceptedHandles.clear();

    // The option is read back from the system for both ends, since one descriptor comes from
    // binding and connecting and the other from accepting.
    for (const TCPSocket* end : {client.get(), accepted.get()}) {
        int noDelay = 0;
        socklen_t size = sizeof noDelay;
        ASSERT_EQ(getsockopt(end->handle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
        EXPECT_NE(noDelay, 0) << (end == client.get() ? "connecting end" : "accepted end");
    }
}

TEST_F(SocketTest, ClosedHandleWakesAndFailsUsersWithoutReusingTheNumber)
{
    uint16_t port = 0;
    RawSocket listener = RawSocket::listenOn(port);
    Ptr<TCPSocket> socket = Ptr<TCPSocket>::adopt(new TCPSocket());
    ASSERT_NE(socket->bindLocal(loopbackBind()), InvalidSocketHandle);
    ASSERT_EQ(socket->beginConnect(loopbackPeer(port)), 0);
    RawSocket peer = listener.acceptOne();
    // Kept before closing, because handle() no longer reports the number afterwards.
    const SocketHandle number = socket->handle();

    socket->closeHandle();
    EXPECT_EQ(socket->handle(), InvalidSocketHandle);
    EXPECT_LT(socket->sendRaw(bytesOf({1}).data(), 1), 0);
    EXPECT_TRUE(peer.peerClosed()) << "the connection ends at once";
    // The descriptor number stays taken until the socket goes.
    RawSocket other(::socket(AF_INET6, SOCK_STREAM, 0));
    // POSIX hands out the lowest free descriptor, so a released number could come straight back
    // here. Holding it keeps a thread that still uses the old number from reaching an unrelated
    // socket.
    EXPECT_NE(other.fd, number);
}

TEST_F(SocketTest, StartCountIsBalancedBySockets)
{
    // The count is compared with its starting value, as other users may already hold starts. Two
    // live sockets add 2, and leaving the block takes both away.
    const int32_t before = winsockStartCount();
    {
        Ptr<TCPSocket> a = Ptr<TCPSocket>::adopt(new TCPSocket());
        Ptr<TCPSocket> b = Ptr<TCPSocket>::adopt(new PacketizedTCPSocket());
        EXPECT_EQ(winsockStartCount(), before + 2);
    }
    EXPECT_EQ(winsockStartCount(), before);
}

} // namespace
} // namespace LVR::Test
