// Test support: a display of its own in front of a real X server, for tests
// that need the server to die at a chosen moment of a client's connection. It
// passes one client's connection through to the server and, when the client
// sends the chosen bytes, kills the server (SIGKILL) and closes the client's
// connection, as a crashed server would, before those bytes reach it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>

namespace LVR::Test {

class XServerRelay {
public:
    // `serverDisplay` is the real server's (":N"), `serverPid` its process.
    // An empty `killAt` kills the server at the client's first request after
    // the connection set-up; otherwise when the client's bytes so far contain
    // `killAt` (an extension's name, say).
    XServerRelay(const std::string& serverDisplay, pid_t serverPid, std::string killAt);
    ~XServerRelay();
    XServerRelay(const XServerRelay&) = delete;
    XServerRelay& operator=(const XServerRelay&) = delete;

    // ":N" for DISPLAY, empty when no display number was free.
    const std::string& display() const { return name; }
    bool ok() const { return !name.empty(); }
    // Whether the server has been killed.
    bool killedServer() const { return killed; }

private:
    void relay();

    int listener = -1;
    std::string name;
    std::string serverSocket;
    pid_t serverPid;
    std::string killAt;
    std::atomic<bool> stopping{false};
    std::atomic<bool> killed{false};
    std::thread worker;
};

} // namespace LVR::Test
