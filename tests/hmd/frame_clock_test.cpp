#include "hmd/frame_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace LVR {
namespace {

double fakeNow = 0.0;
double fakeClock() { return fakeNow; }

// The HMD state's tracking snapshot, as the frame clock sees it: remembers the
// times asked for and answers with a head orientation chosen by the test; the
// head position's x is the time asked for minus 1000.
class FakeTracking : public TrackingSnapshotSource {
public:
    std::function<Quat4f(double)> orientationAt = [](double) { return Quat4f{0.0f, 0.0f, 0.0f, 1.0f}; };
    std::vector<double> asked;

    TrackingSnapshot frameSnapshot(double t) override
    {
        asked.push_back(t);
        TrackingSnapshot s = {};
        s.head.pose.orientation = orientationAt(t);
        s.head.pose.position = {float(t - 1000.0), 2.0f, 3.0f};
        return s;
    }
};

Quat4f yaw(double angle) { return {0.0f, float(std::sin(angle / 2)), 0.0f, float(std::cos(angle / 2))}; }

HmdOpticsLayout layoutWith(int32_t kind, float vsync = 0.0133f)
{
    HmdOpticsLayout layout;
    layout.shutter.kind = kind;
    layout.shutter.vsyncToNextVsync = vsync;
    layout.shutter.pixelPersistence = 0.002f;
    layout.shutter.settleTime = 0.001f;
    return layout;
}

class FrameClockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakeNow = 1000.0;
        clock.now = &fakeClock;
    }

    void useLayout(int32_t kind, float vsync = 0.0133f)
    {
        clock.initFromLayout(layoutWith(kind, vsync));
        clock.reset(0);
    }

    // One frame of the given duration; the next frame starts where it ends.
    void runFrame(double duration)
    {
        clock.startFrame(++frameNumber);
        fakeNow += duration;
        clock.finishFrame();
    }

    FrameClock clock;
    FakeTracking tracking;
    uint32_t frameNumber = 0;
};

TEST(QuartileFilter, LowerQuartileOfTheLastTwelveSamples)
{
    QuartileFilter empty;
    EXPECT_EQ(empty.value(), 0.0);

    QuartileFilter f;
    for (double x : {5.0, 1.0, 8.0, 3.0, 7.0, 2.0, 6.0, 4.0})
        f.add(x);
    EXPECT_EQ(f.value(), 3.0) << "index 8 / 4 of the sorted samples, not the median";

    QuartileFilter window;
    for (int i = 1; i <= 20; ++i)
        window.add(double(i));
    EXPECT_EQ(window.count, 12);
    EXPECT_EQ(window.value(), 12.0) << "the last 12 are 9 ... 20";

    QuartileFilter outlier;
    for (int i = 0; i < 12; ++i)
        outlier.add(0.0133);
    outlier.add(0.05);
    EXPECT_EQ(outlier.value(), 0.0133);

    // The sort never takes a sample of 1,000,000 or more; its place gets 1,000,000.
    QuartileFilter huge;
    for (double x : {2e6, 3e6, 1.0, 4e6})
        huge.add(x);
    EXPECT_EQ(huge.value(), 1e6);
    QuartileFilter notANumber; // never taken either
    const double nan = std::nan("");
    for (double x : {nan, nan, 0.5, nan})
        notANumber.add(x);
    EXPECT_EQ(notANumber.value(), 1e6);

    // Cached until the next sample.
    QuartileFilter cached;
    for (double x : {4.0, 3.0, 2.0, 1.0})
        cached.add(x);
    EXPECT_EQ(cached.value(), 2.0);
    EXPECT_FALSE(cached.dirty);
    cached.add(0.5);
    EXPECT_TRUE(cached.dirty);
    EXPECT_EQ(cached.value(), 1.0);
}

TEST_F(FrameClockTest, StartsWithTheDocumentedDelays)
{
    FrameClock fresh;
    EXPECT_TRUE(fresh.waitForSync);
    EXPECT_EQ(fresh.syncedScanoutDelay, 0.013000000268220901);
    EXPECT_EQ(fresh.unsyncedScanoutDelay, 0.004000000189989805);
    EXPECT_EQ(fresh.layout.shutter.kind, ShutterKind_Unset);

    clock.initFromLayout(layoutWith(ShutterKind_Global));
    EXPECT_NEAR(clock.pixelSwitchDelay, 0.0015, 1e-9);
    EXPECT_EQ(clock.pixelSwitchDelay, double(float(clock.pixelSwitchDelay))) << "computed in float";
}

TEST_F(FrameClockTest, FramePeriodIsThePanelsUntilFourDurationsThenTheLowerQuartile)
{
    useLayout(ShutterKind_Global, 0.0133f);
    const double vsync = double(0.0133f);
    EXPECT_EQ(clock.timing.framePeriod, vsync);

    for (double d : {0.010, 0.0105, 0.011}) {
        runFrame(d);
        EXPECT_EQ(clock.timing.framePeriod, vsync) << "after a frame of " << d;
    }
    runFrame(0.009);
    EXPECT_NEAR(clock.timing.framePeriod, 0.010, 1e-9) << "sorted 0.009 0.010 0.0105 0.011: index 1";

    // Longer than the panel's period by more than 1 ms: the panel's.
    for (int i = 0; i < 12; ++i)
        runFrame(0.02);
    EXPECT_EQ(clock.timing.framePeriod, vsync);

    // A single slow frame among 12 regular ones changes nothing.
    for (int i = 0; i < 12; ++i)
        runFrame(0.0133);
    runFrame(0.05);
    EXPECT_NEAR(clock.timing.framePeriod, 0.0133, 1e-9);

    // A reset forgets the measured durations.
    clock.reset(frameNumber);
    EXPECT_EQ(clock.timing.framePeriod, vsync);
    runFrame(0.009);
    EXPECT_EQ(clock.timing.framePeriod, vsync);
}

TEST_F(FrameClockTest, NextFrameStartsAtThePreviousEnd)
{
    useLayout(ShutterKind_RollingLeftToRight);
    EXPECT_EQ(clock.startFrame(1), 1000.0) << "the first frame starts now";
    fakeNow = 1000.5;
    clock.finishFrame();
    EXPECT_EQ(clock.timing.followingFrameTime, 1000.5);
    fakeNow = 1005.0; // a pause between the end and the next begin
    EXPECT_EQ(clock.startFrame(2), 1000.5);
    // A second start without a finish starts at the predicted following frame.
    EXPECT_EQ(clock.startFrame(3), 1000.5 + clock.timing.framePeriod);
}

TEST_F(FrameClockTest, FinishMeasuresOnlyFromAStartedFrameAndNeverANegativeDuration)
{
    useLayout(ShutterKind_Global);
    // Right after a reset no frame has started: the end is noted, nothing measured.
    fakeNow = 1000.0;
    clock.finishFrame();
    EXPECT_EQ(clock.frameDurations.count, 0);
    EXPECT_EQ(clock.timing.followingFrameTime, 1000.0);

    // Two starts without a finish put the frame start past now: the negative
    // duration is dropped, but the period is still estimated again.
    clock.startFrame(1);
    clock.startFrame(2);
    ASSERT_GT(clock.timing.frameStartTime, fakeNow);
    clock.waitForSync = false;
    clock.finishFrame();
    EXPECT_EQ(clock.frameDurations.count, 0);
    EXPECT_EQ(clock.timing.framePeriod, 0.0);
    EXPECT_EQ(clock.timing.followingFrameTime, fakeNow);
}

TEST_F(FrameClockTest, EyeAndWarpTimesFollowTheShutterKind)
{
    struct Expected {
        double left, right, warpStart, warpEnd;
    };
    for (int32_t kind : {0, 1, 2, 3}) {
        FrameClock c;
        c.now = &fakeClock;
        c.initFromLayout(layoutWith(kind));
        c.reset(0);
        fakeNow = 50.0;
        ASSERT_EQ(c.startFrame(7), 50.0);

        const double d = double(0.0133f);
        const double delay = c.pixelSwitchDelay + c.syncedScanoutDelay;
        const double base = 50.0 + d + delay;
        const double mid = base + d * 0.5;
        const Expected expected[] = {
            {mid, mid, mid, mid},
            {mid, mid, base, base + d},
            {base + 0.25 * d, base + 0.75 * d, base, base + d},
            {base + 0.75 * d, base + 0.25 * d, base, base + d},
        };
        const Expected& e = expected[kind];
        const FrameTimingRecord& t = c.timing;
        EXPECT_EQ(t.frameNumber, 7u);
        EXPECT_EQ(t.followingFrameTime, 50.0 + d);
        EXPECT_EQ(t.scanoutDelay, delay);
        EXPECT_EQ(t.scanoutMidTime, mid);
        EXPECT_EQ(t.warpPointTime, 0.0);
        EXPECT_EQ(t.eyeScanTimes[0], e.left) << "kind " << kind;
        EXPECT_EQ(t.eyeScanTimes[1], e.right) << "kind " << kind;
        for (int eye = 0; eye < 2; ++eye) {
            EXPECT_EQ(t.warpStartEndTimes[eye][0], e.warpStart) << "kind " << kind << " eye " << eye;
            EXPECT_EQ(t.warpStartEndTimes[eye][1], e.warpEnd) << "kind " << kind << " eye " << eye;
        }
        if (kind == ShutterKind_RollingLeftToRight) {
            EXPECT_NEAR(t.eyeScanTimes[0], base + 0.003325, 1e-9);
            EXPECT_NEAR(t.eyeScanTimes[1], base + 0.009975, 1e-9);
        }
    }
}

TEST_F(FrameClockTest, UnsetShutterKindLeavesEyeAndWarpTimesAlone)
{
    // Fresh: kind 4, times stay 0 and the pose is asked for time 0.
    clock.reset(0);
    clock.startFrame(1);
    EXPECT_EQ(clock.timing.eyeScanTimes[0], 0.0);
    EXPECT_EQ(clock.timing.warpStartEndTimes[1][1], 0.0);
    clock.eyePose(1, tracking);
    ASSERT_EQ(tracking.asked.size(), 1u);
    EXPECT_EQ(tracking.asked[0], 0.0);

    // After a frame on a rolling panel, kind 4 keeps the previous values.
    useLayout(ShutterKind_RollingRightToLeft);
    clock.startFrame(2);
    const FrameTimingRecord before = clock.timing;
    fakeNow += 0.02;
    clock.finishFrame();
    clock.initFromLayout(layoutWith(ShutterKind_Unset));
    clock.startFrame(3);
    EXPECT_NE(clock.timing.frameStartTime, before.frameStartTime);
    EXPECT_EQ(clock.timing.eyeScanTimes[0], before.eyeScanTimes[0]);
    EXPECT_EQ(clock.timing.eyeScanTimes[1], before.eyeScanTimes[1]);
    EXPECT_EQ(clock.timing.warpStartEndTimes[0][0], before.warpStartEndTimes[0][0]);
    EXPECT_EQ(clock.timing.warpStartEndTimes[1][1], before.warpStartEndTimes[1][1]);
}

TEST_F(FrameClockTest, WithoutWaitingForSyncPosesAreTakenForNowPlusTheUnsyncedDelay)
{
    useLayout(ShutterKind_RollingLeftToRight);
    const double resetDelay = clock.timing.scanoutDelay;
    runFrame(0.012);
    clock.waitForSync = false;
    EXPECT_EQ(clock.timing.scanoutDelay, resetDelay) << "changing the flag recomputes nothing";
    runFrame(0.012);
    EXPECT_EQ(clock.timing.framePeriod, 0.0);

    const double start = clock.startFrame(3);
    EXPECT_EQ(clock.timing.eyeScanTimes[0], start + resetDelay);
    EXPECT_EQ(clock.timing.eyeScanTimes[1], start + resetDelay);

    fakeNow = 2000.0;
    const double expected = 2000.0 + clock.pixelSwitchDelay + 0.004000000189989805;
    clock.eyePose(0, tracking);
    Mat4f m[2];
    clock.timewarpMatrices(1, RigidPose{{0, 0, 0, 1}, {0, 0, 0}}, tracking, m);
    ASSERT_EQ(tracking.asked.size(), 3u);
    for (double t : tracking.asked)
        EXPECT_EQ(t, expected);
}

TEST_F(FrameClockTest, EyePoseIsTheHeadPoseAtTheEyesScanTime)
{
    useLayout(ShutterKind_RollingLeftToRight);
    clock.startFrame(1);
    tracking.orientationAt = [](double t) { return yaw(t - 1000.0); };
    for (EyeIndex eye : {0, 1}) {
        tracking.asked.clear();
        const RigidPose pose = clock.eyePose(eye, tracking);
        ASSERT_EQ(tracking.asked.size(), 1u);
        EXPECT_EQ(tracking.asked[0], clock.timing.eyeScanTimes[eye]);
        EXPECT_FLOAT_EQ(pose.position.x, float(clock.timing.eyeScanTimes[eye] - 1000.0));
        EXPECT_FLOAT_EQ(pose.position.y, 2.0f) << "no eye offset is added";
        EXPECT_FLOAT_EQ(pose.orientation.y, yaw(clock.timing.eyeScanTimes[eye] - 1000.0).y);
    }

    // An eye index other than 0 or 1: a neutral pose, no lookup.
    tracking.asked.clear();
    for (EyeIndex eye : {-1, 2}) {
        const RigidPose pose = clock.eyePose(eye, tracking);
        EXPECT_EQ(pose.orientation.w, 1.0f);
        EXPECT_EQ(pose.position.x, 0.0f);
    }
    EXPECT_TRUE(tracking.asked.empty());
}

void expectMatrix(const Mat4f& m, const float (&expected)[3][3], const char* what)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            const float e = r < 3 && c < 3 ? expected[r][c] : (r == 3 && c == 3 ? 1.0f : 0.0f);
            EXPECT_NEAR(m.m[r][c], e, 1e-6) << what << " [" << r << "][" << c << "]";
        }
}

// The vector part of q * (v, 0) * conjugate(q), written out.
void rotate(const Quat4f& q, const double v[3], double out[3])
{
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    // t = 2 * cross(q.xyz, v); v' = v + w t + cross(q.xyz, t)
    const double t[3] = {2 * (y * v[2] - z * v[1]), 2 * (z * v[0] - x * v[2]), 2 * (x * v[1] - y * v[0])};
    out[0] = v[0] + w * t[0] + (y * t[2] - z * t[1]);
    out[1] = v[1] + w * t[1] + (z * t[0] - x * t[2]);
    out[2] = v[2] + w * t[2] + (x * t[1] - y * t[0]);
}

TEST_F(FrameClockTest, TimewarpMatricesAreIdentityAtRestAndFollowTheHeadsTurn)
{
    useLayout(ShutterKind_RollingTopToBottom);
    clock.startFrame(1);
    const double t0 = clock.timing.warpStartEndTimes[0][0], t1 = clock.timing.warpStartEndTimes[0][1];
    const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    Mat4f m[2];

    // The head has not moved since the render pose was taken.
    const Quat4f still = {0.2f, -0.3f, 0.1f, std::sqrt(1.0f - 0.04f - 0.09f - 0.01f)};
    tracking.orientationAt = [&](double) { return still; };
    clock.timewarpMatrices(0, RigidPose{still, {1, 2, 3}}, tracking, m);
    expectMatrix(m[0], identity, "at rest, start");
    expectMatrix(m[1], identity, "at rest, end");

    // Rendered facing yaw 0.5; the head has turned to 0.5 + 0.1 by the start
    // and 0.5 + 0.3 by the end of the scan-out. In tan-angle space (y down)
    // a yaw of a reads [[c, 0, -s], [0, 1, 0], [s, 0, c]].
    tracking.asked.clear();
    tracking.orientationAt = [&](double t) { return yaw(t == t0 ? 0.6 : 0.8); };
    clock.timewarpMatrices(1, RigidPose{yaw(0.5), {0, 0, 0}}, tracking, m);
    ASSERT_EQ(tracking.asked.size(), 2u);
    EXPECT_EQ(tracking.asked[0], t0);
    EXPECT_EQ(tracking.asked[1], t1);
    const float c1 = std::cos(0.1f), s1 = std::sin(0.1f), c3 = std::cos(0.3f), s3 = std::sin(0.3f);
    const float start[3][3] = {{c1, 0, -s1}, {0, 1, 0}, {s1, 0, c1}};
    const float end[3][3] = {{c3, 0, -s3}, {0, 1, 0}, {s3, 0, c3}};
    expectMatrix(m[0], start, "yaw, start");
    expectMatrix(m[1], end, "yaw, end");

    // Any turn: the rotation from the render pose, conjugated by diag(1, -1, -1).
    const Quat4f render = {0.0f, 0.0f, 0.0f, 1.0f};
    const float n = std::sqrt(0.3f * 0.3f + 0.5f * 0.5f + 0.1f * 0.1f + 0.8f * 0.8f);
    const Quat4f turned = {0.3f / n, -0.5f / n, 0.1f / n, 0.8f / n};
    tracking.orientationAt = [&](double) { return turned; };
    clock.timewarpMatrices(0, RigidPose{render, {0, 0, 0}}, tracking, m);
    float expected[3][3];
    const double sign[3] = {1, -1, -1};
    for (int c = 0; c < 3; ++c) {
        double axis[3] = {0, 0, 0}, column[3];
        axis[c] = 1;
        rotate(turned, axis, column);
        for (int r = 0; r < 3; ++r)
            expected[r][c] = float(sign[r] * sign[c] * column[r]);
    }
    expectMatrix(m[0], expected, "any turn");

    // An eye index other than 0 or 1 writes nothing.
    Mat4f untouched[2];
    std::memset(untouched, 0x7F, sizeof untouched);
    Mat4f copy[2];
    std::memcpy(copy, untouched, sizeof copy);
    tracking.asked.clear();
    clock.timewarpMatrices(2, RigidPose{render, {0, 0, 0}}, tracking, untouched);
    EXPECT_EQ(std::memcmp(copy, untouched, sizeof copy), 0);
    EXPECT_TRUE(tracking.asked.empty());
}

} // namespace
} // namespace LVR
