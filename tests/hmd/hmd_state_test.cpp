// The HMD state on its own (no tracking service): the descriptor it fills,
// its named values, its capability logic, its snapshots and meshes, and the
// first tick of the notice timer.
#include "display/display_shim.h"
#include "hmd/hmd_state.h"
#include "hmd/tracking_writer.h"
#include "profile/profile_manager.h"
#include "service/headset_model.h"
#include "stereo/distortion_grid.h"
#include "support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

using namespace LVR;
using LVR::CAPI::HMDState;

// Builds HMD states directly from hardware descriptions and compares their public fields and
// results with fixed figures, or with what the stereo functions give for the same input. make()
// keeps its state in a member, and TearDown deletes it before the runtime fixture below it is torn
// down. Cases that need another hardware description, or no profile, construct further states as
// locals, which end with their scope. Several tests write fields of the state or its frame clock
// by hand first, so that a later reset or an unwanted write shows.
class HmdStateTest : public LVR::Test::RuntimeTest {
protected:
    // A state for the service's headset model, the built-in profile of its
    // hardware type and no service client.
    HMDState* make(const HmdHardwareInfo& info)
    {
        // This local pointer is gone once make() returns, while the tests go on reading profile
        // values such as EyeHeight through the state.
        Ptr<Profile> profile = Ptr<Profile>::adopt(ProfileManager::instance()->builtInProfile(info.hardwareType));
        Service::ServiceHmdTicket ticket;
        ticket.serviceHmdId = 4;
        // Overwrites the member without deleting an earlier state, so a test calls make() at most
        // once. The null last argument is the absent service client.
        state = new HMDState(ticket, info, profile.get(), nullptr);
        return state;
    }
    void TearDown() override
    {
        // Still null in a test that never called make(), where delete does nothing.
        delete state;
        LVR::Test::RuntimeTest::TearDown();
    }

    // Returned by value, so a test can change its copy before building a state from it.
    static HmdHardwareInfo hx2() { return Service::makeHeadsetModel(Service::HeadsetKind::HX2, {0, 0}).info; }
    static HmdHardwareInfo hx1() { return Service::makeHeadsetModel(Service::HeadsetKind::HX1, {0, 0}).info; }

    HMDState* state = nullptr;
};

// Exact comparison, without a tolerance: both sides come from the same calculation on the same
// input.
bool sameFov(const FovTangents& a, const FovTangents& b)
{
    return a.up == b.up && a.down == b.down && a.left == b.left && a.right == b.right;
}

TEST_F(HmdStateTest, DescriptorKindAndCapabilitiesFollowTheProductName)
{
    struct Case {
        const char* productName;
        bool extendedDesktop;
        int32_t kind;
        uint32_t hmdCaps, trackingCaps, distortionCaps;
    };
    // The hardware is the HX2's in each row, so the differences come from the name and the desktop
    // flag alone. The flag adds 0x0008 (0x1281 becomes 0x1289). An HX2 name adds 0x0280, 0x0040
    // and 0x0080 to the three capability words compared with an HX1 name. A name holding both, as
    // in the fourth row, counts as HX1, so the order of the name checks matters; a name with
    // neither, even an empty one, gives kind 7.
    const Case cases[] = {
        {"Lentis Visor HX2", true, 6, 0x1289, 0x0070, 0x100EB},
        {"Lentis Visor HX2", false, 6, 0x1281, 0x0070, 0x100EB},
        {"Lentis Visor HX1", true, 3, 0x1009, 0x0030, 0x1006B},
        {"HX1 with HX2 parts", false, 3, 0x1001, 0x0030, 0x1006B},
        {"Lentis Prototype", true, 7, 0x1009, 0x0030, 0x1006B},
        {"", false, 7, 0x1001, 0x0030, 0x1006B},
    };
    for (const Case& c : cases) {
        HmdHardwareInfo info = hx2();
        info.productName = c.productName;
        info.extendedDesktop = c.extendedDesktop;
        HMDState probe(Service::ServiceHmdTicket{}, info, nullptr, nullptr);
        const HmdDescriptor& d = probe.descriptor;
        SCOPED_TRACE(c.productName);
        EXPECT_EQ(d.kind, c.kind);
        EXPECT_EQ(d.hmdCapabilities, c.hmdCaps);
        EXPECT_EQ(d.trackingCapabilities, c.trackingCaps);
        EXPECT_EQ(d.distortionCapabilities, c.distortionCaps);
        EXPECT_STREQ(d.productName, c.productName);
        // The way back works from the address of the descriptor inside the state, so d must be a
        // reference here; a copy would not lead to the probe.
        EXPECT_EQ(HMDState::fromDescriptor(&d), &probe);
    }
}

TEST_F(HmdStateTest, DescriptorCopiesTheHardwareAndTakesTheStereoChainsFieldsOfView)
{
    HmdHardwareInfo info = hx2();
    // Two different non-zero values, so that a position left at zero or with x and y swapped is
    // noticed.
    info.desktopPosition = {1920, 40};
    const HMDState& s = *make(info);
    const HmdDescriptor& d = s.descriptor;
    EXPECT_STREQ(d.manufacturer, "Lentis");
    EXPECT_EQ(d.vendorId, info.vendorId);
    EXPECT_EQ(d.productId, info.productId);
    EXPECT_STREQ(d.serialNumber, info.serialNumber.c_str());
    EXPECT_EQ(d.firmwareMajor, info.firmwareMajor);
    EXPECT_EQ(d.firmwareMinor, info.firmwareMinor);
    EXPECT_EQ(d.cameraFrustumHFov, info.cameraFrustumHFov);
    EXPECT_EQ(d.cameraFrustumVFov, info.cameraFrustumVFov);
    EXPECT_EQ(d.cameraFrustumNearZ, info.cameraFrustumNearZ);
    EXPECT_EQ(d.cameraFrustumFarZ, info.cameraFrustumFarZ);
    EXPECT_EQ(d.resolution.width, info.resolution.width);
    EXPECT_EQ(d.resolution.height, info.resolution.height);
    EXPECT_EQ(d.desktopPosition.x, 1920);
    EXPECT_EQ(d.desktopPosition.y, 40);
    EXPECT_STREQ(d.displayDeviceName, info.displayDeviceName.c_str());
    EXPECT_EQ(d.displayId, info.displayId);
    // The HX2 panel scans from right to left: the right eye first.
    EXPECT_EQ(d.eyeDrawOrder[0], 1);
    EXPECT_EQ(d.eyeDrawOrder[1], 0);

    // Repeats the stereo chain outside the state: hardware and profile give the layout, the layout
    // gives each eye's distortion parameters, and those give both fields of view. It has to start
    // from the same built-in profile that make() used for the comparison to be exact.
    Ptr<Profile> profile = Ptr<Profile>::adopt(ProfileManager::instance()->builtInProfile(info.hardwareType));
    const HmdOpticsLayout layout = buildOpticsLayout(info, profile.get());
    for (EyeIndex eye : {0, 1}) {
        const EyeDistortionParams params = buildEyeDistortionParams(eye, layout);
        EXPECT_TRUE(sameFov(d.recommendedFov[eye], recommendedEyeFov(eye, params, layout, 0.5235988f))) << eye;
        EXPECT_TRUE(sameFov(d.widestFov[eye], panelFovLimit(eye, params))) << eye;
        EXPECT_GT(d.recommendedFov[eye].up, 0.0f);
    }

    // The opposite order on the other model shows that the draw order follows the hardware and is
    // not fixed.
    HMDState hx1State(Service::ServiceHmdTicket{}, hx1(), nullptr, nullptr);
    EXPECT_EQ(hx1State.descriptor.eyeDrawOrder[0], 0);
    EXPECT_EQ(hx1State.descriptor.eyeDrawOrder[1], 1);
}

TEST_F(HmdStateTest, SerialNumberIsCutToTwentyThreeCharacters)
{
    // The lengths lie around the limit: 23 characters fit whole, while the 24 letters A to X lose
    // the X.
    const struct {
        std::string serial, expected;
    } cases[] = {
        {"", ""},
        {"LVHX2A1726000413", "LVHX2A1726000413"},
        {std::string(23, 'S'), std::string(23, 'S')},
        {"ABCDEFGHIJKLMNOPQRSTUVWX", "ABCDEFGHIJKLMNOPQRSTUVW"},
        {std::string(60, 'Z'), std::string(23, 'Z')},
    };
    for (const auto& c : cases) {
        HmdHardwareInfo info = hx2();
        info.serialNumber = String(c.serial.c_str());
        HMDState probe(Service::ServiceHmdTicket{}, info, nullptr, nullptr);
        EXPECT_EQ(std::string(probe.descriptor.serialNumber), c.expected);
        // Holds for the short serials too, not just for those that were cut.
        EXPECT_EQ(probe.descriptor.serialNumber[23], '\0');
    }
}

TEST_F(HmdStateTest, NamedValuesComeFromTheHardwareThenTheProfile)
{
    HMDState& s = *make(hx2());
    // No expected value is negative, so a result of -1 can only be the default passed in, meaning
    // that the name was not found.
    EXPECT_EQ(s.floatProperty("LensSeparation", -1.0f), 0.0635f);
    EXPECT_EQ(s.floatProperty("VsyncToNextVsync", -1.0f), 0.013333f);
    EXPECT_EQ(s.floatProperty("PixelPersistence", -1.0f), 0.002f);
    EXPECT_EQ(s.floatProperty("EyeHeight", -1.0f), 1.675f);
    EXPECT_EQ(s.floatProperty("IPD", -1.0f), 0.064f);
    EXPECT_EQ(s.floatProperty("eyeheight", -1.0f), -1.0f) << "names are case-sensitive";
    EXPECT_EQ(s.floatProperty("NoSuchValue", 2.5f), 2.5f);
    EXPECT_EQ(s.floatProperty(nullptr, 2.5f), 2.5f);
    EXPECT_EQ(s.intProperty("NoSuchValue", 9), 9);
    EXPECT_EQ(s.intProperty(nullptr, 9), 9);
    // Only the return value is checked: setting a "server:" value succeeds even with no service
    // client.
    EXPECT_TRUE(s.setIntProperty("server:Anything", 3));

    // The same hardware without a profile: EyeHeight now falls back to the default, which shows
    // that the 1.675 above came from the profile.
    HMDState bare(Service::ServiceHmdTicket{}, hx2(), nullptr, nullptr);
    EXPECT_EQ(bare.floatProperty("EyeHeight", 1.5f), 1.5f) << "no profile: the default";
}

TEST_F(HmdStateTest, CapabilitiesFollowTheHardwareTypeAndSwitchTheFrameClock)
{
    HmdHardwareInfo type6 = hx2(); // hardware type 6
    HMDState& low = *make(type6);
    low.applyHmdCaps(0x0280);
    EXPECT_EQ(low.activeCaps, 0u) << "below type 7 the HX2 bits are dropped";
    EXPECT_EQ(low.serviceCaps, 0u);

    HmdHardwareInfo type7 = hx2();
    type7.hardwareType = 7;
    HMDState s(Service::ServiceHmdTicket{}, type7, nullptr, nullptr);
    // Marks set by hand to tell a reset from no reset: a restart clears the count of durations but
    // must keep the frame number.
    s.frameClock.frameDurations.count = 5;
    s.frameClock.timing.frameNumber = 17;
    s.applyHmdCaps(0x0280);
    EXPECT_EQ(s.activeCaps, 0x0280u);
    EXPECT_EQ(s.serviceCaps, 0x0280u) << "without a service the forwarded bits count as granted";
    EXPECT_EQ(s.frameClock.frameDurations.count, 0) << "a change of 0x200 restarts the frame timing";
    EXPECT_EQ(s.frameClock.timing.frameNumber, 17u);
    // Set again because the restart just cleared it; the same capabilities a second time must
    // leave it at 5.
    s.frameClock.frameDurations.count = 5;
    s.applyHmdCaps(0x0280);
    EXPECT_EQ(s.frameClock.frameDurations.count, 5) << "no change, no reset";

    EXPECT_TRUE(s.frameClock.waitForSync);
    // Bit 0x1000 works inversely: setting it stops the waiting for sync, and clearing it resumes
    // it.
    s.applyHmdCaps(0x1280);
    EXPECT_FALSE(s.frameClock.waitForSync);
    EXPECT_EQ(s.serviceCaps, 0x0280u) << "0x1000 stays local";
    s.applyHmdCaps(0x0280);
    EXPECT_TRUE(s.frameClock.waitForSync);

    // With every bit requested, what remains is the mask for this hardware type. The forwarded
    // part is the same mask without the local bit: 0x33F0 less 0x1000 is 0x23F0.
    s.applyHmdCaps(0xFFFFFFFFu);
    EXPECT_EQ(s.activeCaps, 0x33F0u);
    EXPECT_EQ(s.serviceCaps, 0x23F0u);
}

TEST_F(HmdStateTest, MirroringBitSwitchesTheDisplayShim)
{
    HMDState& s = *make(hx2());
    Win32::DisplayShim& shim = Win32::DisplayShim::instance();
    // The shim is one shared instance that other states switch as well, so the test sets its
    // starting value instead of relying on what ran before.
    shim.enabled = true;
    s.applyHmdCaps(0x2000);
    EXPECT_FALSE(shim.enabled);
    // The same request again must not flip the shim back: the bit sets a level and is no toggle.
    s.applyHmdCaps(0x2000);
    EXPECT_FALSE(shim.enabled);
    s.applyHmdCaps(0);
    EXPECT_TRUE(shim.enabled);
}

TEST_F(HmdStateTest, SnapshotsReadTheRecordButReportNoTrackingWithoutAService)
{
    HMDState& s = *make(hx2());
    // Asked before the reader has a record: the poses must be identity rotations, with w = 1, not
    // all zeros.
    TrackingSnapshot none = s.trackingSnapshot(1.0);
    EXPECT_EQ(none.head.pose.orientation.w, 1.0f);
    EXPECT_EQ(none.trackerPose.orientation.w, 1.0f);
    EXPECT_EQ(none.levelTrackerPose.orientation.w, 1.0f);
    EXPECT_EQ(none.trackingStatus, 0u);

    // Static because the reader keeps pointing at the block until TearDown deletes the state,
    // after this function's locals are gone.
    alignas(64) static unsigned char block[TrackingMappingSize];
    std::memset(block, 0, sizeof block);
    SharedTrackingRecord r;
    r.head.pose.orientation = {0.0, 0.2588190451, 0.0, 0.9659258263}; // 30 degrees of yaw
    // Equal to the time asked for below, so the orientation expected back is the recorded one.
    r.head.sampleTime = 10.0;
    // Non-zero on purpose: the snapshot must still report status 0, although its pose is read from
    // this record.
    r.statusFlags = TrackingStatus_OrientationTracked | TrackingStatus_HmdConnected;
    TrackingWriter(block).publish(r);
    s.reader.setRecord(block);
    const TrackingSnapshot read = s.trackingSnapshot(10.0);
    EXPECT_NEAR(read.head.pose.orientation.y, 0.2588190451, 1e-6);
    EXPECT_EQ(read.trackingStatus, 0u) << "no connected service";
}

TEST_F(HmdStateTest, MeshesOnlyForEyesZeroAndOneIntoARecord)
{
    HMDState& s = *make(hx2());
    const FovTangents fov = s.descriptor.recommendedFov[0];
    EXPECT_FALSE(s.buildDistortionGrid(0, fov, nullptr));

    // The made-up pointer and counts are never used as a mesh or freed; they only show whether a
    // refused call wrote to the record.
    DistortionGrid untouched{reinterpret_cast<DistortionGridVertex*>(0x10), nullptr, 7, 8};
    for (EyeIndex eye : {-1, 2, 1000}) {
        EXPECT_FALSE(s.buildDistortionGrid(eye, fov, &untouched)) << eye;
        EXPECT_EQ(untouched.vertexCount, 7u);
    }

    for (EyeIndex eye : {0, 1}) {
        DistortionGrid grid{}, expected{};
        ASSERT_TRUE(s.buildDistortionGrid(eye, fov, &grid));
        // The free function gets the layout and eye parameters held by the state, so the two
        // meshes must match byte for byte. Eye 1 also uses eye 0's field of view, which does no
        // harm as both calls receive it.
        ASSERT_TRUE(buildDistortionGrid(eye, fov, s.renderInfo.layout, s.renderInfo.eyes[eye], &expected));
        EXPECT_EQ(grid.vertexCount, DistortionGridVertexCount);
        EXPECT_EQ(grid.indexCount, DistortionGridIndexCount);
        EXPECT_EQ(std::memcmp(grid.vertices, expected.vertices, sizeof(DistortionGridVertex) * grid.vertexCount), 0);
        EXPECT_EQ(std::memcmp(grid.indices, expected.indices, sizeof(uint16_t) * grid.indexCount), 0);
        // Each successful build leaves its caller a mesh to free, so both are released in every
        // round.
        freeDistortionGrid(&grid);
        freeDistortionGrid(&expected);
    }
}

TEST_F(HmdStateTest, FirstTickShowsTheNoticeForFifteenSecondsAndRecordsTheShowing)
{
    HMDState& s = *make(hx2());
    HealthWarningState w = s.healthWarning.tick(s, 100.0);
    EXPECT_EQ(w.shown, 1);
    EXPECT_EQ(w.shownSinceSeconds, 100.0);
    EXPECT_EQ(w.dismissibleAfterSeconds, 115.0) << "never shown to this user: 15 s";
    EXPECT_STREQ(s.healthWarning.cachedUser.c_str(), "default");
    // Kept in calendar seconds, unlike the tick's own time of 100.0, which only serves to measure
    // the display period.
    EXPECT_GT(s.healthWarning.cachedLastShown, 1600000000) << "the calendar time of the showing";

    // 200 is well past 115, so a notice that ended by time alone would be gone by now; the start
    // time must not move either.
    w = s.healthWarning.tick(s, 200.0);
    EXPECT_EQ(w.shown, 1) << "only a tap dismisses it";
    EXPECT_EQ(w.shownSinceSeconds, 100.0);
    // The user's name ends the key, so each user has a separate record of the last showing.
    EXPECT_TRUE(CAPI::lastShownKey("default") == "server:HASWLastDisplayedTime:default");
}

} // namespace
