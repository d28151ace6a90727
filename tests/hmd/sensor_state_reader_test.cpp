#include "hmd/sensor_state_reader.h"
#include "hmd/tracking_writer.h"

#include "support/capturing_log.h"
#include "support/runtime_fixture.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace LVR {
namespace {

const double S = std::sqrt(0.5);

using LVR::Test::CapturingLog;

// What the HMD state hands the reader: identity orientations, zeros.
TrackingSnapshot prefilledSnapshot()
{
    TrackingSnapshot s = {};
    s.head.pose.orientation.w = 1.0f;
    s.trackerPose.orientation.w = 1.0f;
    s.levelTrackerPose.orientation.w = 1.0f;
    return s;
}

void expectQuat(const Quat4f& q, double x, double y, double z, double w, double tolerance = 1e-6)
{
    EXPECT_NEAR(q.x, x, tolerance);
    EXPECT_NEAR(q.y, y, tolerance);
    EXPECT_NEAR(q.z, z, tolerance);
    EXPECT_NEAR(q.w, w, tolerance);
}

void expectQuat(const Quatd& q, double x, double y, double z, double w, double tolerance = 1e-12)
{
    EXPECT_NEAR(q.x, x, tolerance);
    EXPECT_NEAR(q.y, y, tolerance);
    EXPECT_NEAR(q.z, z, tolerance);
    EXPECT_NEAR(q.w, w, tolerance);
}

class SensorStateReaderTest : public LVR::Test::RuntimeTest {
protected:
    void SetUp() override
    {
        LVR::Test::RuntimeTest::SetUp();
        installLog(&log);
        std::memset(block, 0, sizeof block);
        reader.setRecord(block);
    }

    void setCounters(int32_t begin, int32_t end)
    {
        std::memcpy(block + TrackingUpdateBeginOffset, &begin, 4);
        std::memcpy(block + TrackingUpdateEndOffset, &end, 4);
    }

    void fillSlot(int slot, const SharedTrackingRecord& r)
    {
        std::memcpy(block + TrackingSlotOffset + slot * TrackingSlotSize, &r, sizeof r);
    }

    static SharedTrackingRecord tracked(double sampleTime)
    {
        SharedTrackingRecord r;
        r.head.sampleTime = sampleTime;
        r.statusFlags = TrackingStatus_HmdConnected | TrackingStatus_PositionConnected | TrackingStatus_AnyTracked;
        return r;
    }

    alignas(64) unsigned char block[TrackingMappingSize];
    SensorStateReader reader;
    CapturingLog log;
};

TEST_F(SensorStateReaderTest, ChoosesTheSlotTheCountersPointAt)
{
    fillSlot(0, tracked(10.0));
    fillSlot(1, tracked(11.0));
    struct Case {
        int32_t begin, end;
        double expectedSampleTime;
    } cases[] = {
        {6, 6, 10.0}, // at rest, slot 0 is the latest
        {7, 7, 11.0}, // at rest, slot 1 is the latest
        {7, 6, 10.0}, // slot 1 being rewritten: slot 0, twice
        {-1, -1, 11.0}, // counters that wrapped past int32's maximum
        {0, -1, 11.0},
    };
    for (const Case& c : cases) {
        setCounters(c.begin, c.end);
        EXPECT_EQ(readTrackingRecord(block).head.sampleTime, c.expectedSampleTime)
            << "updateBegin " << c.begin << ", updateEnd " << c.end;
    }
}

TEST_F(SensorStateReaderTest, WriterThatStoppedMidUpdateLeavesTheLastCompleteState)
{
    TrackingWriter writer(block);
    writer.publish(tracked(1.0));
    writer.publish(tracked(2.0));
    SharedTrackingRecord* slot = writer.beginUpdate();
    std::memset(static_cast<void*>(slot), 0xA5, sizeof *slot / 2); // and never ends the update
    EXPECT_EQ(readTrackingRecord(block).head.sampleTime, 2.0);

    TrackingSnapshot s = prefilledSnapshot();
    EXPECT_TRUE(reader.readAt(2.0, s));
    EXPECT_EQ(s.head.sampleTime, 2.0);
}

TEST_F(SensorStateReaderTest, WriterAlternatesSlotsAndCountsBothCounters)
{
    TrackingWriter writer(block);
    for (int n = 1; n <= 3; ++n) {
        writer.publish(tracked(double(n)));
        int32_t begin, end;
        std::memcpy(&begin, block + TrackingUpdateBeginOffset, 4);
        std::memcpy(&end, block + TrackingUpdateEndOffset, 4);
        EXPECT_EQ(begin, n);
        EXPECT_EQ(end, n);
        double slotTime;
        std::memcpy(&slotTime, block + TrackingSlotOffset + (n & 1) * TrackingSlotSize + 152, 8);
        EXPECT_EQ(slotTime, double(n)) << "update " << n << " lands in slot " << (n & 1);
    }
}

// Every field, written at its documented byte offset in slot 1, reaches the
// snapshot; the head offset is composed on the right of the head pose.
TEST_F(SensorStateReaderTest, ReadsEveryFieldAtItsOffsetAndComposesTheHeadOffset)
{
    unsigned char* slot = block + TrackingSlotOffset + TrackingSlotSize;
    auto put = [&](size_t offset, std::initializer_list<double> values) {
        for (double v : values) {
            std::memcpy(slot + offset, &v, 8);
            offset += 8;
        }
    };
    put(0, {0.0, S, 0.0, S});    // head: 90 degrees about y
    put(32, {1.0, 2.0, 3.0});    // head position
    put(56, {0.0, 0.0, 0.0});    // angular velocity (none: no rotation)
    put(80, {0.4, 0.5, 0.6});    // linear velocity
    put(104, {7.0, 8.0, 9.0});   // angular acceleration
    put(128, {10.0, 11.0, 12.0}); // linear acceleration
    put(152, {100.0});           // sample time
    for (int i = 0; i < 10; ++i) {
        const float raw = 11.0f + float(i);
        std::memcpy(slot + 160 + 4 * i, &raw, 4);
    }
    put(200, {99.5});                  // raw sample time
    put(208, {0.0, 0.0, S, S});        // camera orientation
    put(240, {4.0, 5.0, 6.0});         // camera position
    const uint32_t flags = 0x80 | 0x20 | 0x01 | 0x02 | 0x100;
    std::memcpy(slot + 264, &flags, 4);
    put(272, {S, 0.0, 0.0, S});        // head offset: 90 degrees about x
    put(304, {0.0, 0.0, 1.0});         // head offset position
    setCounters(1, 1);

    TrackingSnapshot s = prefilledSnapshot();
    ASSERT_TRUE(reader.readAt(100.0, s)); // no interval: nothing predicted
    expectQuat(s.head.pose.orientation, 0.5, 0.5, -0.5, 0.5);
    // (1, 2, 3) + (0, 0, 1) turned 90 degrees about y = (2, 2, 3)
    EXPECT_NEAR(s.head.pose.position.x, 2.0f, 1e-6);
    EXPECT_NEAR(s.head.pose.position.y, 2.0f, 1e-6);
    EXPECT_NEAR(s.head.pose.position.z, 3.0f, 1e-6);
    EXPECT_FLOAT_EQ(s.head.linearVelocity.z, 0.6f);
    EXPECT_FLOAT_EQ(s.head.angularAcceleration.x, 7.0f);
    EXPECT_FLOAT_EQ(s.head.linearAcceleration.z, 12.0f);
    EXPECT_EQ(s.head.sampleTime, 100.0);
    expectQuat(s.trackerPose.orientation, 0.0, 0.0, S, S);
    EXPECT_FLOAT_EQ(s.trackerPose.position.y, 5.0f);
    expectQuat(s.levelTrackerPose.orientation, 0.0, 0.0, 0.0, 1.0, 0.0);
    EXPECT_FLOAT_EQ(s.levelTrackerPose.position.z, 6.0f);
    EXPECT_FLOAT_EQ(s.rawSensors.accelerometer.x, 11.0f);
    EXPECT_FLOAT_EQ(s.rawSensors.gyroscope.y, 15.0f);
    EXPECT_FLOAT_EQ(s.rawSensors.magnetometer.z, 19.0f);
    EXPECT_FLOAT_EQ(s.rawSensors.temperature, 20.0f);
    EXPECT_FLOAT_EQ(s.rawSensors.sampleTime, 99.5f);
    EXPECT_EQ(s.trackingStatus, flags);
}

// The head offset rides on the predicted head, not on the sampled one: its
// position is turned by the orientation after the predicted rotation.
TEST_F(SensorStateReaderTest, HeadOffsetIsComposedWithThePredictedPose)
{
    SharedTrackingRecord r = tracked(40.0);
    r.head.angularVelocity = {0.0, 2.0, 0.0}; // 0.1 rad about y in 0.05 s
    r.head.linearVelocity = {1.0, 0.0, 0.0};
    r.headOffset.orientation = {S, 0.0, 0.0, S}; // 90 degrees about x
    r.headOffset.position = {0.0, 0.0, 1.0};
    fillSlot(0, r);

    TrackingSnapshot s = prefilledSnapshot();
    ASSERT_TRUE(reader.readAt(40.05, s));
    const double sh = std::sin(0.05), ch = std::cos(0.05);
    // (0, sh, 0, ch) x (S, 0, 0, S)
    expectQuat(s.head.pose.orientation, ch * S, sh * S, -sh * S, ch * S);
    // Moved 0.05 along x, plus (0, 0, 1) turned 0.1 rad about y.
    EXPECT_NEAR(s.head.pose.position.x, 0.05 + std::sin(0.1), 1e-6);
    EXPECT_NEAR(s.head.pose.position.y, 0.0, 1e-6);
    EXPECT_NEAR(s.head.pose.position.z, std::cos(0.1), 1e-6);
    // The derivatives stay as read.
    EXPECT_EQ(s.head.angularVelocity.y, 2.0f);
    EXPECT_EQ(s.head.linearVelocity.x, 1.0f);
    EXPECT_EQ(s.head.sampleTime, 40.0);
}

TEST_F(SensorStateReaderTest, MasksTrackedBitsByConnection)
{
    struct Case {
        uint32_t flags;
        uint32_t status;
        bool tracked;
    } cases[] = {
        {0x01 | 0x02 | 0x20, 0x20, false},               // HMD not connected
        {0x01 | 0x02 | 0x04 | 0x80, 0x81, true},         // position sensor not connected
        {0x02 | 0x04 | 0x80, 0x80, false},               // only position bits, and no sensor
        {0x04 | 0x20 | 0x80, 0xA4, true},                // the camera pose bit alone counts
        {0x07 | 0x20 | 0x80 | 0x1000 | 0x40, 0x10E7, true}, // other bits pass through
        {0x1000, 0x1000, false},
    };
    for (const Case& c : cases) {
        SharedTrackingRecord r = tracked(5.0);
        r.statusFlags = c.flags;
        r.head.pose.position = {1.0, 1.0, 1.0};
        r.head.linearVelocity = {1.0, 0.0, 0.0};
        r.head.angularVelocity = {0.0, 1.0, 0.0};
        fillSlot(0, r);
        TrackingSnapshot s = prefilledSnapshot();
        EXPECT_EQ(reader.readAt(5.05, s), c.tracked) << std::hex << c.flags;
        EXPECT_EQ(s.trackingStatus, c.status) << std::hex << c.flags;
        if (c.tracked) {
            // Predicted 0.05 s: moved and turned.
            EXPECT_NEAR(s.head.pose.position.x, 1.05f, 1e-6) << std::hex << c.flags;
            EXPECT_GT(s.head.pose.orientation.y, 0.02f) << std::hex << c.flags;
        } else {
            EXPECT_EQ(s.head.sampleTime, 5.05) << "keeps the time asked for";
            expectQuat(s.head.pose.orientation, 0.0, 0.0, 0.0, 1.0, 0.0);
            EXPECT_EQ(s.head.pose.position.x, 0.0f);
        }
    }
}

TEST_F(SensorStateReaderTest, NoRecordGivesNoTrackingAndTouchesNothingElse)
{
    SensorStateReader unmapped;
    TrackingSnapshot s = prefilledSnapshot();
    s.trackingStatus = 0xFF;
    s.head.sampleTime = 3.0;
    s.head.pose.position.x = 7.0f;
    EXPECT_FALSE(unmapped.readAt(4.0, s));
    EXPECT_EQ(s.trackingStatus, 0u);
    EXPECT_EQ(s.head.sampleTime, 3.0);
    EXPECT_EQ(s.head.pose.position.x, 7.0f);
}

TEST_F(SensorStateReaderTest, IntervalOverOneTenthIsClampedAndWarnedOncePerSample)
{
    SharedTrackingRecord r = tracked(20.0);
    r.head.linearVelocity = {1.0, 0.0, 0.0}; // allows up to 0.2 s
    fillSlot(0, r);

    TrackingSnapshot s = prefilledSnapshot();
    ASSERT_TRUE(reader.readAt(20.25, s));
    EXPECT_NEAR(s.head.pose.position.x, 0.1f, 1e-6) << "predicted 0.1 s, not 0.25 s";
    ASSERT_EQ(log.lineList().size(), 1u);
    EXPECT_EQ(log.lineList()[0], "[SensorStateReader] Prediction interval too high: 0.250000 s, clamping at 0.100000 s\n");
    EXPECT_EQ(reader.lastWarnedSampleTime(), 20.0);

    s = prefilledSnapshot();
    ASSERT_TRUE(reader.readAt(20.5, s));
    EXPECT_NEAR(s.head.pose.position.x, 0.1f, 1e-6);
    EXPECT_EQ(log.lineList().size(), 1u) << "same sample: no second warning";

    fillSlot(0, tracked(21.0));
    s = prefilledSnapshot();
    ASSERT_TRUE(reader.readAt(21.3, s));
    EXPECT_EQ(log.lineList().size(), 2u) << "a new sample warns again";

    // Asking for an earlier time gets the sample itself, without a warning.
    r.head.sampleTime = 30.0;
    r.head.pose.position = {5.0, 0.0, 0.0};
    fillSlot(0, r);
    s = prefilledSnapshot();
    ASSERT_TRUE(reader.readAt(29.0, s));
    EXPECT_EQ(s.head.pose.position.x, 5.0f);
    EXPECT_EQ(s.head.sampleTime, 30.0);
    EXPECT_EQ(log.lineList().size(), 2u);
}

TEST(PredictPose, CapsTheIntervalBySpeedAndIgnoresTinyRotation)
{
    struct Case {
        const char* what;
        Vec3d angularVelocity, linearVelocity;
        double dt;
        double angle;     // expected rotation about y
        double positionX; // expected position
    } cases[] = {
        {"2 rad/s: cap 0.4 s, full 0.05 s", {0, 2, 0}, {0, 0, 0}, 0.05, 0.1, 0.0},
        {"0.05 rad/s: cap 0.01 s", {0, 0.05, 0}, {0, 0, 0}, 0.05, 0.0005, 0.0},
        {"0.0005 rad/s: no rotation, still moves", {0, 0.0005, 0}, {1, 0, 0}, 0.05, 0.0, 0.05},
        {"at rest: nothing", {0, 0, 0}, {0, 0, 0}, 0.1, 0.0, 0.0},
        {"0.1 m/s: cap 0.02 s", {0, 0, 0}, {0.1, 0, 0}, 0.1, 0.0, 0.002},
    };
    for (const Case& c : cases) {
        HeadState state;
        state.angularVelocity = c.angularVelocity;
        state.linearVelocity = c.linearVelocity;
        const Posed p = predictPose(state, c.dt);
        if (c.angle == 0.0) {
            expectQuat(p.orientation, 0.0, 0.0, 0.0, 1.0, 0.0);
        } else {
            expectQuat(p.orientation, 0.0, std::sin(c.angle / 2), 0.0, std::cos(c.angle / 2));
        }
        EXPECT_NEAR(p.position.x, c.positionX, 1e-12) << c.what;
    }
}

TEST(PredictPose, TurnsInTheHeadsOwnFrame)
{
    // Pitched 90 degrees about x, turning at 2 rad/s about its own y axis for
    // 0.05 s: orientation x delta, not delta x orientation.
    HeadState state;
    state.pose.orientation = {S, 0.0, 0.0, S};
    state.angularVelocity = {0.0, 2.0, 0.0};
    const Posed p = predictPose(state, 0.05);
    const double sb = std::sin(0.05), cb = std::cos(0.05);
    expectQuat(p.orientation, S * cb, S * sb, S * sb, S * cb);
}

} // namespace
} // namespace LVR
