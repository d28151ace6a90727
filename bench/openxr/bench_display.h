// What the benchmarks with a panel share: a private Xvfb (its screen large
// enough for the panel) and a tracking-service on a port of its own, whose
// address LVR_SERVICE_ADDRESS names for the runtime and liblvr.
#pragma once

#include "support/piped_process.h"
#include "support/temp_folder.h"
#include "support/x_server.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace LVR::Bench {

class ServiceOnXvfb {
public:
    // `prefix` names the scratch folder; `serviceArgs` follow the service's
    // --listen on a port of its own.
    ServiceOnXvfb(const char* prefix, std::vector<std::string> serviceArgs)
        : scratch(prefix), x(scratch.path().string(), {"-screen", "0", "1920x1080x24"})
    {
        if (!x.ok())
            return;
        serviceArgs.insert(serviceArgs.begin(), {"--listen", "[::1]:0"});
        service = std::make_unique<Test::PipedProcess>(TRACKING_SERVICE_PATH, serviceArgs,
                                                       std::vector<std::string>{"XDG_STATE_HOME=" + scratch.path().string()});
        const std::string ready = service->readLine();
        const size_t at = ready.find(" address=");
        if (ready.rfind("ok ready", 0) != 0 || at == std::string::npos)
            return;
        setenv("LVR_SERVICE_ADDRESS", ready.substr(at + 9, ready.find(' ', at + 9) - at - 9).c_str(), 1);
        serviceReady = true;
    }

    // Why the set-up failed; nullptr when both run.
    const char* failure() const
    {
        if (!x.ok())
            return "Xvfb did not start";
        return serviceReady ? nullptr : "tracking-service did not start";
    }
    const std::string& display() const { return x.display(); }

private:
    Test::TempFolder scratch;
    Test::XServer x;
    std::unique_ptr<Test::PipedProcess> service;
    bool serviceReady = false;
};

} // namespace LVR::Bench
