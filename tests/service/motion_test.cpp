// The simulated head: each motion's pose and the derivatives that go with it,
// the tap sample, and motion files read, replayed and written.
#include "hmd/sensor_state_reader.h"
#include "service/head_motion.h"
#include "service/motion_csv.h"
#include "service/publisher.h"

#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

#include <cmath>
#include <fstream>
#include <string>

namespace LVR::Service {
namespace {

// Checks that a head motion gives the right pose for a given time, with velocities and
// accelerations that match it. A test applies a motion with its start time, then samples it at
// times of its own choosing, so nothing waits on a clock. The results are compared with the
// runtime's prediction, with differences between neighbouring samples, or with poses worked out by
// hand. Replay tests write small CSV files first, and the last test sends poses through the writer
// and back through the reader.
class MotionTest : public Test::RuntimeTest {};

// The angle of the turn from a to b is twice the angle between the quaternions. The absolute value
// is needed because q and -q are the same orientation, and the cap at 1 keeps a rounded-up dot
// product from making acos return NaN.
double angleBetween(const Quatd& a, const Quatd& b)
{
    const double dot = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
    return 2.0 * std::acos(std::min(1.0, dot));
}

double length(const Vec3d& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

// The stream is a temporary, so the file is flushed and closed when the statement ends, before a
// reader opens it.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

TEST_F(MotionTest, SwayVelocitiesPredictTheNextPose)
{
    HeadMotion motion;
    String error;
    ASSERT_TRUE(motion.apply({MotionKind::Sway, {}, {}}, 100.0, error));
    // At many instants, the published velocity carried forward by the
    // runtime's own prediction lands on the motion's later pose; a velocity
    // in the wrong frame or of the wrong size does not.
    double largest = 0.0;
    for (double t = 100.0; t < 108.0; t += 0.37) {
        const HeadState now = motion.sample(t);
        const double dt = 0.01;
        const Posed predicted = predictPose(now, dt);
        const double miss = angleBetween(predicted.orientation, motion.sample(t + dt).pose.orientation);
        // What is left is the acceleration's share: at most ½·|α|·dt² with
        // |α| below 1 rad/s²; a wrong velocity misses by up to 5e-3.
        EXPECT_LT(miss, 0.5 * 1.0 * dt * dt) << "at " << t;
        largest = std::max(largest, length(now.angularVelocity));
        EXPECT_EQ(length(now.linearVelocity), 0.0);
    }
    // Without this, a head that never moves would pass every prediction check above.
    EXPECT_GT(largest, 0.3); // it does move
}

TEST_F(MotionTest, SwayAngularAccelerationIsTheVelocitysRateOfChange)
{
    HeadMotion motion;
    String error;
    ASSERT_TRUE(motion.apply({MotionKind::Sway, {}, {}}, 0.0, error));
    for (double t = 0.1; t < 6.0; t += 0.7) {
        const double h = 1e-4;
        // Samples on both sides of t give a central difference, whose error shrinks with the
        // square of h. Starting at t = 0.1 keeps t - h after the motion's start.
        const Vec3d a = motion.sample(t - h).angularVelocity, b = motion.sample(t + h).angularVelocity;
        const Vec3d expected = motion.sample(t).angularAcceleration;
        EXPECT_NEAR(expected.x, (b.x - a.x) / (2 * h), 1e-4);
        EXPECT_NEAR(expected.y, (b.y - a.y) / (2 * h), 1e-4);
        EXPECT_NEAR(expected.z, (b.z - a.z) / (2 * h), 1e-4);
    }
}

TEST_F(MotionTest, PoseFromDegreesTurnsYawPitchRollInThatOrder)
{
    const double h = std::sqrt(0.5);
    // A quaternion holds the sine and cosine of half the angle, so 90 degrees gives h in both
    // places. In the combined case z is x1*y2 - y1*x2 = 0 - h*h = -0.5; multiplied in the other
    // order it would be +0.5, so the sign tells the order.
    const struct {
        double yaw, pitch, roll;
        Quatd expected;
    } cases[] = {
        {90, 0, 0, {0, h, 0, h}},
        {0, 90, 0, {h, 0, 0, h}},
        {0, 0, 90, {0, 0, h, h}},
        // Yaw applied last: yaw(90) × pitch(90).
        {90, 90, 0, {0.5, 0.5, -0.5, 0.5}},
    };
    for (const auto& c : cases) {
        const Posed p = poseFromDegrees(c.yaw, c.pitch, c.roll, {1, 2, 3});
        EXPECT_LT(angleBetween(p.orientation, c.expected), 1e-9) << c.yaw << " " << c.pitch << " " << c.roll;
        EXPECT_EQ(p.position.y, 2.0);
    }
}

TEST_F(MotionTest, PoseAndStillHoldTheirPoseAtRest)
{
    HeadMotion motion;
    String error;
    const Posed pose = poseFromDegrees(30, -10, 5, {0.1, 1.6, -0.2});
    ASSERT_TRUE(motion.apply({MotionKind::Pose, pose, {}}, 0.0, error));
    const HeadState s = motion.sample(12.5);
    EXPECT_EQ(s.pose.orientation.y, pose.orientation.y);
    EXPECT_EQ(s.pose.position.z, -0.2);
    // Neither length can be negative, so a sum of 0 means that both velocities are 0.
    EXPECT_EQ(length(s.angularVelocity) + length(s.linearVelocity), 0.0);
    EXPECT_EQ(s.sampleTime, 12.5);
    ASSERT_TRUE(motion.apply({MotionKind::Still, {}, {}}, 0.0, error));
    EXPECT_EQ(motion.sample(13.0).pose.orientation.w, 1.0);
    EXPECT_EQ(motion.kind(), MotionKind::Still);
}

TEST_F(MotionTest, TapMarksExactlyOneSample)
{
    HeadMotion motion;
    motion.tap();
    // The first sample after tap() uses the mark up, so the sample a millisecond later has no
    // acceleration. The limit of 350 is on the square: z must exceed about 18.7.
    const HeadState tapped = motion.sample(1.0);
    const double a2 = tapped.linearAcceleration.z * tapped.linearAcceleration.z;
    EXPECT_GT(a2, 350.0); // what the runtime's notice takes for a tap
    EXPECT_EQ(length(motion.sample(1.001).linearAcceleration), 0.0);
    // The raw accelerometer carries it too, on top of gravity.
    const SharedTrackingRecord r = composeRecord(tapped, makeHeadsetModel(HeadsetKind::HX2, {0, 0}));
    EXPECT_NEAR(r.rawSensors.accelerometer[2], HeadMotion::TapAcceleration, 1e-4);
    EXPECT_NEAR(r.rawSensors.accelerometer[1], 9.80665, 1e-4);
}

TEST_F(MotionTest, ReplayInterpolatesLoopsAndMovesAtTheFilesSpeed)
{
    LVR::Test::TempFolder folder("lvr-motion-");
    const std::string path = (folder.path() / "walk.csv").string();
    // 1 m along x per second, then turned 90 degrees about y at the second sample.
    const double h = std::sqrt(0.5);
    // The header, the comment and the empty line must be passed over. File time 10 plays at the
    // start time 50, so only differences between the times matter.
    writeFile(path, "time,qx,qy,qz,qw,px,py,pz\n"
                    "# a comment\n"
                    "10.0, 0,0,0,1, 0,1.5,0\n"
                    "11.0, 0,0,0,1, 1,1.5,0\n"
                    "\n"
                    "12.0, 0," + std::to_string(h) + ",0," + std::to_string(h) + ", 2,1.5,0\n");
    HeadMotion motion;
    String error;
    ASSERT_TRUE(motion.apply({MotionKind::Replay, {}, String(path.c_str())}, 50.0, error)) << error.c_str();

    const HeadState mid = motion.sample(50.5);
    EXPECT_NEAR(mid.pose.position.x, 0.5, 1e-9);
    EXPECT_NEAR(mid.linearVelocity.x, 1.0, 1e-9);
    const HeadState turning = motion.sample(51.5);
    // Halfway through the 90 degree turn the head stands at 45 degrees, and the quaternion holds
    // half of that, pi/8.
    EXPECT_NEAR(angleBetween(turning.pose.orientation, {0, std::sin(M_PI / 8), 0, std::cos(M_PI / 8)}), 0.0, 1e-6);
    EXPECT_NEAR(turning.angularVelocity.y, M_PI / 2, 1e-6);
    // The loop closes in one more step (1 s) back to the first sample.
    EXPECT_NEAR(motion.sample(52.5).pose.position.x, 1.0, 1e-9);
    // Two seconds of samples and the closing second make a loop of 3 s. So 53.25 is 0.25 s into
    // the second round, and the next line is at the same place seven rounds on.
    EXPECT_NEAR(motion.sample(53.0 + 0.25).pose.position.x, 0.25, 1e-9);
    EXPECT_NEAR(motion.sample(50.0 + 3 * 7 + 0.25).pose.position.x, 0.25, 1e-9);
}

TEST_F(MotionTest, BadMotionFilesAreRefusedAndTheMotionStays)
{
    LVR::Test::TempFolder folder("lvr-motion-");
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
        {"", "no samples"},
        {"time,qx,qy,qz,qw,px,py,pz\n", "no samples"},
        {"0,0,0,0,1,0,0\n", "expected"},
        {"0,0,0,0,1,0,0,0,9\n", "expected"},
        {"0,0,0,0,1,0,0,x\n", "expected"},
        {"0,0,0,0,0,0,0,0\n", "zero quaternion"},
        {"1,0,0,0,1,0,0,0\n0,0,0,0,1,0,0,0\n", "backwards"},
        {"0,0,0,0,1,0,0,nan\n", "expected"},
        {"0,0,0,0,1,0,0,1e999\n", "expected"},
    };
    HeadMotion motion;
    String error;
    // Sway is set first so that each refused file can be shown to leave it in place.
    ASSERT_TRUE(motion.apply({MotionKind::Sway, {}, {}}, 0.0, error));
    int n = 0;
    for (const auto& c : cases) {
        const std::string path = (folder.path() / ("bad" + std::to_string(n++) + ".csv")).string();
        writeFile(path, c.text);
        EXPECT_FALSE(motion.apply({MotionKind::Replay, {}, String(path.c_str())}, 0.0, error)) << c.text;
        EXPECT_NE(std::string(error.c_str()).find(c.reason), std::string::npos) << error.c_str();
        EXPECT_EQ(motion.kind(), MotionKind::Sway);
    }
    EXPECT_FALSE(motion.apply({MotionKind::Replay, {}, String("/nonexistent/file.csv")}, 0.0, error));
    writeFile((folder.path() / "long.csv").string(), std::string(5000, '1') + "\n");
    // Only the refusal of the overlong line is checked here, not its reason.
    EXPECT_FALSE(motion.apply({MotionKind::Replay, {}, String((folder.path() / "long.csv").c_str())}, 0.0, error));
}

TEST_F(MotionTest, RecordedFilesReadBackExactly)
{
    LVR::Test::TempFolder folder("lvr-motion-");
    const std::string path = (folder.path() / "rec.csv").string();
    MotionCsvWriter writer;
    ASSERT_TRUE(writer.open(path.c_str()));
    const Posed a = poseFromDegrees(12.345, -6.5, 1.0 / 3.0, {0.1, 1.6180339887, -0.3});
    const Posed b = poseFromDegrees(-170, 89, 0, {1e-9, -2, 3});
    writer.write(1234.000125, a);
    writer.write(1234.001125, b);
    ASSERT_TRUE(writer.close());
    MotionTrack track;
    String error;
    ASSERT_TRUE(readMotionCsv(path.c_str(), track, error)) << error.c_str();
    ASSERT_EQ(track.size(), 2u);
    EXPECT_DOUBLE_EQ(track[0].time, 1234.000125);
    // Exact equality, so the file must carry enough digits to restore the same double.
    EXPECT_EQ(track[0].pose.position.y, a.position.y);
    EXPECT_NEAR(track[1].pose.orientation.x, b.orientation.x, 1e-15);
    EXPECT_EQ(track[1].pose.position.x, 1e-9);

    EXPECT_FALSE(writer.open((folder.path() / "missing" / "x.csv").c_str()));
}

} // namespace
} // namespace LVR::Service
