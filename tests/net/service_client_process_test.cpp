// The service client against the real tracking-service program: every call
// and both signals with each headset model, the hardware description field
// by field, and what the client does when the program stops answering, is
// killed, or is started again.
#include "hmd_info_fields.h"
#include "net/service_client.h"
#include "service/headset_model.h"
#include "service/service_test_support.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <future>

namespace LVR::Test {
namespace {

using LVR::Service::CallTimeoutMs;
using LVR::Service::HeadsetKind;
using LVR::Service::NetClient;
using LVR::Service::ServiceHmdTicket;

constexpr auto ReturnsWithin = std::chrono::milliseconds(CallTimeoutMs + 10000);

class ServiceClientProcessTest : public NetTest {
protected:
    void SetUp() override
    {
        NetTest::SetUp();
        client = NetClient::instance();
        ASSERT_NE(client, nullptr);
    }

    // A service whose saved server values stay in this test's folder.
    std::unique_ptr<ServiceProcess> startService(std::vector<std::string> args)
    {
        auto service = std::make_unique<ServiceProcess>(args, std::vector<std::string>{stateHome});
        EXPECT_TRUE(service->waitReady());
        return service;
    }

    static HmdHardwareInfo expectedInfo(HeadsetKind kind, PixelPoint panelAt)
    {
        HmdHardwareInfo info = LVR::Service::makeHeadsetModel(kind, panelAt).info;
        // Not on the wire: the receiver keeps its own.
        info.displayShimSettings[4] = HmdHardwareInfo().displayShimSettings[4];
        return info;
    }

    TempFolder state{"lvr-client-state-"};
    const std::string stateHome = "XDG_STATE_HOME=" + state.path().string();
    NetClient* client = nullptr;
};

TEST_F(ServiceClientProcessTest, EachModelAnswersEveryCall)
{
    const struct {
        const char* model;
        HeadsetKind kind;
        bool latencyTester;
    } models[] = {
        {"hx2", HeadsetKind::HX2, true},
        {"hx1", HeadsetKind::HX1, false},
    };
    for (const auto& m : models) {
        SCOPED_TRACE(m.model);
        std::vector<std::string> args{"--model", m.model, "--panel-at", "1920,40", "--rate", "200"};
        if (m.latencyTester)
            args.push_back("--latency-tester");
        auto service = startService(args);
        ASSERT_TRUE(client->connectToService());

        // The signals come with the connection: a service with a tester turns
        // the flag on, one without turns it off again (after the first model).
        EXPECT_TRUE(eventually([&] { return client->latencyTesterAvailable() == m.latencyTester; }));

        ServiceHmdTicket ticket;
        ASSERT_TRUE(client->createHmd(0, ticket));
        ASSERT_GE(ticket.serviceHmdId, 0);
        EXPECT_EQ(ticket.stateMemoryName,
                  ("LentisVR_Tracking_" + std::to_string(service->pid) + "_" + std::to_string(ticket.serviceHmdId)).c_str());
        EXPECT_TRUE(shmExists(ticket.stateMemoryName.c_str()));

        HmdHardwareInfo info;
        ASSERT_TRUE(client->fetchHmdInfo(ticket.serviceHmdId, info));
        EXPECT_EQ(fieldsOf(info), fieldsOf(expectedInfo(m.kind, {1920, 40})));

        const int32_t id = ticket.serviceHmdId;
        client->attachHmdWindow(id, 0x00000000004A0001ull);
        EXPECT_EQ(client->setHmdEnabledCaps(id, 0x280), 0x280 & HmdCap_ServiceForwarded);
        EXPECT_EQ(client->setHmdEnabledCaps(id, 0x7FFFFFFF), int32_t(HmdCap_ServiceForwarded));
        const int32_t tracked = LVR::Service::makeHeadsetModel(m.kind, {0, 0}).trackingCaps;
        EXPECT_TRUE(client->configureHmdTracking(id, 0x70, tracked));
        EXPECT_FALSE(client->configureHmdTracking(id, 0x70, tracked | 0x4000)) << "more than the model tracks";

        // Values written one way are read back in order on the same connection.
        client->writeNumberValue(id, "CenterPupilDepth", 0.031);
        EXPECT_EQ(client->readNumberValue(id, "CenterPupilDepth", 2.5), 0.031);
        const double neck[3] = {0.0, 0.075, -0.0805};
        client->writeNumberValues(id, "NeckModelVector3f", neck, 3);
        EXPECT_EQ(client->readNumberValue(id, "NeckModelVector3f", 2.5), 0.0) << "the first of the three";
        client->writeIntValue(id, "server:client-test", -3);
        EXPECT_EQ(client->readIntValue(id, "server:client-test", 7), -3);
        EXPECT_EQ(client->readIntValue(id, "NotKnownHere", 7), 7);
        EXPECT_EQ(client->readNumberValue(id, "NotKnownHere", 2.5), 2.5);

        uint8_t colour[3] = {1, 2, 3};
        EXPECT_EQ(client->processLatencyInputs(colour), m.latencyTester);
        if (m.latencyTester) {
            EXPECT_EQ(colour[0], colour[1]);
            EXPECT_EQ(colour[1], colour[2]);
            EXPECT_TRUE(colour[0] == 0 || colour[0] == 255) << int(colour[0]);
        }

        // Only HMD 0 exists; the refusal carries no id.
        ServiceHmdTicket refused;
        client->createHmd(1, refused);
        EXPECT_EQ(refused.serviceHmdId, -1);

        client->releaseHmd(id);
        EXPECT_FALSE(client->fetchHmdInfo(id, info)) << "a released HMD is unknown";
        EXPECT_TRUE(eventually([&] { return !shmExists(ticket.stateMemoryName.c_str()); }));
        EXPECT_TRUE(client->isServiceConnected(false));

        service->signal(SIGTERM);
        EXPECT_EQ(service->waitExit(), 0);
        ASSERT_TRUE(eventually([&] { return !client->isServiceConnected(false); }));
    }
}

TEST_F(ServiceClientProcessTest, KilledDuringACallFallsBackAndARestartedServiceIsReached)
{
    auto service = startService({});
    ServiceHmdTicket ticket;
    ASSERT_TRUE(client->createHmd(0, ticket));

    // Stopped, the service cannot answer; killed, its connection goes.
    ASSERT_TRUE(service->stop());
    auto call = std::async(std::launch::async, [&] { return client->readIntValue(ticket.serviceHmdId, "server:x", 7); });
    EXPECT_EQ(call.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout) << "the call is in flight";
    service->signal(SIGKILL);
    ASSERT_EQ(call.wait_for(ReturnsWithin), std::future_status::ready);
    EXPECT_EQ(call.get(), 7);
    EXPECT_FALSE(client->isServiceConnected(false));
    HmdHardwareInfo info;
    EXPECT_FALSE(client->fetchHmdInfo(ticket.serviceHmdId, info)) << "no connection, and none is made";
    service->waitExit();
    service.reset();

    // The next call that connects first reaches the new process.
    auto restarted = startService({"--model", "hx1"});
    ServiceHmdTicket again;
    ASSERT_TRUE(client->createHmd(0, again));
    EXPECT_EQ(std::string(again.stateMemoryName.view()).rfind("LentisVR_Tracking_" + std::to_string(restarted->pid) + "_", 0), 0u);
    ASSERT_TRUE(client->fetchHmdInfo(again.serviceHmdId, info));
    EXPECT_EQ(info.productName, expectedInfo(HeadsetKind::HX1, {0, 0}).productName);
}

TEST_F(ServiceClientProcessTest, StoppedServiceHoldsNeitherConnectNorCall)
{
    auto service = startService({});

    // Its port still takes connections, but nobody answers the hello.
    ASSERT_TRUE(service->stop());
    auto connect = std::async(std::launch::async, [&] { return client->connectToService(); });
    ASSERT_EQ(connect.wait_for(ReturnsWithin), std::future_status::ready);
    EXPECT_FALSE(connect.get());
    service->signal(SIGCONT);

    ServiceHmdTicket first;
    ASSERT_TRUE(client->createHmd(0, first));

    // Connected, and the call never answered: the call falls back and gives
    // its connection up, which releases the HMD made on it.
    ASSERT_TRUE(service->stop());
    auto call = std::async(std::launch::async, [&] { return client->setHmdEnabledCaps(first.serviceHmdId, 0x280); });
    ASSERT_EQ(call.wait_for(ReturnsWithin), std::future_status::ready);
    EXPECT_EQ(call.get(), 0);
    EXPECT_FALSE(client->isServiceConnected(false));
    service->signal(SIGCONT);
    EXPECT_TRUE(eventually([&] { return !shmExists(first.stateMemoryName.c_str()); }));

    // The late answer is lost with its connection; a new call gets its own.
    ServiceHmdTicket second;
    ASSERT_TRUE(client->createHmd(0, second));
    EXPECT_NE(second.serviceHmdId, first.serviceHmdId);
    EXPECT_EQ(client->setHmdEnabledCaps(second.serviceHmdId, 0x280), 0x280 & HmdCap_ServiceForwarded);
}

} // namespace
} // namespace LVR::Test
