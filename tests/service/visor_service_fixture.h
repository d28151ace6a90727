// A fixture for the tests that use the public visor interface against a real
// tracking-service: the service on a loopback port of its own (the system
// chooses it at the first start; a restart takes the same one), its kept
// values and its log in a private folder, an empty profile store (the
// built-in profile, user "default") for the test and the programs it starts,
// and clean-up of both. LVR_SERVICE_ADDRESS points the runtime and the
// programs the test starts at that service; before the first start, at an
// address where nothing answers.
#pragma once

#include "lvr/visor.h"
#include "service/service_test_support.h"
#include "support/temp_folder.h"
#include "support/unserved_address.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace LVR::Test {

class VisorServiceFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(home.path().empty());
        setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        ASSERT_FALSE(unserved.text.empty());
        setenv("LVR_SERVICE_ADDRESS", unserved.text.c_str(), 1);
    }
    void TearDown() override
    {
        visorCleanup();
        if (service)
            stopService(SIGTERM);
        unsetenv("XDG_DATA_HOME");
        unsetenv("LVR_SERVICE_ADDRESS");
    }

    // Its kept values go to the private folder, its log lines to a file there
    // (a pipe nobody reads would fill up and stall it).
    void startService(std::vector<std::string> options = {})
    {
        const std::string log = (home.path() / "tracking-service.log").string();
        options.insert(options.end(), {"--listen", serviceAddress});
        service = std::make_unique<ServiceProcess>(options, std::vector<std::string>{stateHome}, [log] {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0)
                dup2(fd, STDERR_FILENO);
        });
        ASSERT_TRUE(service->waitReady());
        serviceAddress = service->address;
        setenv("LVR_SERVICE_ADDRESS", serviceAddress.c_str(), 1);
    }

    // Ends the service with the signal and waits for it.
    void stopService(int signal)
    {
        service->signal(signal);
        service->waitExit();
        service.reset();
    }

    HmdDescriptor* startAndOpen()
    {
        EXPECT_TRUE(visorStartup());
        return visorOpenHmd(0);
    }

    TempFolder home{"lvr-visor-service-"};
    const std::string stateHome = "XDG_STATE_HOME=" + home.path().string();
    std::unique_ptr<ServiceProcess> service;
    UnservedAddress unserved;
    std::string serviceAddress = "[::1]:0";
};

} // namespace LVR::Test
