// Test support: child processes in their own process groups and a private
// Xvfb server.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace LVR::Test {

using Seconds = std::chrono::duration<double>;

// A child process in its own process group, with standard input from
// /dev/null (or a pipe the test writes into) and standard output and error
// into one file. The destructor kills the group if the child still runs.
class Process {
public:
    // `display` empty means no DISPLAY in the child's environment; `env`
    // entries ("NAME=value") are added to (or replace) the inherited ones.
    Process(const std::vector<std::string>& args, const std::string& workDir, const std::string& display,
            const std::string& outputFile, int inheritedFd = -1, bool pipedInput = false,
            const std::vector<std::string>& env = {});
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return childPid; }
    // Writes a line to the child's standard input (piped input only).
    bool sendLine(const std::string& line);
    // Closes the piped input: the child reads the end of its input.
    void closeInput();

    // The wait status once the child has ended within the time-out.
    std::optional<int> waitForExit(Seconds timeout);
    bool running();
    // Sends the signal (and SIGCONT, so that a stopped child gets it) to the
    // child's process group, then reaps the child (SIGKILL after a grace
    // period).
    void stop(int signal);

private:
    pid_t childPid = -1;
    int inputFd = -1;
    std::optional<int> status;
};

// A private Xvfb server; the display number is chosen by the server itself
// (-displayfd), so tests never collide.
class XServer {
public:
    explicit XServer(const std::string& scratchDir, const std::vector<std::string>& extraArgs = {});
    ~XServer();
    const std::string& display() const { return name; }
    bool ok() const { return !name.empty(); }
    // The server's process id, for tests that stop or kill it.
    pid_t pid() const { return server ? server->pid() : -1; }

private:
    std::unique_ptr<Process> server;
    std::string name;
};

}  // namespace LVR::Test
