// visor-info --watch against a real tracking-service: the streamed yaw,
// pitch, roll and position follow the poses set through the service's
// control channel, line by line through a pipe, and a stop signal ends the
// stream with exit code 0.
#include "service/visor_service_fixture.h"
#include "tools/visor_info_run.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>

namespace LVR::Test {
namespace {

struct Pose {
    double yaw, pitch, roll, x, y, z;
};

// One sample line of either form: the pose and the tracking status.
bool parseSample(const std::string& line, bool json, Pose& pose, unsigned& status)
{
    if (json) {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (j.is_discarded() || !j.is_object())
            return false;
        pose = {j.at("yaw"), j.at("pitch"), j.at("roll"), j.at("position").at("x"), j.at("position").at("y"),
                j.at("position").at("z")};
        status = j.at("status").at("value");
        return true;
    }
    double time = 0.0;
    return std::sscanf(line.c_str(), "%lf %lf %lf %lf %lf %lf %lf %x", &time, &pose.yaw, &pose.pitch, &pose.roll,
                       &pose.x, &pose.y, &pose.z, &status) == 8;
}

bool near(const Pose& a, const Pose& b)
{
    return std::fabs(a.yaw - b.yaw) < 0.02 && std::fabs(a.pitch - b.pitch) < 0.02 && std::fabs(a.roll - b.roll) < 0.02 &&
           std::fabs(a.x - b.x) < 0.002 && std::fabs(a.y - b.y) < 0.002 && std::fabs(a.z - b.z) < 0.002;
}

class VisorInfoWatchTest : public VisorServiceFixture {
protected:
    // Reads samples until one shows the pose; false (with the last line seen)
    // when none does within 10 s. Every line read must be a sample.
    bool seesPose(PipedProcess& watch, bool json, const Pose& wanted, std::string& last)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < until) {
            last = watch.readLine(2000);
            Pose seen{};
            unsigned status = 0;
            if (last.empty() || !parseSample(last, json, seen, status)) {
                ADD_FAILURE() << "not a sample: '" << last << "'";
                return false;
            }
            EXPECT_EQ(status, trackingStatus) << last;
            if (near(seen, wanted))
                return true;
        }
        return false;
    }

    // Streams while the service holds each pose in turn, then ends the
    // stream with the signal. At a few samples a second an unflushed line
    // would wait in the program's buffer for longer than a read waits.
    void watchPoses(const std::vector<std::string>& args, bool json, int stopSignal)
    {
        startService({"--model", "hx2"});
        // The status the service's headset reports, as this test reads it.
        HmdDescriptor* hmd = startAndOpen();
        ASSERT_NE(hmd, nullptr);
        trackingStatus = visorTrackingSnapshot(hmd, visorTimeSeconds()).trackingStatus;
        ASSERT_NE(trackingStatus & 0x80u, 0u) << "the HMD is connected";

        PipedProcess watch(VISOR_INFO_PATH, args);
        if (!json) {
            EXPECT_EQ(watch.readLine().rfind("# time s", 0), 0u) << "a header line first";
        }
        const Pose poses[] = {{30, 0, 0, 0, 0, 0}, {-60, 0, 0, 0, 0, 0}, {30, 10, -5, 0.1, 0.2, 0.3}};
        for (const Pose& p : poses) {
            char command[128];
            std::snprintf(command, sizeof command, "pose %g %g %g %g %g %g", p.yaw, p.pitch, p.roll, p.x, p.y, p.z);
            SCOPED_TRACE(command);
            ASSERT_EQ(service->command(command), "ok motion pose");
            std::string last;
            EXPECT_TRUE(seesPose(watch, json, p, last)) << "last sample: " << last;
        }
        watch.signal(stopSignal);
        EXPECT_EQ(watch.waitExit(), 0);
        const std::string errors = watch.readAllErrors(1000);
        EXPECT_EQ(errors, "");
    }

    unsigned trackingStatus = 0;
};

TEST_F(VisorInfoWatchTest, TextColumnsFollowThePosesAndSigintEndsWithZero)
{
    watchPoses({"--watch", "4"}, false, SIGINT);
}

TEST_F(VisorInfoWatchTest, JsonLinesFollowThePosesAndSigtermEndsWithZero)
{
    watchPoses({"--json", "--watch=5"}, true, SIGTERM);
}

} // namespace
} // namespace LVR::Test
