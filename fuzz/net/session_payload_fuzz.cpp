// The session's handling of a peer's bytes in every connection state:
// connecting (bytes handed in directly, as no bytes can arrive before the
// connect completes), waiting for the authorisation, connected as the
// connecting side, waiting for the hello, and connected as the accepting side.
// The peer writes the fuzzer's bytes as its stream and ends it; the session
// must end the connection in turn.
//
// Each connection is one end of a local stream socket pair, handed to the
// session as an accepted handle or as a connecting socket whose connect has
// completed; the session receives, unframes and answers on it exactly as on a
// TCP connection, without a listener, a connect or a loopback round trip.
#include "fuzz_runtime.h"
#include "net/packetized_socket.h"
#include "net/session.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

using namespace LVR::Net;
using LVR::Ptr;

namespace {

const uint8_t HelloFrame[] = {22, 0, 0, 0, 0, 14, 'L', 'e', 'n', 't', 'i', 's', 'V', 'R', '_', 'H', 'e', 'l', 'l', 'o', 0, 1, 0, 0, 0, 0};
const uint8_t AuthorizationFrame[] = {27, 0, 0, 0, 0, 19, 'L', 'e', 'n', 't', 'i', 's', 'V', 'R', '_', 'A', 'u', 't', 'h',
                                      'o', 'r', 'i', 'z', 'e', 'd', 0, 1, 0, 0, 0, 0};


void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Reads every payload it is given; its verdict comes from the first byte.
class ReadingListener : public Plugins::NetworkPlugin {
public:
    void onPayload(ReceivePayload* payload, ListenerVerdict& verdict) override
    {
        for (uint32_t i = 0; i < payload->length; ++i)
            sum += payload->bytes[i];
        check(payload->connection && payload->connection->state() == State_Connected);
        if (payload->length > 0)
            verdict = payload->bytes[0] % 3;
    }
    void onPeerLost(Connection*) override {}
    void onPeerReady(Connection*) override {}
    unsigned sum = 0;
};

SocketAddress loopbackPeer()
{
    SocketAddress a;
    a.address.sin6_family = AF_INET6;
    a.address.sin6_addr = in6addr_loopback;
    a.address.sin6_port = htons(30322);
    return a;
}

// A connecting socket over one end of a pair: the peer is already there, so
// its connect has nothing to do.
class PairedSocket : public PacketizedTCPSocket {
public:
    explicit PairedSocket(SocketHandle end) : PacketizedTCPSocket(end, false) {}
    int beginConnect(const SocketAddress&) override { return 0; }
};

// A listening socket that nobody reaches (a local stream socket bound to a
// name the system picks), listed first so that a pump looks at the connection
// without waiting: when the connection has nothing to read yet the pump
// returns, and once its handle is closed the pump reports it closed without
// the pause it makes when every socket it has is closed.
Ptr<TCPSocket> idleListener()
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(fd >= 0);
    const sa_family_t unnamed = AF_UNIX;
    check(bind(fd, reinterpret_cast<const sockaddr*>(&unnamed), sizeof unnamed) == 0 && listen(fd, 1) == 0);
    Ptr<TCPSocket> listener = Ptr<TCPSocket>::adopt(new PacketizedTCPSocket(fd, true));
    listener->setWaitTimeout(0);
    return listener;
}

// The other end of the pair, non-blocking.
class Peer {
public:
    Peer()
    {
        int ends[2];
        check(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) == 0);
        sessionEnd = ends[0];
        fd = ends[1];
        check(fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0);
    }
    ~Peer() { close(fd); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    // Writes what the system takes now: the count, 0 when its buffer is
    // full, -1 once the session's end is gone.
    ssize_t writeSome(const uint8_t* bytes, size_t n) const
    {
        const ssize_t sent = send(fd, bytes, n, MSG_NOSIGNAL);
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return 0;
        return sent;
    }
    void writeAll(const uint8_t* bytes, size_t n) const { check(writeSome(bytes, n) == ssize_t(n)); }
    // Drains what the session sent; true once the session has closed.
    bool ended() const
    {
        uint8_t buffer[256];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
            if (n > 0)
                continue;
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }
    SocketHandle sessionEnd; // owned by the session once handed over
    int fd;
};

// Writes the stream as the session takes it, ends it, and pumps until the
// session has closed too.
void feedAndFinish(Session& session, const Peer& peer, const uint8_t* stream, size_t length)
{
    bool finished = false;
    for (int i = 0; i < 400; ++i) {
        if (length > 0) {
            const ssize_t sent = peer.writeSome(stream, length);
            stream += sent > 0 ? size_t(sent) : 0;
            length = sent >= 0 ? length - size_t(sent) : 0;
        }
        if (length == 0 && !finished) {
            shutdown(peer.fd, SHUT_WR);
            finished = true;
        }
        session.pump(true);
        if (finished && peer.ended()) {
            // A refused frame header shuts the socket down at once; the next
            // pump reports it closed.
            session.pump(true);
            return;
        }
    }
    check(false); // the session never let go of an ended connection
}

void connectingSide(Session& session, bool authorise, const uint8_t* stream, size_t length)
{
    const Peer peer;
    ListenSettings listen;
    listen.socket = idleListener();
    check(session.openListener(listen) == Session_Done);
    ConnectSettings connect;
    connect.peer = loopbackPeer();
    connect.socket = Ptr<TCPSocket>::adopt(new PairedSocket(peer.sessionEnd));
    check(session.openConnection(connect) == Session_Done);
    // The connect completed: the session sends its hello. From here on the
    // session holds the socket alone, so its closing gives the handle back.
    TCPSocket* socket = connect.socket.get();
    connect.socket = {};
    session.onSocketConnected(socket);
    uint8_t hello[sizeof HelloFrame + 1];
    check(recv(peer.fd, hello, sizeof hello, 0) == ssize_t(sizeof HelloFrame));
    if (authorise)
        peer.writeAll(AuthorizationFrame, sizeof AuthorizationFrame);
    feedAndFinish(session, peer, stream, length);
    check(session.connectedCount() == 0);
    session.closeAllSockets();
}

void acceptingSide(Session& session, bool hello, const uint8_t* stream, size_t length)
{
    const Peer peer;
    ListenSettings listen;
    listen.socket = idleListener();
    check(session.openListener(listen) == Session_Done);
    session.onSocketAccepted(listen.socket.get(), loopbackPeer(), peer.sessionEnd);
    if (hello)
        peer.writeAll(HelloFrame, sizeof HelloFrame);
    feedAndFinish(session, peer, stream, length);
    check(session.connectedCount() == 0);
    session.closeAllSockets();
}

void stillConnecting(Session& session, const uint8_t* stream, size_t length)
{
    const Peer peer;
    ConnectSettings connect;
    connect.peer = loopbackPeer();
    connect.socket = Ptr<TCPSocket>::adopt(new PairedSocket(peer.sessionEnd));
    check(session.openConnection(connect) == Session_Done);
    // Whole, and through the unframing path.
    session.onBytes(connect.socket.get(), stream, uint32_t(length));
    connect.socket->handleReceived(session, stream, uint32_t(length));
    check(session.connectedCount() == 0);
    // Bytes on a socket the session does not know are ignored too.
    Ptr<TCPSocket> stranger = Ptr<TCPSocket>::adopt(new PacketizedTCPSocket());
    session.onBytes(stranger.get(), stream, uint32_t(length));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LVR::Fuzz::ensureRuntime();
    if (size < 1)
        return 0;
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;
    Session* session = new Session();
    ReadingListener first, second;
    session->attachListener(&first);
    session->attachListener(&second);
    switch (data[0] % 5) {
    case 0: stillConnecting(*session, stream, length); break;
    case 1: connectingSide(*session, false, stream, length); break;
    case 2: connectingSide(*session, true, stream, length); break;
    case 3: acceptingSide(*session, false, stream, length); break;
    default: acceptingSide(*session, true, stream, length); break;
    }
    delete session;
    return 0;
}
