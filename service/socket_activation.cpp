/*
 * Takes the one socket systemd may have passed to the process and checks it before giving its
 * descriptor to the caller. The handle starts at -1 and is set only after the checks have passed,
 * so a failure or an ordinary start leaves it at -1.
 */
#include "service/socket_activation.h"

#include "net/socket_address.h"

#include <systemd/sd-daemon.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>

namespace LVR::Service {

bool takeActivationSocket(int& handle, String& error)
{
    handle = -1;
    // Clears LISTEN_FDS and LISTEN_PID, so no program the service starts
    // takes the socket for its own.
    const int count = sd_listen_fds(1);
    if (count == 0)
        return true;
    char text[256];
    // A negative count is an errno value with its sign turned, hence the minus in strerror.
    if (count < 0) {
        std::snprintf(text, sizeof text, "cannot take the sockets systemd passed: %s", std::strerror(-count));
        error = String(text);
        return false;
    }
    if (count > 1) {
        std::snprintf(text, sizeof text, "systemd passed %d sockets; the socket unit must listen on one address", count);
        error = String(text);
        return false;
    }
    const int passed = SD_LISTEN_FDS_START;
    // Zero means another kind of socket and a negative result a failed query; both are refused.
    if (sd_is_socket(passed, AF_INET6, SOCK_STREAM, 1) <= 0) {
        error = "the socket systemd passed is not a listening IPv6 TCP socket (ListenStream=[::1]:PORT)";
        return false;
    }
    Net::SocketAddress local;
    socklen_t length = sizeof local.address;
    if (getsockname(passed, reinterpret_cast<sockaddr*>(&local.address), &length) != 0 || !local.isLoopback()) {
        error = "the socket systemd passed is not on a loopback address";
        return false;
    }
    handle = passed;
    return true;
}

} // namespace LVR::Service
