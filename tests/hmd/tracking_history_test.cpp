// The head-state history of a tracking block: what a reader answers for a
// moment in the past, through the writer that fills it and the reader that
// the public snapshot uses.
#include "hmd/sensor_state_reader.h"
#include "hmd/tracking_history.h"
#include "hmd/tracking_writer.h"

#include "support/runtime_fixture.h"

#include <cmath>
#include <cstring>
#include <memory>

namespace LVR {
namespace {

constexpr double Pi = 3.14159265358979323846;

Quatd aboutY(double degrees)
{
    const double half = degrees * Pi / 360.0;
    return {0.0, std::sin(half), 0.0, std::cos(half)};
}

// The yaw of an orientation about y, degrees (either sign of the quaternion).
double yawOf(double y, double w)
{
    const double sign = w < 0.0 ? -1.0 : 1.0;
    return 2.0 * std::atan2(sign * y, sign * w) * 180.0 / Pi;
}

// A block that has the history, written as the service writes it: 2200
// states a millisecond apart from t = 100 (the first 153 no longer kept),
// the head turning 0.01 degree and moving 1 mm along x per state; then the
// writer stalls for 40 ms and the next state is 90 degrees further on, its
// quaternion of the other sign, 1 m further along x.
class TrackingHistoryTest : public LVR::Test::RuntimeTest {
protected:
    static constexpr int Steady = 2200;
    static constexpr double Start = 100.0;

    void SetUp() override
    {
        LVR::Test::RuntimeTest::SetUp();
        block.reset(new unsigned char[TrackingMappingWithHistorySize]());
        TrackingWriter writer(block.get(), TrackingMappingWithHistorySize);
        for (int k = 0; k < Steady; ++k)
            writer.publish(state(Start + k * 0.001, k * 0.01, k * 0.001));
        SharedTrackingRecord last = state(gapEnd(), lastYaw() + 90.0, lastX() + 1.0);
        const Quatd q = last.head.pose.orientation;
        last.head.pose.orientation = {-q.x, -q.y, -q.z, -q.w};
        writer.publish(last);
        reader.setRecord(block.get(), TrackingMappingWithHistorySize);
    }

    static SharedTrackingRecord state(double time, double yaw, double x)
    {
        SharedTrackingRecord r;
        r.head.sampleTime = time;
        r.head.pose.orientation = aboutY(yaw);
        r.head.pose.position = {x, 1.5, 0.0};
        r.head.angularVelocity = {0.0, yaw, 0.0}; // stand-ins that show how they are interpolated
        r.head.linearVelocity = {x, 0.0, 0.0};
        r.statusFlags = TrackingStatus_HmdConnected | TrackingStatus_PositionConnected | TrackingStatus_AnyTracked;
        return r;
    }
    static double lastTime() { return Start + (Steady - 1) * 0.001; }
    static double lastYaw() { return (Steady - 1) * 0.01; }
    static double lastX() { return (Steady - 1) * 0.001; }
    static double gapEnd() { return lastTime() + 0.040; }

    std::unique_ptr<unsigned char[]> block;
    SensorStateReader reader;
};

// Before the oldest state kept, that state, not tracked: the history says
// nothing of the head then.
TEST_F(TrackingHistoryTest, PastTimesAreInterpolatedBetweenTheStatesAroundThem)
{
    const double oldestKept = Start + (Steady - TrackingHistoryCapacity + 1) * 0.001; // state 153
    constexpr HistoryRead Kept = HistoryRead::Kept, Older = HistoryRead::OlderThanKept;
    struct Case {
        const char* what;
        double time;
        HistoryRead read; // expected
        double yaw, x, velocity;
        double sampleTime;
    } cases[] = {
        {"between two states, 0.4 of the way", Start + 0.5004, Kept, 5.004, 0.5004, 0.5004, Start + 0.5004},
        {"at a state's own time", Start + 1.0, Kept, 10.0, 1.0, 1.0, Start + 1.0},
        // Along the arc: a quarter of 90 degrees is 22.5 (a straight blend of
        // the quaternions would give 21.6), the shorter way although the
        // stored quaternions have opposite signs.
        {"a quarter into the writer's 40 ms stall", lastTime() + 0.010, Kept, lastYaw() + 22.5, lastX() + 0.25,
         lastX() + 0.25, lastTime() + 0.010},
        {"the oldest state kept", oldestKept, Kept, 1.53, 0.153, 0.153, oldestKept},
        {"between an overwritten state and the oldest kept", oldestKept - 0.0005, Older, 1.53, 0.153, 0.153,
         oldestKept},
        {"long before anything kept", 50.0, Older, 1.53, 0.153, 0.153, oldestKept},
    };
    for (const Case& c : cases) {
        HeadState h;
        ASSERT_EQ(readTrackingHistory(block.get(), c.time, h), c.read) << c.what;
        EXPECT_NEAR(yawOf(h.pose.orientation.y, h.pose.orientation.w), c.yaw, 1e-9) << c.what;
        EXPECT_NEAR(h.pose.orientation.x * h.pose.orientation.x + h.pose.orientation.y * h.pose.orientation.y +
                        h.pose.orientation.z * h.pose.orientation.z + h.pose.orientation.w * h.pose.orientation.w,
                    1.0, 1e-12)
            << c.what;
        EXPECT_NEAR(h.pose.position.x, c.x, 1e-9) << c.what;
        EXPECT_EQ(h.pose.position.y, 1.5) << c.what;
        EXPECT_NEAR(h.linearVelocity.x, c.velocity, 1e-9) << c.what;
        EXPECT_DOUBLE_EQ(h.sampleTime, c.sampleTime) << c.what;

        // The public snapshot answers the same, in single precision.
        TrackingSnapshot s{};
        s.head.pose.orientation.w = 1.0f;
        EXPECT_EQ(reader.readAt(c.time, s), c.read == Kept) << c.what;
        const uint32_t connected = TrackingStatus_HmdConnected | TrackingStatus_PositionConnected;
        EXPECT_EQ(s.trackingStatus, c.read == Kept ? connected | TrackingStatus_AnyTracked
                                                   : connected | TrackingStatus_CameraPoseTracked)
            << c.what;
        EXPECT_NEAR(yawOf(s.head.pose.orientation.y, s.head.pose.orientation.w), c.yaw, 1e-4) << c.what;
        EXPECT_NEAR(s.head.pose.position.x, c.x, 1e-5) << c.what;
        EXPECT_NEAR(s.head.sampleTime, c.sampleTime, 1e-12) << c.what;
    }
}

TEST_F(TrackingHistoryTest, LaterTimesArePredictedFromTheLatestState)
{
    TrackingSnapshot s{};
    s.head.pose.orientation.w = 1.0f;
    ASSERT_TRUE(reader.readAt(gapEnd() + 0.010, s));
    // 10 ms at the latest state's stand-in velocities, predicted forward.
    EXPECT_NEAR(s.head.pose.position.x, lastX() + 1.0 + (lastX() + 1.0) * 0.010, 1e-5);
    EXPECT_EQ(s.head.sampleTime, gapEnd());

    HeadState h;
    ASSERT_EQ(readTrackingHistory(block.get(), gapEnd() + 0.010, h), HistoryRead::Kept);
    EXPECT_EQ(h.sampleTime, gapEnd()) << "the history's own answer: its newest state";
}

// A block as an older service made it (no history), or one with the history
// but nothing in it yet: a past time gets the latest state, as before.
TEST(TrackingHistory, BlocksWithoutAHistoryAnswerTheLatestState)
{
    std::unique_ptr<unsigned char[]> block(new unsigned char[TrackingMappingWithHistorySize]());
    HeadState untouched;
    untouched.sampleTime = -1.0;
    EXPECT_EQ(readTrackingHistory(block.get(), 5.0, untouched), HistoryRead::None) << "nothing appended yet";
    EXPECT_EQ(untouched.sampleTime, -1.0);

    TrackingWriter older(block.get()); // a writer that knows no history
    for (double t : {1.0, 2.0, 3.0}) {
        SharedTrackingRecord r;
        r.head.sampleTime = t;
        r.head.pose.position.x = t;
        r.statusFlags = TrackingStatus_HmdConnected | TrackingStatus_OrientationTracked;
        older.publish(r);
    }
    EXPECT_EQ(readTrackingHistory(block.get(), 2.0, untouched), HistoryRead::None);

    for (size_t mapped : {TrackingMappingSize, TrackingMappingWithHistorySize}) {
        SensorStateReader reader;
        reader.setRecord(block.get(), mapped);
        TrackingSnapshot s{};
        s.head.pose.orientation.w = 1.0f;
        ASSERT_TRUE(reader.readAt(1.5, s)) << mapped;
        EXPECT_EQ(s.head.pose.position.x, 3.0f) << mapped;
        EXPECT_EQ(s.head.sampleTime, 3.0) << mapped;
    }

    // A layout this reader does not know (another capacity) is ignored.
    TrackingWriter(block.get(), TrackingMappingWithHistorySize).publish(SharedTrackingRecord{});
    ASSERT_EQ(readTrackingHistory(block.get(), 0.0, untouched), HistoryRead::Kept);
    const uint32_t otherCapacity = TrackingHistoryCapacity * 2;
    std::memcpy(block.get() + TrackingHistoryHeaderOffset, &otherCapacity, 4);
    EXPECT_EQ(readTrackingHistory(block.get(), 0.0, untouched), HistoryRead::None);
}

} // namespace
} // namespace LVR
