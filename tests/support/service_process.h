// Test support: one run of the real tracking-service program, its standard
// input and output on pipes (the control channel), and the shared-memory
// records a killed service leaves behind.
#pragma once

#include <sys/mman.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/piped_process.h"

#ifndef TRACKING_SERVICE_PATH
#error "TRACKING_SERVICE_PATH must name the built tracking-service program"
#endif

namespace LVR::Test {

// Every name in /dev/shm that belongs to the service process `pid`.
inline std::vector<std::string> recordsOf(pid_t pid)
{
    std::vector<std::string> found;
    const std::string prefix = "LentisVR_Tracking_" + std::to_string(pid) + "_";
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0)
            found.push_back(name);
    }
    return found;
}

// One run of tracking-service. The destructor kills it if it still runs and
// removes the records a killed service leaves behind.
class ServiceProcess : public PipedProcess {
public:
    explicit ServiceProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                            const std::function<void()>& beforeExec = {})
        : PipedProcess(TRACKING_SERVICE_PATH, args, env, beforeExec)
    {
    }
    ~ServiceProcess()
    {
        kill();
        // A service ended by SIGKILL leaves its records behind.
        if (pid > 0)
            for (const std::string& name : recordsOf(pid))
                shm_unlink(("/" + name).c_str());
    }

    // Waits for the ready line; true when it came. Keeps the address it
    // gives ("[::1]:PORT" or "127.0.0.1:PORT").
    bool waitReady()
    {
        const std::string line = readLine();
        const size_t at = line.find(" address=");
        if (at != std::string::npos)
            address = line.substr(at + 9, line.find(' ', at + 9) - at - 9);
        return line.rfind("ok ready", 0) == 0;
    }

    // Sends one control command and returns its reply line.
    std::string command(const std::string& line)
    {
        if (!write(line + "\n"))
            return {};
        return readLine();
    }

    std::string address;
};

} // namespace LVR::Test
