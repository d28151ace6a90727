// Test support: a real tracking-service process with its control channel
// (standard input and output) in the test's hands, and a private folder for
// the values it keeps and for the runtime's profile folder.
#pragma once

#include "support/temp_folder.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#ifndef TRACKING_SERVICE_PROGRAM
#error "TRACKING_SERVICE_PROGRAM names the tracking-service executable"
#endif

namespace LVR::Test {

class TrackingServiceProcess {
public:
    // Starts the service with the given options and waits for its ready
    // line; ready() tells whether it came. stateHome holds its kept values.
    TrackingServiceProcess(const std::vector<std::string>& options, const std::string& stateHome)
    {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            return;
        const std::string log = stateHome + "/tracking-service.log";
        child = fork();
        if (child == 0) {
            setpgid(0, 0);
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            const int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (err >= 0)
                dup2(err, STDERR_FILENO);
            setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(TRACKING_SERVICE_PROGRAM));
            for (const std::string& o : options)
                argv.push_back(const_cast<char*>(o.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        toService = in[1];
        fromService = out[0];
        ready_ = readLine(10000).rfind("ok ready", 0) == 0;
    }

    ~TrackingServiceProcess() { stop(SIGTERM); }

    TrackingServiceProcess(const TrackingServiceProcess&) = delete;
    TrackingServiceProcess& operator=(const TrackingServiceProcess&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return child; }
    // Sends a signal to the running service (SIGSTOP, SIGCONT, ...).
    void signal(int number) const
    {
        if (child > 0)
            kill(-child, number);
    }

    // One control command; returns its reply line (empty when none came).
    std::string command(const std::string& line)
    {
        const std::string text = line + "\n";
        if (toService < 0 || write(toService, text.data(), text.size()) != ssize_t(text.size()))
            return {};
        return readLine(5000);
    }

    // Ends the service with the signal and reaps it; true when it ended.
    bool stop(int signal)
    {
        if (child <= 0)
            return true;
        kill(-child, signal);
        int status = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (waitpid(child, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(-child, SIGKILL);
                waitpid(child, &status, 0);
                break;
            }
            usleep(10000);
        }
        child = -1;
        if (toService >= 0)
            close(toService);
        if (fromService >= 0)
            close(fromService);
        toService = fromService = -1;
        return true;
    }

private:
    std::string readLine(int timeoutMs)
    {
        std::string line;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            pollfd p{fromService, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char c;
            if (read(fromService, &c, 1) != 1)
                break;
            if (c == '\n')
                return line;
            line += c;
        }
        return line;
    }

    pid_t child = -1;
    int toService = -1;
    int fromService = -1;
    bool ready_ = false;
};

} // namespace LVR::Test
