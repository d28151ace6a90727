// Test support: a loopback address where no service answers and none can
// start. Its port is bound by a socket that never listens, so a connection
// there is refused at once, and no other program is given that port while the
// object lives.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace LVR::Test {

class UnservedAddress {
public:
    UnservedAddress()
    {
        fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in6 local{};
        local.sin6_family = AF_INET6;
        local.sin6_addr = in6addr_loopback;
        socklen_t size = sizeof local;
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &size) == 0)
            text = "[::1]:" + std::to_string(ntohs(local.sin6_port));
    }
    ~UnservedAddress()
    {
        if (fd >= 0)
            close(fd);
    }
    UnservedAddress(const UnservedAddress&) = delete;
    UnservedAddress& operator=(const UnservedAddress&) = delete;

    // "[::1]:PORT"; empty when no port could be had.
    std::string text;

private:
    int fd = -1;
};

} // namespace LVR::Test
