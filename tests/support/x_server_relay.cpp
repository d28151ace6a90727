/*
 * Claims display numbers through abstract Unix sockets and runs a one-client relay that kills the
 * real X server at a chosen point. The constructor binds the listening socket and starts a thread,
 * which accepts one client, connects to the real server and copies bytes both ways until the
 * trigger, a closed connection or the destructor ends it. The two threads share the atomic flags
 * `stopping` and `killed`.
 */
#include "support/x_server_relay.h"

#include <cerrno>
#include <cstddef>
#include <cstring>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace LVR::Test {

namespace {

// The abstract socket an X server of display `number` listens on (Linux).
sockaddr_un displaySocket(const std::string& number, socklen_t& length)
{
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    std::string path = "/tmp/.X11-unix/X" + number;
    // sun_path[0] stays zero, which is what marks the name as abstract.
    std::memcpy(address.sun_path + 1, path.data(), path.size());
    // Zeros after an abstract name would count as part of it, so the length must be exact: display
    // 170 has a 19-byte path, and with the 2 bytes before sun_path and the leading zero that makes
    // 22.
    length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size());
    return address;
}

bool writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

} // namespace

int bindFreeDisplaySocket(int first, bool listening, std::string& name)
{
    // Covers 200 numbers: from 170 the relay tries up to 369, and from 400 an unserved display
    // tries up to 599, so the two ranges do not overlap.
    for (int number = first; number < first + 200; ++number) {
        if (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) == 0)
            continue;
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        socklen_t length = 0;
        sockaddr_un address = displaySocket(std::to_string(number), length);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 && (!listening || listen(fd, 4) == 0)) {
            name = ":" + std::to_string(number);
            return fd;
        }
        close(fd);
    }
    return -1;
}

UnservedDisplay::~UnservedDisplay()
{
    if (socket >= 0)
        close(socket);
}

// `serverDisplay` must not be empty, since substr(1) would throw; ":5" is stored as "5".
XServerRelay::XServerRelay(const std::string& serverDisplay, pid_t serverPid, std::string killAt)
    : serverSocket(serverDisplay.substr(1)), serverPid(serverPid), killAt(std::move(killAt))
{
    // High display numbers, clear of the ones X servers pick for themselves.
    listener = bindFreeDisplaySocket(170, true, name);
    if (listener >= 0)
        worker = std::thread([this] { relay(); });
}

XServerRelay::~XServerRelay()
{
    // The worker polls the listener, so it has to be stopped and joined before that socket is
    // closed. Its polls time out after 100 ms, which is how it notices the flag.
    stopping = true;
    if (worker.joinable())
        worker.join();
    if (listener >= 0)
        close(listener);
}

void XServerRelay::relay()
{
    int client = -1;
    while (!stopping && client < 0) {
        pollfd p = {listener, POLLIN, 0};
        if (poll(&p, 1, 100) > 0)
            client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    }
    if (client < 0)
        return;
    int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    socklen_t length = 0;
    sockaddr_un address = displaySocket(serverSocket, length);
    if (server < 0 || connect(server, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        close(client);
        if (server >= 0)
            close(server);
        return;
    }

    std::string fromClient;
    bool serverAnswered = false; // the set-up reply has begun
    while (!stopping) {
        pollfd p[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (poll(p, 2, 100) <= 0)
            continue;
        char buffer[4096];
        // The server's side is handled first, so a reply that is already waiting sets
        // `serverAnswered` before the client's bytes are judged.
        if (p[1].revents) {
            ssize_t n = recv(server, buffer, sizeof buffer, 0);
            if (n <= 0 || !writeAll(client, buffer, size_t(n)))
                break;
            serverAnswered = true;
        }
        if (p[0].revents) {
            ssize_t n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            // The bytes are collected over all reads, so `killAt` is found even when it arrives
            // split in two; the part that came earlier has then already been passed on.
            fromClient.append(buffer, size_t(n));
            bool now = killAt.empty() ? serverAnswered : fromClient.find(killAt) != std::string::npos;
            if (now) {
                kill(serverPid, SIGKILL);
                killed = true;
                break;
            }
            if (!writeAll(server, buffer, size_t(n)))
                break;
        }
    }
    close(server);
    close(client);
}

} // namespace LVR::Test
