// The session's handling of a peer's bytes in every connection state, over
// real loopback connections: connecting (bytes handed in directly, as no
// bytes can arrive before the connect completes), waiting for the
// authorisation, connected as the connecting side, waiting for the hello, and
// connected as the accepting side. The peer writes the fuzzer's bytes as its
// stream and ends it; the session must end the connection in turn.
#include "fuzz_runtime.h"
#include "net/packetized_socket.h"
#include "net/session.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

using namespace LVR::Net;
using LVR::Ptr;

namespace {

using Bytes = std::vector<uint8_t>;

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

sockaddr_in6 loopback(uint16_t port)
{
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(port);
    return a;
}

// The plain listener that connecting sessions reach.
int sharedListener(uint16_t& port)
{
    static uint16_t listenPort = 0;
    static const int fd = [] {
        const int s = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 a = loopback(0);
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(s, 64);
        socklen_t size = sizeof a;
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &size);
        listenPort = ntohs(a.sin6_port);
        return s;
    }();
    port = listenPort;
    return fd;
}

class Peer {
public:
    explicit Peer(int f = -1) : fd(f) {}
    ~Peer()
    {
        if (fd >= 0)
            close(fd);
    }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    void write(const uint8_t* bytes, size_t n) const
    {
        while (n > 0) {
            const ssize_t sent = send(fd, bytes, n, MSG_NOSIGNAL);
            if (sent <= 0)
                return;
            bytes += sent;
            n -= size_t(sent);
        }
    }
    // Drains what the session sent; true once the session has closed.
    bool ended() const
    {
        uint8_t buffer[256];
        for (;;) {
            const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                continue;
            return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        }
    }
    int fd;
};

int acceptFrom(int listener)
{
    pollfd p{listener, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0)
        return -1;
    return accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

BindSettings quickBind()
{
    BindSettings settings;
    settings.address = "::1";
    settings.waitTimeoutMs = 5;
    return settings;
}

// Writes the stream, ends it, and pumps until the session has closed too.
void feedAndFinish(Session& session, const Peer& peer, const uint8_t* stream, size_t length)
{
    peer.write(stream, length);
    shutdown(peer.fd, SHUT_WR);
    for (int i = 0; i < 400; ++i) {
        session.pump(true);
        if (peer.ended()) {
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
    uint16_t port;
    const int listener = sharedListener(port);
    check(session.connectPacketized(quickBind(), [&] {
        SocketAddress a;
        a.address = loopback(port);
        return a;
    }(), false) == Session_Done);
    const Peer peer(acceptFrom(listener));
    check(peer.fd >= 0);
    // Pump until the hello has gone out (state 2).
    uint8_t hello[sizeof HelloFrame];
    size_t got = 0;
    for (int i = 0; i < 400 && got < sizeof hello; ++i) {
        session.pump(false);
        const ssize_t n = recv(peer.fd, hello + got, sizeof hello - got, MSG_DONTWAIT);
        if (n > 0)
            got += size_t(n);
    }
    check(got == sizeof hello);
    if (authorise)
        peer.write(AuthorizationFrame, sizeof AuthorizationFrame);
    feedAndFinish(session, peer, stream, length);
    check(session.connectedCount() == 0);
}

void acceptingSide(Session& session, bool hello, const uint8_t* stream, size_t length)
{
    ListenSettings listen;
    listen.socket = Ptr<TCPSocket>::adopt(new PacketizedTCPSocket());
    check(listen.socket->bindLocal(quickBind()) != InvalidSocketHandle);
    SocketAddress local;
    listen.socket->queryLocalAddress(local);
    check(session.openListener(listen) == Session_Done);
    const Peer peer(socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in6 to = loopback(local.port());
    check(connect(peer.fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0);
    if (hello)
        peer.write(HelloFrame, sizeof HelloFrame);
    feedAndFinish(session, peer, stream, length);
    check(session.connectedCount() == 0);
    session.closeAllSockets();
}

void stillConnecting(Session& session, const uint8_t* stream, size_t length)
{
    uint16_t port;
    const int listener = sharedListener(port);
    ConnectSettings connect;
    connect.peer.address = loopback(port);
    connect.socket = Ptr<TCPSocket>::adopt(new PacketizedTCPSocket());
    check(connect.socket->bindLocal(quickBind()) != InvalidSocketHandle);
    check(session.openConnection(connect) == Session_Done);
    const Peer peer(acceptFrom(listener));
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
