// IPv6 socket addresses, bind settings and the system calls that create,
// bind and tune a socket.
#pragma once

#include "kernel/string.h"

#include <netinet/in.h>

#include <cstdint>

namespace LVR::Net {

enum TransportKind : int32_t {
    Transport_Loopback = 1,
    Transport_TCP = 2,
    Transport_PacketizedTCP = 4,
};

using SocketHandle = int;
constexpr SocketHandle InvalidSocketHandle = -1;

// The socket layer's process-wide start count. Nothing has to be started on
// this platform, so these only count.
void startWinsock();
void stopWinsock();
int32_t winsockStartCount();

// One IPv6 socket address in the system's 28-byte layout.
struct SocketAddress {
    sockaddr_in6 address{};

    uint16_t port() const { return ntohs(address.sin6_port); }
    // The IPv6 loopback address ::1 (fifteen zero bytes and a one), or an
    // IPv4 loopback address (127.0.0.0/8) mapped into IPv6.
    bool isLoopback() const;
    // An IPv4 address, held mapped into IPv6 (::ffff:a.b.c.d).
    bool isMappedIPv4() const;
};
static_assert(sizeof(sockaddr_in6) == 28);

struct BindSettings {
    uint16_t port = 0;                  // 0: the system chooses
    String address;                     // empty: any local address
    int32_t waitTimeoutMs = 2147483647; // the socket's wait time-out
    // A socket already bound (and perhaps listening) that another process
    // handed over, as systemd does for a socket unit: taken instead of
    // binding a new one; port and address are then not used.
    int inherited = -1;
};

// Looks up a peer address; all zeros when the lookup fails (logged).
SocketAddress resolveAddress(const char* host, uint16_t port, int socketType);
// A non-blocking socket bound as the settings say, or InvalidSocketHandle.
SocketHandle createBoundSocket(int family, int socketType, const BindSettings& settings);
// A socket another process handed over (BindSettings::inherited), made
// non-blocking and closed on exec; InvalidSocketHandle when that fails.
SocketHandle adoptInheritedSocket(int handle);
// The fixed receive buffer, linger, send buffer and no-delay options.
void applySocketOptions(SocketHandle handle);

} // namespace LVR::Net
