// Where the runtime finds the tracking service, seen through visor-info run
// as a user runs it: services side by side on their own addresses, each
// reached by the program pointed at it (the desktop position each service
// gives its headset tells which answered); the default address when
// LVR_SERVICE_ADDRESS is unset; and a bad address, which is used for nothing
// (one line saying why, no HMD) although a service waits on the default.
#include "service/service_test_support.h"
#include "support/temp_folder.h"
#include "tools/visor_info_run.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fcntl.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

namespace LVR::Test {
namespace {

class ServiceAddressTest : public ::testing::Test {
protected:
    // A service whose log lines go nowhere (a pipe nobody reads would fill).
    std::unique_ptr<ServiceProcess> startService(const std::vector<std::string>& args)
    {
        auto service = std::make_unique<ServiceProcess>(args, std::vector<std::string>{stateHome}, [] {
            const int fd = open("/dev/null", O_WRONLY);
            if (fd >= 0)
                dup2(fd, STDERR_FILENO);
        });
        EXPECT_TRUE(service->waitReady());
        return service;
    }

    // visor-info --json with the variable set to `address` (unset when null).
    VisorInfoRun report(const char* address)
    {
        std::vector<std::string> env{dataHome};
        if (address)
            env.push_back(std::string("LVR_SERVICE_ADDRESS=") + address);
        return runVisorInfo({"--json"}, env);
    }

    static int desktopX(const VisorInfoRun& run)
    {
        const nlohmann::json document = nlohmann::json::parse(run.out, nullptr, false);
        if (document.is_discarded() || !document.contains("desktopPosition"))
            return -1;
        return document["desktopPosition"]["x"].get<int>();
    }

    TempFolder home{"lvr-service-address-"};
    const std::string stateHome = "XDG_STATE_HOME=" + home.path().string();
    const std::string dataHome = "XDG_DATA_HOME=" + (home.path() / "data").string();
};

TEST_F(ServiceAddressTest, ServicesSideBySideEachAnswerTheProgramPointedAtThem)
{
    const auto atDefault = startService({"--panel-at", "100,0"});
    const auto atIPv6 = startService({"--panel-at", "200,0", "--listen", "[::1]:0"});
    const auto atIPv4 = startService({"--panel-at", "300,0", "--listen", "127.0.0.1:0", "--model", "hx1"});
    ASSERT_EQ(atDefault->address, "[::1]:30322");
    ASSERT_EQ(atIPv6->address.rfind("[::1]:", 0), 0u) << atIPv6->address;
    ASSERT_EQ(atIPv4->address.rfind("127.0.0.1:", 0), 0u) << atIPv4->address;
    ASSERT_NE(atIPv6->address, "[::1]:0") << "the ready line gives the port the system chose";
    const std::string ipv4Port = atIPv4->address.substr(atIPv4->address.find(':') + 1);

    const struct {
        const char* address;
        int desktopX;
    } cases[] = {
        {nullptr, 100},
        {"[::1]:30322", 100},
        {atIPv6->address.c_str(), 200},
        {atIPv4->address.c_str(), 300},
    };
    // All at once: each program keeps to its own service while the others run.
    std::vector<std::future<VisorInfoRun>> runs;
    for (const auto& c : cases)
        runs.push_back(std::async(std::launch::async, [this, &c] { return report(c.address); }));
    for (size_t i = 0; i < runs.size(); ++i) {
        SCOPED_TRACE(cases[i].address ? cases[i].address : "unset");
        const VisorInfoRun run = runs[i].get();
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_EQ(desktopX(run), cases[i].desktopX) << run.out.substr(0, 400);
    }
    // A name is resolved to the address the service listens on.
    const VisorInfoRun byName = report(("localhost:" + ipv4Port).c_str());
    if (byName.exitCode == 0)
        EXPECT_EQ(desktopX(byName), 300);
    else
        EXPECT_NE(byName.err.find("no HMD found"), std::string::npos) << "localhost is ::1 here: " << byName.err;
}

TEST_F(ServiceAddressTest, ABadAddressUsesNoServiceNotTheDefault)
{
    const auto atDefault = startService({});
    ASSERT_EQ(report(nullptr).exitCode, 0) << "the service on the default address answers";
    const struct {
        const char* address;
        const char* reason;
    } cases[] = {
        {"30322", "expected HOST:PORT"},
        {"::1:30322", "brackets"},
        {"[::1]:0", "the port must be 1 to 65535"},
        {"[::1]:30322x", "the port must be 1 to 65535"},
        {"192.0.2.1:30322", "not a loopback address"},
        {"[::]:30322", "not a loopback address"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const VisorInfoRun run = report(c.address);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        const std::vector<std::string> lines = linesOf(run.err);
        ASSERT_EQ(lines.size(), 2u) << run.err;
        EXPECT_NE(lines[0].find("LVR_SERVICE_ADDRESS"), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("no tracking service is used"), std::string::npos) << lines[0];
        EXPECT_EQ(lines[1], "visor-info: no HMD found: is tracking-service running?");
    }
}

} // namespace
} // namespace LVR::Test
