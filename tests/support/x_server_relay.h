// Test support: display numbers of the test's own, for X servers that die or
// have gone. A relay in front of a real X server passes one client's
// connection through to the server and, when the client sends the chosen
// bytes, kills the server (SIGKILL) and closes the client's connection, as a
// crashed server would, before those bytes reach it. An unserved display
// refuses every connection.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <string>
#include <thread>

namespace LVR::Test {

// Binds the abstract socket of a display number from `first` up that nothing
// in this network namespace holds and that has no socket file either (X
// servers of other namespaces make those), listening or not. The socket, with
// `name` set to ":N"; -1 when none was free.
int bindFreeDisplaySocket(int first, bool listening, std::string& name);

// A display number that no server serves, like one whose server has gone:
// its socket is held without listening, so a connection is refused.
class UnservedDisplay {
public:
    UnservedDisplay() : socket(bindFreeDisplaySocket(400, false, name)) {}
    ~UnservedDisplay();
    UnservedDisplay(const UnservedDisplay&) = delete;
    UnservedDisplay& operator=(const UnservedDisplay&) = delete;
    const std::string& display() const { return name; }
    bool ok() const { return socket >= 0; }

private:
    std::string name;
    int socket;
};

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
