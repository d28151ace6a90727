// The visor functions over an HMD state that talks to no service: what they
// delegate to, the frame-timing arithmetic, the projections, and the neutral
// results for missing HMDs and bad arguments.
#include "display/display_shim.h"
#include "hmd/hmd_state.h"
#include "hmd/open_hmds.h"
#include "lvr/visor.h"
#include "service/headset_model.h"
#include "stereo/distortion_grid.h"
#include "support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <utility>

namespace {

using namespace LVR;
using LVR::CAPI::HMDState;

// File-wide, because readFakeNow takes no argument through which a test could hand it a time. Time
// stands still between assignments, so a test decides exactly what the frame clock reads.
double fakeNow = 0.0;
double readFakeNow() { return fakeNow; }

// Each test gets its own HX2 state and reaches it two ways: through hmd, as a caller of the visor
// functions would, and through state, to read or replace what lies behind the descriptor.
class VisorInterfaceTest : public LVR::Test::RuntimeTest {
protected:
    void SetUp() override
    {
        // The base is set up first and torn down last, so the state lives entirely within the base
        // fixture's lifetime.
        LVR::Test::RuntimeTest::SetUp();
        const HmdHardwareInfo info = Service::makeHeadsetModel(Service::HeadsetKind::HX2, {0, 0}).info;
        state = new HMDState(Service::ServiceHmdTicket{}, info, nullptr, nullptr);
        hmd = &state->descriptor;
        // Linking is what makes the descriptor count as open. Without it the visor calls would
        // refuse hmd with VisorResult_InvalidHmd, and the tests would see only neutral results.
        CAPI::OpenHmds::link(state);
    }
    void TearDown() override
    {
        // Must come before the delete: hmd points into state, so afterwards it would name freed
        // memory.
        CAPI::OpenHmds::unlink(hmd);
        delete state;
        CAPI::OpenHmds::freeRetired();
        LVR::Test::RuntimeTest::TearDown();
    }

    HMDState* state = nullptr;
    // Points at the descriptor inside state; it is never freed on its own and dies with state.
    HmdDescriptor* hmd = nullptr;
};

// Compares raw bytes, so it is stricter than comparing members: 0.0 and -0.0 differ, and any
// padding counts too.
bool bytesEqual(const void* a, const void* b, size_t size) { return std::memcmp(a, b, size) == 0; }

TEST_F(VisorInterfaceTest, StereoFunctionsDelegateForEyesZeroAndOne)
{
    // Eye 1's field is passed for both eyes, so the field comes from the argument while the eye
    // index varies on its own.
    const FovTangents fov = hmd->recommendedFov[1];
    for (EyeIndex eye : {0, 1}) {
        const PixelSize size = visorRecommendedEyeTextureSize(hmd, eye, fov, 1.25f);
        const PixelSize expected = recommendedTextureSize(state->renderInfo.eyes[eye], fov, 1.25f);
        EXPECT_EQ(size.width, expected.width);
        EXPECT_EQ(size.height, expected.height);
        // Without this, a zero size on both sides would satisfy the two equalities above.
        EXPECT_GT(size.width, 0);
        const EyeRenderParams params = visorEyeRenderParams(hmd, eye, fov);
        // The expected value takes eyes[0] for both eyes, unlike the texture size above, which
        // takes eyes[eye]. A change that used eyes[eye] here would have to change this line as
        // well.
        const EyeRenderParams want = eyeRenderParams(eye, fov, state->renderInfo.layout, state->renderInfo.eyes[0]);
        EXPECT_TRUE(bytesEqual(&params, &want, sizeof params));
    }
    // A density that gives no size: negative, or undefined.
    for (float density : {-1.0f, -0.5f, std::numeric_limits<float>::quiet_NaN()}) {
        // NaN fails every ordered comparison, so a check for densities below zero would not catch
        // it by itself; it needs its own handling to end as 0 by 0.
        const PixelSize size = visorRecommendedEyeTextureSize(hmd, 0, fov, density);
        EXPECT_EQ(size.width, 0) << density;
        EXPECT_EQ(size.height, 0) << density;
    }
    // The nearest indexes outside the valid pair, one on each side. They must give zeros, not a
    // read outside the two-eye array.
    for (EyeIndex eye : {-1, 2}) {
        const PixelSize size = visorRecommendedEyeTextureSize(hmd, eye, fov, 1.0f);
        EXPECT_EQ(size.width, 0);
        EXPECT_EQ(size.height, 0);
        const EyeRenderParams params = visorEyeRenderParams(hmd, eye, fov);
        const EyeRenderParams zero{};
        EXPECT_TRUE(bytesEqual(&params, &zero, sizeof params));
    }

    UvScaleOffset uv{};
    // Covers columns 10 to 609 of 1220 and the full height of 700, so the horizontal scale and
    // offset both matter: a viewport at column 0 would not show a lost offset.
    const PixelRect viewport{{10, 0}, {600, 700}};
    visorEyeUvScaleOffset(fov, {1220, 700}, viewport, &uv);
    const UvScaleOffset wantUv = uvScaleOffset(fov, {1220, 700}, viewport);
    EXPECT_TRUE(bytesEqual(&uv, &wantUv, sizeof uv));
    visorEyeUvScaleOffset(fov, {1220, 700}, viewport, nullptr);
}

TEST_F(VisorInterfaceTest, DistortionGridIgnoresTheGridBitsAndFreesTwiceSafely)
{
    const FovTangents fov = hmd->recommendedFov[0];
    DistortionGrid first{};
    // An assertion, not an expectation, because the loop below reads first.vertices.
    ASSERT_TRUE(visorBuildDistortionGrid(hmd, 0, fov, 0, &first));
    for (uint32_t bits : {1u, 0x7u, 0xFFFFFFFFu}) {
        DistortionGrid other{};
        ASSERT_TRUE(visorBuildDistortionGrid(hmd, 0, fov, bits, &other));
        EXPECT_EQ(other.indexCount, first.indexCount);
        EXPECT_TRUE(bytesEqual(other.vertices, first.vertices, sizeof(DistortionGridVertex) * first.vertexCount));
        visorFreeDistortionGrid(&other);
    }
    visorFreeDistortionGrid(&first);
    EXPECT_EQ(first.vertices, nullptr);
    EXPECT_EQ(first.indices, nullptr);
    EXPECT_EQ(first.vertexCount, 0u);
    EXPECT_EQ(first.indexCount, 0u);
    // The first free left null pointers and zero counts, so the second has nothing to release.
    // Freeing depends on this clearing, since the caller keeps the struct.
    visorFreeDistortionGrid(&first);
    visorFreeDistortionGrid(nullptr);
    EXPECT_FALSE(visorBuildDistortionGrid(hmd, 0, fov, 0, nullptr));
    // Reuses the cleared grid: a refused eye index must not leave an allocation in it that nobody
    // would free.
    EXPECT_FALSE(visorBuildDistortionGrid(hmd, 3, fov, 0, &first));
    EXPECT_EQ(first.vertices, nullptr);
}

TEST_F(VisorInterfaceTest, FrameStartsLieAtThePreviousEndAndDeltasStopAtOneSecond)
{
    // From here the state's frame clock reads fakeNow, so each assignment below moves time for the
    // next begin or end call.
    state->frameClock.now = &readFakeNow;
    fakeNow = 10.0;
    FrameTimes t = visorFrameTimingBegin(hmd, 0);
    EXPECT_EQ(t.frameDeltaSeconds, 0.0f) << "the first frame";
    EXPECT_TRUE(state->frameTimingActive);
    fakeNow = 10.01;
    visorFrameTimingEnd(hmd);
    EXPECT_FALSE(state->frameTimingActive);

    fakeNow = 13.01; // a 3-second pause
    t = visorFrameTimingBegin(hmd, 0);
    EXPECT_DOUBLE_EQ(t.frameStartSeconds, 10.01) << "the start is the previous frame's end";
    EXPECT_GT(t.frameDeltaSeconds, 0.0f);
    // The pause does not show in this delta. The frame starts at 10.01 and the one before it was
    // begun at 10.0, so about 0.01 s lies between the starts, although the clock already reads
    // 13.01.
    EXPECT_LT(t.frameDeltaSeconds, 0.1f);
    EXPECT_GT(t.followingFrameSeconds, t.frameStartSeconds);
    EXPECT_GT(t.eyeScanTimes[0], t.frameStartSeconds);
    EXPECT_GT(t.eyeScanTimes[1], t.frameStartSeconds);
    EXPECT_EQ(t.warpPointSeconds, state->frameClock.timing.warpPointTime);
    EXPECT_EQ(t.scanoutMidSeconds, state->frameClock.timing.scanoutMidTime);
    fakeNow = 13.02;
    visorFrameTimingEnd(hmd);

    // The pause shows one frame late: this frame starts at 13.02 and the previous one started at
    // 10.01, which is where the 3.01 s comes from.
    fakeNow = 13.03;
    t = visorFrameTimingBegin(hmd, 0);
    EXPECT_DOUBLE_EQ(t.frameStartSeconds, 13.02);
    EXPECT_EQ(t.frameDeltaSeconds, 1.0f) << "3.01 s between starts is reported as 1 s";
    visorFrameTimingEnd(hmd);
}

TEST_F(VisorInterfaceTest, PosesAndTimewarpWriteNothingForBadEyesOrArrays)
{
    RigidPose pose = visorPredictedEyePose(hmd, 0);
    EXPECT_EQ(pose.orientation.w, 1.0f) << "no record: the identity";
    // An eye out of range on an open HMD gives the identity, with w 1. A missing HMD gives an
    // all-zero pose instead, with w 0, and other tests tell the two apart by that.
    pose = visorPredictedEyePose(hmd, 7);
    EXPECT_EQ(pose.orientation.w, 1.0f);
    EXPECT_EQ(pose.position.x, 0.0f);

    Mat4f out[2];
    // A pattern that the function would not plausibly produce, so that a write for the bad eye
    // shows up in the comparison with the copy.
    std::memset(out, 0x5A, sizeof out);
    Mat4f before[2];
    std::memcpy(before, out, sizeof out);
    visorEyeTimewarpMatrices(hmd, 2, pose, out);
    EXPECT_TRUE(bytesEqual(out, before, sizeof out));
    visorEyeTimewarpMatrices(hmd, 0, pose, nullptr);
    // Eye and array are both valid now, so the pattern must be overwritten, in both matrices.
    visorEyeTimewarpMatrices(hmd, 0, pose, out);
    EXPECT_EQ(out[0].m[0][0], 1.0f) << "no head motion: identity rotations";
    EXPECT_EQ(out[1].m[3][3], 1.0f);
}

TEST_F(VisorInterfaceTest, MissingHmdGivesNeutralResultsAndClearsThePresentFlag)
{
    // Its handle is null, and it must be treated just like a null pointer.
    HmdDescriptor noHandle{};
    Win32::DisplayShim& shim = Win32::DisplayShim::instance();
    for (HmdDescriptor* missing : {static_cast<HmdDescriptor*>(nullptr), &noHandle}) {
        // Set again on each pass, so the false seen below can only come from the snapshot call in
        // the same pass.
        shim.hmdPresent = true;
        const TrackingSnapshot s = visorTrackingSnapshot(missing, 1.0);
        const TrackingSnapshot zero{};
        EXPECT_TRUE(bytesEqual(&s, &zero, sizeof s));
        EXPECT_FALSE(shim.hmdPresent);
        const FrameTimes t = visorFrameTimingBegin(missing, 3);
        const FrameTimes zeroTimes{};
        EXPECT_TRUE(bytesEqual(&t, &zeroTimes, sizeof t));
        const RigidPose p = visorPredictedEyePose(missing, 0);
        const RigidPose zeroPose{};
        EXPECT_TRUE(bytesEqual(&p, &zeroPose, sizeof p));
        EXPECT_EQ(visorGetFloatProperty(missing, "EyeHeight", 0.5f), 0.5f);
        EXPECT_FALSE(visorBindWindow(missing, 5, nullptr, nullptr));
    }
    shim.hmdPresent = true;
    visorTrackingSnapshot(hmd, 1.0);
    EXPECT_FALSE(shim.hmdPresent) << "a state without a service reports no HMD";
}

TEST_F(VisorInterfaceTest, BindingNeedsAStartedRuntimeAndNamesOfValuesNeedText)
{
    EXPECT_FALSE(visorBindWindow(hmd, 0x400001, nullptr, nullptr)) << "visorStartup not called";
    // A refused bind must leave no window behind in the state.
    EXPECT_EQ(state->window, 0u);
    EXPECT_EQ(visorGetFloatProperty(hmd, nullptr, 0.25f), 0.25f);
    // The fallback is 0, so 0.0635 can only come from the HMD itself.
    EXPECT_EQ(visorGetFloatProperty(hmd, "LensSeparation", 0.0f), 0.0635f);
    EXPECT_TRUE(visorStartTracking(hmd, 0x70, 0)) << "no service: true";
    // Zeroed first, so that a shown value of 1 must have been written by the call.
    HealthWarningState w{};
    visorHealthWarningState(hmd, &w);
    EXPECT_EQ(w.shown, 1);
    visorHealthWarningState(hmd, nullptr);
}

TEST(VisorProjection, MatchesTheTableForSymmetricAndSkewedFields)
{
    const Mat4f p = visorProjection({1, 1, 1, 1}, 0.1f, 100.0f, true);
    const float expected[4][4] = {{1, 0, 0, 0},
                                  {0, 1, 0, 0},
                                  {0, 0, 100.0f / (0.1f - 100.0f), 0.1f * 100.0f / (0.1f - 100.0f)},
                                  {0, 0, -1, 0}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_FLOAT_EQ(p.m[r][c], expected[r][c]) << r << "," << c;
    // Plain decimals check the formula in the table: about -1.001 and -0.1001. A point at z = -0.1
    // gets depth (0.1001 - 0.1001) / 0.1 = 0, and one at z = -100 gets (100.1001 - 0.1001) / 100 =
    // 1, so depth runs from 0 at the near plane to 1 at the far plane.
    EXPECT_NEAR(p.m[2][2], -100.0 / 99.9, 1e-6);
    EXPECT_NEAR(p.m[2][3], -10.0 / 99.9, 1e-6);

    // Each pair of opposite tangents sums to 2, so both scales stay 2 / 2 = 1 while the offsets do
    // not vanish. In the right-handed case they are -0.5 across and -0.2 down the second row.
    const FovTangents skew{0.8f, 1.2f, 1.5f, 0.5f};
    for (bool rightHanded : {true, false}) {
        // The sign that the last row gives z, which also flips both offsets and the depth scale.
        // That scale is about -1.0101 right-handed and 1.0101 left-handed.
        const float h = rightHanded ? -1.0f : 1.0f;
        const Mat4f q = visorProjection(skew, 0.5f, 50.0f, rightHanded);
        EXPECT_FLOAT_EQ(q.m[0][0], 1.0f);
        EXPECT_FLOAT_EQ(q.m[0][2], (1.5f - 0.5f) * 1.0f * 0.5f * h);
        EXPECT_FLOAT_EQ(q.m[1][1], 1.0f);
        EXPECT_FLOAT_EQ(q.m[1][2], -(0.8f - 1.2f) * 1.0f * 0.5f * h);
        EXPECT_FLOAT_EQ(q.m[2][2], -h * 50.0f / (0.5f - 50.0f));
        EXPECT_FLOAT_EQ(q.m[3][2], h);
    }

    // p is symmetric, so its offsets are 0 and the horizontal shift is just 0.032 / 0.8 = 0.04.
    // The scales are p's 1 times 0.5 and 2, with the vertical one negated.
    const Mat4f o = visorOverlayProjection(p, {0.5f, 2.0f}, 0.8f, 0.032f);
    EXPECT_FLOAT_EQ(o.m[0][0], 0.5f);
    EXPECT_FLOAT_EQ(o.m[0][3], 0.032f / 0.8f - p.m[0][2]);
    EXPECT_FLOAT_EQ(o.m[1][1], -2.0f);
    EXPECT_FLOAT_EQ(o.m[1][3], -p.m[1][2]);
    EXPECT_EQ(o.m[2][2], 0.0f);
    EXPECT_EQ(o.m[2][3], 0.0f);
    EXPECT_EQ(o.m[3][3], 1.0f);
}

// Descriptors that are not open: a copy of an open one (its handle names a
// live state), one closed by visorCloseHmd (freed memory: never read), and
// the null one. Every call gives its neutral result and says why.
TEST_F(VisorInterfaceTest, DescriptorsThatAreNotOpenAreRefusedAndSaySo)
{
    const HmdHardwareInfo info = Service::makeHeadsetModel(Service::HeadsetKind::HX1, {0, 0}).info;
    HMDState* other = new HMDState(Service::ServiceHmdTicket{}, info, nullptr, nullptr);
    CAPI::OpenHmds::link(other);
    HmdDescriptor* closed = &other->descriptor;
    // Closing takes ownership of the state, so nothing here or in TearDown deletes it. From now on
    // closed serves only as an address.
    visorCloseHmd(closed);
    EXPECT_EQ(visorLastError(nullptr, 0), VisorResult_Ok);
    // Same handle, different address: a check that looked only at the handle would accept it.
    HmdDescriptor copy = *hmd;

    char message[64];
    for (HmdDescriptor* notOpen : {closed, &copy}) {
        const FovTangents fov = hmd->recommendedFov[0];
        // Each entry makes one call and tells whether its result was neutral. The values are
        // chosen to differ from an open HMD's: the fallback of -1 is no real separation, and a
        // pose with w 0 is not the identity.
        const struct {
            const char* call;
            std::function<bool()> neutral;
        } calls[] = {
            {"texture size", [&] { return visorRecommendedEyeTextureSize(notOpen, 0, fov, 1.0f).width == 0; }},
            {"property", [&] { return visorGetFloatProperty(notOpen, "LensSeparation", -1.0f) == -1.0f; }},
            {"frame begin", [&] { return visorFrameTimingBegin(notOpen, 1).frameStartSeconds == 0.0; }},
            {"pose", [&] { return visorPredictedEyePose(notOpen, 0).orientation.w == 0.0f; }},
            {"snapshot", [&] { return visorTrackingSnapshot(notOpen, 1.0).head.pose.orientation.w == 0.0f; }},
            {"tracking", [&] { return !visorStartTracking(notOpen, 0x70, 0); }},
            {"grid", [&] {
                 DistortionGrid grid{};
                 return !visorBuildDistortionGrid(notOpen, 0, fov, 0, &grid) && grid.vertices == nullptr;
             }},
            {"close", [&] {
                 // Closing returns nothing, so only the error code checked below shows the
                 // refusal.
                 visorCloseHmd(notOpen);
                 return true;
             }},
        };
        for (const auto& c : calls) {
            // A successful call resets the last error to Ok. Otherwise the error left by the
            // previous entry would pass the check below even if this call had set none.
            visorGetFloatProperty(hmd, "LensSeparation", 0.0f);
            ASSERT_EQ(visorLastError(nullptr, 0), VisorResult_Ok) << "an open HMD's call succeeds";
            EXPECT_TRUE(c.neutral()) << c.call;
            EXPECT_EQ(visorLastError(message, sizeof message), VisorResult_InvalidHmd) << c.call;
            EXPECT_STREQ(message, "the descriptor is not an open HMD") << c.call;
        }
    }
    // The loop also closed the copy, which carries this same handle. Had that freed the state,
    // TearDown would delete it a second time.
    EXPECT_EQ(hmd->handle, static_cast<lvrHmdStruct*>(state)) << "the open HMD is untouched";
    // The loop left InvalidHmd behind, so the Ok that follows shows that this call set the result
    // anew.
    visorCloseHmd(nullptr);
    EXPECT_EQ(visorLastError(nullptr, 0), VisorResult_Ok) << "closing null is a no-op";
}

TEST_F(VisorInterfaceTest, LastErrorBelongsToItsThreadAndFitsTheBuffer)
{
    // Leaves an error on this thread that the new thread must not see.
    visorFrameTimingBegin(nullptr, 0);
    std::thread([] {
        char message[8] = "unset";
        EXPECT_EQ(visorLastError(message, sizeof message), VisorResult_Ok);
        EXPECT_STREQ(message, "ok");
        visorTrackingSnapshot(nullptr, 0.0);
        EXPECT_EQ(visorLastError(nullptr, 0), VisorResult_InvalidHmd);
    }).join();
    // Room for four characters and the terminator, so the message is cut after "the" and its
    // space.
    char small[5];
    EXPECT_EQ(visorLastError(small, sizeof small), VisorResult_InvalidHmd);
    EXPECT_STREQ(small, "the ");
    char untouched = 'x';
    // With size 0 not even a terminator may be written.
    visorLastError(&untouched, 0);
    EXPECT_EQ(untouched, 'x');
    EXPECT_EQ(visorOpenHmd(0), nullptr);
    EXPECT_EQ(visorLastError(nullptr, 0), VisorResult_NotStarted);
    // -1 keeps a runtime that was not started apart from a count of 0 HMDs.
    EXPECT_EQ(visorHmdCount(), -1);
    EXPECT_EQ(visorLastError(nullptr, 0), VisorResult_NotStarted);
}

TEST(VisorVersion, HeaderAndLibraryAgreeWithTheProject)
{
    char project[32];
    std::snprintf(project, sizeof project, "%d.%d.%d", LVR_VERSION_MAJOR, LVR_VERSION_MINOR, LVR_VERSION_PATCH);
    EXPECT_STREQ(project, LVR_PROJECT_VERSION);
    EXPECT_EQ(visorVersion(), LVR_VERSION);
    // Major, minor and patch take one byte each from the top: 1 * 65536 + 2 * 256 + 3 = 0x010203.
    EXPECT_EQ(LVR_MAKE_VERSION(1, 2, 3), 0x010203u);
}

TEST(VisorRecordSize, GivesEachRecordsSizeAndZeroForOtherValues)
{
    // Pairs each record value with the size this build gives its type, so a value mapped to the
    // wrong type fails wherever the sizes differ.
    const std::pair<int32_t, size_t> records[] = {
        {VisorRecord_Vec2f, sizeof(Vec2f)},
        {VisorRecord_Vec3f, sizeof(Vec3f)},
        {VisorRecord_Quat4f, sizeof(Quat4f)},
        {VisorRecord_Mat4f, sizeof(Mat4f)},
        {VisorRecord_PixelSize, sizeof(PixelSize)},
        {VisorRecord_PixelPoint, sizeof(PixelPoint)},
        {VisorRecord_PixelRect, sizeof(PixelRect)},
        {VisorRecord_RigidPose, sizeof(RigidPose)},
        {VisorRecord_MotionState, sizeof(MotionState)},
        {VisorRecord_FovTangents, sizeof(FovTangents)},
        {VisorRecord_UvScaleOffset, sizeof(UvScaleOffset)},
        {VisorRecord_EyeRenderParams, sizeof(EyeRenderParams)},
        {VisorRecord_FrameTimes, sizeof(FrameTimes)},
        {VisorRecord_DistortionGridVertex, sizeof(DistortionGridVertex)},
        {VisorRecord_DistortionGrid, sizeof(DistortionGrid)},
        {VisorRecord_SensorSample, sizeof(SensorSample)},
        {VisorRecord_TrackingSnapshot, sizeof(TrackingSnapshot)},
        {VisorRecord_HmdDescriptor, sizeof(HmdDescriptor)},
        {VisorRecord_HealthWarningState, sizeof(HealthWarningState)},
        {VisorRecord_VisorDisplay, sizeof(VisorDisplay)},
    };
    for (const auto& [record, size] : records)
        EXPECT_EQ(visorRecordSize(record), size) << record;
    // Values on either side of the table, and one far beyond it. A new record that takes the value
    // 21 needs an entry above and another number here.
    for (int32_t other : {0, -1, 21, 1 << 30})
        EXPECT_EQ(visorRecordSize(other), 0u) << other;
}

} // namespace
