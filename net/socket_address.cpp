#include "net/socket_address.h"

#include "kernel/log.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace LVR::Net {

namespace {

std::atomic<int32_t> startCount{0};

struct PortText {
    explicit PortText(uint16_t port) { std::snprintf(text, sizeof text, "%u", unsigned(port)); }
    char text[8];
};

} // namespace

void startWinsock() { startCount.fetch_add(1, std::memory_order_relaxed); }

void stopWinsock()
{
    int32_t count = startCount.load(std::memory_order_relaxed);
    while (count > 0 && !startCount.compare_exchange_weak(count, count - 1, std::memory_order_relaxed)) {
    }
}

int32_t winsockStartCount() { return startCount.load(std::memory_order_relaxed); }

bool SocketAddress::isLoopback() const
{
    if (address.sin6_family != AF_INET6)
        return false;
    return IN6_IS_ADDR_LOOPBACK(&address.sin6_addr) || (isMappedIPv4() && address.sin6_addr.s6_addr[12] == 127);
}

bool SocketAddress::isMappedIPv4() const
{
    return address.sin6_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&address.sin6_addr);
}

SocketAddress resolveAddress(const char* host, uint16_t port, int socketType)
{
    SocketAddress result;
    const PortText portText(port);
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = socketType;
    // The system refuses protocol 41 with a stream socket type; protocol 0
    // with the same family and type gives the same address.
    hints.ai_protocol = 0;
    addrinfo* found = nullptr;
    const int error = getaddrinfo(host, portText.text, &hints, &found);
    if (error != 0) {
        logFailure("getaddrinfo error: %s", gai_strerror(error));
        return result;
    }
    if (found->ai_addrlen <= sizeof result.address)
        std::memcpy(&result.address, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    return result;
}

SocketHandle createBoundSocket(int family, int socketType, const BindSettings& settings)
{
    const PortText portText(settings.port);
    addrinfo hints{};
    hints.ai_flags = AI_PASSIVE;
    hints.ai_family = family;
    hints.ai_socktype = socketType;
    hints.ai_protocol = 0;
    addrinfo* found = nullptr;
    const char* node = settings.address.empty() ? nullptr : settings.address.c_str();
    const int error = getaddrinfo(node, portText.text, &hints, &found);
    if (error != 0) {
        logFailure("getaddrinfo error: %s", gai_strerror(error));
        return InvalidSocketHandle;
    }
    SocketHandle bound = InvalidSocketHandle;
    for (addrinfo* a = found; a; a = a->ai_next) {
        const SocketHandle h = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (h < 0)
            continue;
        // A port whose old connections linger in TIME_WAIT can be bound again
        // at once, as the original platform allows; two live listeners on one
        // port are still refused.
        const int reuse = 1;
        setsockopt(h, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        // An IPv4-mapped address can only be bound by a socket that takes
        // IPv4 too, whatever the system's default.
        if (a->ai_family == AF_INET6 && IN6_IS_ADDR_V4MAPPED(&reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr)) {
            const int v6Only = 0;
            setsockopt(h, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only);
        }
        if (bind(h, a->ai_addr, a->ai_addrlen) == 0) {
            fcntl(h, F_SETFL, fcntl(h, F_GETFL) | O_NONBLOCK);
            bound = h;
            break;
        }
        close(h);
    }
    freeaddrinfo(found);
    return bound;
}

SocketHandle adoptInheritedSocket(int handle)
{
    if (fcntl(handle, F_SETFL, fcntl(handle, F_GETFL) | O_NONBLOCK) != 0 ||
        fcntl(handle, F_SETFD, fcntl(handle, F_GETFD) | FD_CLOEXEC) != 0)
        return InvalidSocketHandle;
    return handle;
}

void applySocketOptions(SocketHandle handle)
{
    const int receiveBuffer = 262144;
    setsockopt(handle, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    const linger noLinger{0, 0};
    setsockopt(handle, SOL_SOCKET, SO_LINGER, &noLinger, sizeof noLinger);
    const int sendBuffer = 16384;
    setsockopt(handle, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    // Every message goes out at once: a blocking call right after a one-way
    // message must not wait for the peer's delayed acknowledgement.
    const int noDelay = 1;
    setsockopt(handle, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
}

} // namespace LVR::Net
