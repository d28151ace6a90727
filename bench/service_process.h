// Benchmark support: our tracking-service as a child process that ends with
// the benchmark, its kept values in a private folder.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace LVR::Bench {

class ServiceChild {
public:
    // Starts `program` (tracking-service) with the arguments, its standard
    // input kept open, its log discarded, and waits for its ready line.
    ServiceChild(const char* program, const std::vector<const char*>& args)
    {
        char folder[] = "/tmp/lvr-bench-service-XXXXXX";
        if (!mkdtemp(folder))
            return;
        stateHome = folder;
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            // It ends with this program, even when the benchmark aborts.
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            const int quiet = open("/dev/null", O_WRONLY);
            dup2(quiet, STDERR_FILENO);
            setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(program)};
            for (const char* a : args)
                argv.push_back(const_cast<char*>(a));
            argv.push_back(nullptr);
            execv(program, argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        control = in[1];
        char line[256] = {};
        FILE* replies = fdopen(out[0], "r");
        if (replies && std::fgets(line, sizeof line, replies) && std::strncmp(line, "ok ready", 8) == 0)
            readyLine = line;
    }
    ~ServiceChild()
    {
        if (control >= 0)
            close(control);
        if (pid > 0) {
            kill(pid, readyLine.empty() ? SIGKILL : SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ignored;
        if (!stateHome.empty())
            std::filesystem::remove_all(stateHome, ignored);
    }
    ServiceChild(const ServiceChild&) = delete;
    ServiceChild& operator=(const ServiceChild&) = delete;

    bool ready() const { return !readyLine.empty(); }
    // The address its ready line names ("[::1]:PORT").
    std::string address() const
    {
        const size_t at = readyLine.find(" address=");
        if (at == std::string::npos)
            return "";
        return readyLine.substr(at + 9, readyLine.find_first_of(" \n", at + 9) - at - 9);
    }

private:
    pid_t pid = -1;
    int control = -1;
    std::string stateHome;
    std::string readyLine;
};

} // namespace LVR::Bench
