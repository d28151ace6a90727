// A fixture for the visor-info tests that need a real tracking-service on
// port 30322: the service with its values and log in a private folder, an
// empty profile store for the service, the test and visor-info alike, and the
// test's own connection through the public interface.
#pragma once

#include "lvr/visor.h"
#include "service/service_test_support.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace LVR::Test {

class VisorInfoServiceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(home.path().empty());
        // No profile files: the built-in profile. visor-info inherits it.
        setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    }
    void TearDown() override
    {
        visorCleanup();
        if (service) {
            service->signal(SIGTERM);
            service->waitExit();
        }
        unsetenv("XDG_DATA_HOME");
    }

    // Its log lines go to a file (a pipe nobody reads would fill up).
    void startService(const std::vector<std::string>& options)
    {
        const std::string log = (home.path() / "tracking-service.log").string();
        service = std::make_unique<ServiceProcess>(options, std::vector<std::string>{stateHome}, [log] {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0)
                dup2(fd, STDERR_FILENO);
        });
        ASSERT_TRUE(service->waitReady());
    }

    // The test's own view of the headset: a second client of the service.
    HmdDescriptor* openHmd()
    {
        EXPECT_TRUE(visorStartup());
        return visorOpenHmd(0);
    }

    TempFolder home{"lvr-visor-info-"};
    const std::string stateHome = "XDG_STATE_HOME=" + home.path().string();
    std::unique_ptr<ServiceProcess> service;
};

} // namespace LVR::Test
