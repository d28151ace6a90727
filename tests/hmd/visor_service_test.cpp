// The visor interface against a real tracking-service process on a port of
// its own: opening the simulated headsets, named values, capabilities and tracking
// configuration, the notice timer with the service's stored times, frame
// timing and eye poses over real frames, a service that dies, no service at
// all, many start-up / open / clean-up cycles, closing single HMDs (the
// service's limit, calls in progress) and indices the service lacks.
#include "hmd/hmd_state.h"
#include "hmd/tracking_writer.h"
#include "kernel/shared_memory.h"
#include "kernel/clock.h"
#include "lvr/visor.h"
#include "net/service_client.h"
#include "profile/profile_manager.h"
#include "service/call_handlers.h"
#include "service/headset_model.h"
#include "service/options.h"
#include "service/service_test_support.h"
#include "service/visor_service_fixture.h"
#include "stereo/eye_distortion.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace LVR;
using LVR::CAPI::HMDState;

constexpr double Pi = 3.14159265358979323846;

// The angle between two rotations, degrees.
double degreesBetween(const Quat4f& a, const Quatd& b)
{
    // The dot product of two unit quaternions is the cosine of half the angle between them. A
    // quaternion and its negation are the same rotation, so the sign is dropped; otherwise equal
    // rotations of opposite sign would read as 360 degrees apart.
    const double dot = std::fabs(a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w);
    // Rounding can push the dot product just above 1, where acos gives NaN and every comparison in
    // the tests would fail. As an example, rotations 30 degrees apart give a dot of cos 15 =
    // 0.966, and twice 15 is 30. The result lies between 0 and 180.
    return 2.0 * std::acos(std::min(1.0, dot)) * 180.0 / Pi;
}

double degreesBetween(const Quat4f& a, const Quat4f& b)
{
    return degreesBetween(a, Quatd{double(b.x), double(b.y), double(b.z), double(b.w)});
}

// The number after "name=" in a status line, or -1.
long statusField(const std::string& status, const std::string& name)
{
    // The leading space keeps a name from matching the tail of a longer one, so a field at the
    // very start of the line is not found. The 2 added to the offset skips that space and the
    // equals sign: for " hmds=2" the digits begin 6 characters after the match.
    const size_t at = status.find(" " + name + "=");
    return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + name.size() + 2, nullptr, 10);
}

// Adds two ways of looking at the service from outside: the number of HMDs it says it holds, and
// whether a call gets its answer without it. The second stops the process, so a call that needs a
// reply hangs while one served from the runtime's own state returns.
class VisorServiceTest : public LVR::Test::VisorServiceFixture {
protected:
    // Asks the service again on each call. A status line without the field gives -1, which matches
    // none of the counts the tests expect.
    long serviceHmds() { return statusField(service->command("status"), "hmds"); }
    // After a clean-up: the service releases a client's HMDs when it sees the
    // client's connection end, a moment after visorCleanup has closed it.
    long serviceHmdsOnceReleased()
    {
        long count = serviceHmds();
        // Up to 300 waits of 10 ms, about 3 s in all. The last count read is returned even when it
        // is not 0, so a failed expectation shows how many HMDs were left.
        for (int i = 0; i < 300 && count != 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            count = serviceHmds();
        }
        return count;
    }

    // Runs f on another thread; false when it has not returned within 2 s
    // (the service is then let go on so that the call can end).
    template <class F>
    bool returnsWhileServiceStopped(F f)
    {
        EXPECT_TRUE(service->stop());
        // The launch policy has to be named: under the default one the call may be deferred, and
        // wait_for would then never report it as ready.
        auto done = std::async(std::launch::async, f);
        // The verdict is taken before the service is let go on. A call that finishes only because
        // the service runs again therefore counts as one that waited.
        const bool quick = done.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        service->signal(SIGCONT);
        // The callables passed in capture the caller's locals by reference, so the call must have
        // ended before this returns. Waiting before the SIGCONT could block for as long as the
        // call depends on the service.
        done.wait();
        return quick;
    }
};

TEST_F(VisorServiceTest, OpensTheHX2WithItsDescriptor)
{
    startService({"--model", "hx2"});
    HmdDescriptor* hmd = startAndOpen();
    ASSERT_NE(hmd, nullptr);
    // The expected hardware description is built in the test process, so the descriptor that came
    // through the service is held against an independent copy.
    const HmdHardwareInfo model = Service::makeHeadsetModel(Service::HeadsetKind::HX2, {0, 0}).info;

    EXPECT_EQ(hmd->kind, 6);
    EXPECT_EQ(hmd->hmdCapabilities, 0x1289u) << "extended desktop";
    EXPECT_EQ(hmd->trackingCapabilities, 0x0070u);
    EXPECT_EQ(hmd->distortionCapabilities, 0x100EBu);
    EXPECT_EQ(hmd->eyeDrawOrder[0], 1);
    EXPECT_EQ(hmd->eyeDrawOrder[1], 0);
    EXPECT_STREQ(hmd->productName, "Lentis Visor HX2");
    EXPECT_STREQ(hmd->serialNumber, model.serialNumber.c_str());
    EXPECT_EQ(hmd->resolution.width, 1920);
    EXPECT_EQ(hmd->resolution.height, 1080);

    Ptr<Profile> profile = Ptr<Profile>::adopt(ProfileManager::instance()->builtInProfile(model.hardwareType));
    const HmdOpticsLayout layout = buildOpticsLayout(model, profile.get());
    for (EyeIndex eye : {0, 1}) {
        const EyeDistortionParams params = buildEyeDistortionParams(eye, layout);
        // The expected view angles come from the same optics functions applied to the local
        // description, which is why the comparisons are exact and not within a tolerance.
        const FovTangents fov = recommendedEyeFov(eye, params, layout, MaxEyeRotation);
        EXPECT_EQ(hmd->recommendedFov[eye].up, fov.up);
        EXPECT_EQ(hmd->recommendedFov[eye].down, fov.down);
        EXPECT_EQ(hmd->recommendedFov[eye].left, fov.left);
        EXPECT_EQ(hmd->recommendedFov[eye].right, fov.right);
        // Both sizes start from equal tangents, as the four checks above have shown, so a
        // difference here would come from the size calculation or the distortion parameters.
        const PixelSize want = recommendedTextureSize(params, fov, 1.0f);
        const PixelSize size = visorRecommendedEyeTextureSize(hmd, eye, hmd->recommendedFov[eye], 1.0f);
        EXPECT_EQ(size.width, want.width);
        EXPECT_EQ(size.height, want.height);
        EXPECT_GT(size.width, 0);
    }
    EXPECT_EQ(serviceHmds(), 1);
}

// The words differ from the HX2's in a few bits: the HMD capabilities lack 0x280, the tracking
// capabilities lack 0x40 and the distortion capabilities lack 0x80. The eyes are also drawn in the
// opposite order.
TEST_F(VisorServiceTest, OpensTheHX1WithItsWords)
{
    startService({"--model", "hx1"});
    HmdDescriptor* hmd = startAndOpen();
    ASSERT_NE(hmd, nullptr);
    EXPECT_EQ(hmd->kind, 3);
    EXPECT_EQ(hmd->hmdCapabilities, 0x1009u);
    EXPECT_EQ(hmd->trackingCapabilities, 0x0030u);
    EXPECT_EQ(hmd->distortionCapabilities, 0x1006Bu);
    EXPECT_EQ(hmd->eyeDrawOrder[0], 0);
    // The second argument may name bits the headset lacks, here 0x40, and tracking still starts.
    // The same bit in the third argument, the required ones, makes the call fail.
    EXPECT_TRUE(visorStartTracking(hmd, 0x70, 0));
    EXPECT_FALSE(visorStartTracking(hmd, 0x70, 0x40)) << "the HX1 tracks no position";
}

// Tells the sources of the values apart by stopping the service during a read. The defaults passed
// in differ from the expected figures, so a value that was not found cannot pass for the real one.
TEST_F(VisorServiceTest, NamedValuesComeFromTheHardwareTheServiceAndTheProfile)
{
    startService();
    HmdDescriptor* hmd = startAndOpen();
    ASSERT_NE(hmd, nullptr);
    float lensSeparation = 0.0f;
    EXPECT_TRUE(returnsWhileServiceStopped([&] { lensSeparation = visorGetFloatProperty(hmd, "LensSeparation", 0); }))
        << "the hardware figure needs no service";
    EXPECT_EQ(lensSeparation, 0.0635f);

    // The runtime told the service the pupil depth when it opened the HMD.
    const float depth = centerPupilDepth(HMDState::fromDescriptor(hmd)->renderInfo.layout);
    EXPECT_FLOAT_EQ(visorGetFloatProperty(hmd, "CenterPupilDepth", -1.0f), depth);
    // False is the wanted answer: the read was still waiting after 2 s and ended only once the
    // service was let go on.
    EXPECT_FALSE(returnsWhileServiceStopped([&] { visorGetFloatProperty(hmd, "CenterPupilDepth", -1.0f); }))
        << "the pupil depth is the service's";
    EXPECT_EQ(visorGetFloatProperty(hmd, "EyeHeight", 0.0f), 1.675f);
}

TEST_F(VisorServiceTest, CapabilityRoundTripsAndTrackingConfiguration)
{
    startService();
    HmdDescriptor* hmd = startAndOpen();
    ASSERT_NE(hmd, nullptr);
    // The state behind the public descriptor, used to check fields that the visor calls do not
    // return.
    HMDState* state = HMDState::fromDescriptor(hmd);

    visorSetHmdCaps(hmd, 0x2000);
    EXPECT_EQ(state->serviceCaps, 0x2000u) << "the bits the service put in force";
    EXPECT_TRUE(returnsWhileServiceStopped([&] { visorSetHmdCaps(hmd, 0x2000); }))
        << "the same value again sends nothing";
    // 0x1280 is 0x1000 plus 0x280, so 0x1000 remains after the drop. It also leaves out 0x2000,
    // which is why the bits in force at the service go back to 0.
    visorSetHmdCaps(hmd, 0x1280);
    EXPECT_EQ(state->activeCaps, 0x1000u) << "hardware type 6 drops 0x280";
    EXPECT_EQ(state->serviceCaps, 0u);
    EXPECT_FALSE(state->frameClock.waitForSync);

    EXPECT_TRUE(visorStartTracking(hmd, 0x70, 0));
    // Here the position bit 0x40 can be required, unlike on the HX1, where the same call is
    // refused.
    EXPECT_TRUE(visorStartTracking(hmd, 0x70, 0x40));
    EXPECT_FALSE(visorStartTracking(hmd, 0x70, 0x100)) << "a required bit the headset lacks";

    EXPECT_TRUE(visorBindWindow(hmd, 0x4a00007, nullptr, nullptr));
    EXPECT_EQ(state->window, 0x4a00007u);
}

TEST_F(VisorServiceTest, NoticeTimesComeFromTheServicesStoredLastShownTime)
{
    startService({"--rate", "5"});
    HmdDescriptor* hmd = startAndOpen();
    ASSERT_NE(hmd, nullptr);
    HealthWarningState w{};
    visorHealthWarningState(hmd, &w);
    EXPECT_EQ(w.shown, 1);
    // Only the distance between the two times is checked, as the moment of showing depends on when
    // the HMD was opened. It is 15 s for a user with no stored showing and 6 s once one is stored.
    EXPECT_DOUBLE_EQ(w.dismissibleAfterSeconds - w.shownSinceSeconds, 15.0) << "never shown to this user";

    // The service keeps running through the clean-up, so the time stored by the first showing is
    // there for the next open to read.
    visorCleanup();
    hmd = startAndOpen();
    ASSERT_NE(hmd, nullptr);
    visorHealthWarningState(hmd, &w);
    EXPECT_EQ(w.shown, 1);
    EXPECT_DOUBLE_EQ(w.dismissibleAfterSeconds - w.shownSinceSeconds, 6.0) << "the same user again";

    // A tap on the headset asks for dismissal; the notice stays until the
    // dismissible time and does not come back while the HMD stays open.
    HMDState* state = HMDState::fromDescriptor(hmd);
    EXPECT_EQ(service->command("tap"), "ok tap");
    const double until = SystemClock::seconds() + 3.0;
    // The tap is noticed by asking for the notice state, so the loop has to keep calling it. The
    // limit of 3 s lies well inside the 6 s of the repeat notice, so the notice must still be up
    // when the loop ends.
    while (!state->healthWarning.dismissRequested && SystemClock::seconds() < until) {
        visorHealthWarningState(hmd, &w);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(state->healthWarning.dismissRequested);
    EXPECT_EQ(w.shown, 1) << "not dismissible yet";
    const double dismissible = w.dismissibleAfterSeconds;
    // The tick is called directly with chosen times, which spares the test the real wait. The
    // later times, 1 s and 60 s on, show that a dismissed notice stays away.
    EXPECT_EQ(state->healthWarning.tick(*state, dismissible).shown, 0);
    EXPECT_EQ(state->healthWarning.tick(*state, dismissible + 1.0).shown, 0);
    EXPECT_EQ(state->healthWarning.tick(*state, dismissible + 60.0).shown, 0);
}

TEST_F(VisorServiceTest, FramesAndEyePosesFollowTheServicesHead)
{
    startService();
    HmdDescriptor* hmd = startAndOpen();
    ASSERT_NE(hmd, nullptr);

    double previousStart = 0.0;
    for (int frame = 0; frame < 30; ++frame) {
        const FrameTimes t = visorFrameTimingBegin(hmd, 0);
        // The first frame has no predecessor to measure from, so its delta is exactly 0; from the
        // second on it must be positive.
        if (frame == 0)
            EXPECT_EQ(t.frameDeltaSeconds, 0.0f);
        else
            EXPECT_GT(t.frameDeltaSeconds, 0.0f);
        EXPECT_GT(t.frameStartSeconds, previousStart);
        EXPECT_GT(t.eyeScanTimes[0], t.frameStartSeconds);
        EXPECT_GT(t.eyeScanTimes[1], t.frameStartSeconds);
        previousStart = t.frameStartSeconds;
        for (EyeIndex eye : hmd->eyeDrawOrder) {
            const RigidPose pose = visorPredictedEyePose(hmd, eye);
            Mat4f warp[2];
            visorEyeTimewarpMatrices(hmd, eye, pose, warp);
        }
        // Stands in for the drawing between the pose reads and the end of the frame. It also
        // spaces the frames, so 30 of them take at least a third of a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(11));
        visorFrameTimingEnd(hmd);
    }

    Posed fixed;
    ASSERT_TRUE(Service::parsePose("30,0,0,0,0,0", fixed));
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // reply begins with "ok" whatever follows.
    EXPECT_EQ(service->command("pose 30 0 0 0 0 0").rfind("ok", 0), 0u);
    // Starts at the largest angle degreesBetween can give, so the loop reads at least one frame.
    // The pose needs time to reach the shared record, hence the polling, with a whole frame each
    // time because the eye pose belongs to the frame.
    double off = 180.0;
    const double until = SystemClock::seconds() + 3.0;
    while (off > 0.1 && SystemClock::seconds() < until) {
        visorFrameTimingBegin(hmd, 0);
        off = degreesBetween(visorPredictedEyePose(hmd, 0).orientation, fixed.orientation);
        visorFrameTimingEnd(hmd);
    }
    EXPECT_LE(off, 0.1) << "the fixed yaw is read back";
    const TrackingSnapshot s = visorTrackingSnapshot(hmd, visorTimeSeconds());
    EXPECT_EQ(s.trackingStatus & 0x81u, 0x81u) << "orientation tracked, HMD connected";

    // Each pose is its own frame's: outside a frame the eye's pose is the
    // head's at the last frame's scan-out, a moment that stays where it was.
    const auto framePose = [&] {
        // The pose is read between begin and end so that it is predicted for this frame's own
        // scan-out. Two calls some time apart then give poses for two different moments.
        visorFrameTimingBegin(hmd, 0);
        const Quat4f orientation = visorPredictedEyePose(hmd, 0).orientation;
        visorFrameTimingEnd(hmd);
        return orientation;
    };
    EXPECT_EQ(service->command("sway").rfind("ok", 0), 0u);
    // Gives the sway time to replace the fixed pose before the first sample; the 300 ms that
    // follow let the head turn clearly more than the 0.5 degrees asked for.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Quat4f a = framePose();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const Quat4f b = framePose();
    EXPECT_GT(degreesBetween(a, b), 0.5) << "the swaying head moves";
}

TEST_F(VisorServiceTest, KilledServiceLeavesTheLastPoseWithTheLostBitAlone)
{
    startService({"--pose", "-20,0,0,0,0,0"});
    HmdDescriptor* hmd = startAndOpen();
    ASSERT_NE(hmd, nullptr);
    Posed fixed;
    ASSERT_TRUE(Service::parsePose("-20,0,0,0,0,0", fixed));
    TrackingSnapshot s = visorTrackingSnapshot(hmd, visorTimeSeconds());
    EXPECT_NE(s.trackingStatus, 0u);
    // Copied into a string of the test's own, because the state that holds the ticket is gone
    // after the clean-up, when the name is still needed.
    const std::string recordName = HMDState::fromDescriptor(hmd)->ticket.stateMemoryName.c_str();

    stopService(SIGKILL);
    const double until = SystemClock::seconds() + 5.0;
    // The loop waits for the lost bit alone, not merely for the bit to appear, so a status that
    // still had tracked or connected bits would run into the 5 s limit.
    while (s.trackingStatus != TrackingStatus_HmdLost && SystemClock::seconds() < until) {
        s = visorTrackingSnapshot(hmd, visorTimeSeconds());
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(s.trackingStatus, uint32_t(TrackingStatus_HmdLost)) << "lost, nothing tracked or connected";
    EXPECT_EQ(visorLastError(nullptr, 0), VisorResult_HmdLost);
    EXPECT_LE(degreesBetween(s.head.pose.orientation, fixed.orientation), 0.1) << "the last published pose";
    EXPECT_LE(degreesBetween(visorPredictedEyePose(hmd, 1).orientation, fixed.orientation), 0.1);

    // Nothing waits for the dead service.
    EXPECT_EQ(visorGetFloatProperty(hmd, "CenterPupilDepth", 0.5f), 0.5f);
    visorSetHmdCaps(hmd, 0x2000);
    EXPECT_EQ(HMDState::fromDescriptor(hmd)->serviceCaps, 0u);
    EXPECT_FALSE(visorStartTracking(hmd, 0x70, 0));
    visorCleanup();
    // A shared memory object outlives the processes that used it until its name is unlinked, so
    // without this each run would leave one behind. POSIX names start with a slash, which the
    // ticket's name does not carry.
    shm_unlink(("/" + recordName).c_str()); // the killed service could not
}

TEST_F(VisorServiceTest, AnHmdOfAServiceThatWentAwayStaysUntrackedUnderTheNextOne)
{
    startService();
    HmdDescriptor* stale = startAndOpen();
    ASSERT_NE(stale, nullptr);
    EXPECT_NE(visorTrackingSnapshot(stale, visorTimeSeconds()).trackingStatus & 0x80u, 0u);

    stopService(SIGKILL);
    startService();
    // The runtime is still started from before, so opening is enough to connect again. The count
    // of 1 below shows that the new service knows only this HMD and not the stale one.
    HmdDescriptor* fresh = visorOpenHmd(0); // the client reaches the new service
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(visorTrackingSnapshot(fresh, visorTimeSeconds()).trackingStatus & 0x81u, 0x81u);
    EXPECT_EQ(serviceHmds(), 1);

    // The old HMD died with its service: neither connected nor tracked, for
    // good, and nothing of it goes to the new service (whose ids may name
    // the new HMD).
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(visorTrackingSnapshot(stale, visorTimeSeconds()).trackingStatus, uint32_t(TrackingStatus_HmdLost))
            << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(visorGetFloatProperty(stale, "CenterPupilDepth", 0.0325f), 0.0325f);
    visorSetHmdCaps(stale, 0x2000);
    EXPECT_EQ(HMDState::fromDescriptor(stale)->serviceCaps, 0u);
    EXPECT_FALSE(visorStartTracking(stale, 0x70, 0));
    EXPECT_EQ(visorTrackingSnapshot(fresh, visorTimeSeconds()).trackingStatus & 0x81u, 0x81u);
    // The same request that had no effect through the stale HMD works through the fresh one, so
    // the refusal belongs to the old handle and not to the connection.
    visorSetHmdCaps(fresh, 0x2000);
    EXPECT_EQ(HMDState::fromDescriptor(fresh)->serviceCaps, 0x2000u);
    EXPECT_EQ(serviceHmds(), 1);
    visorCleanup();
    EXPECT_EQ(serviceHmdsOnceReleased(), 0);
}

// The way back from a restarted service: the lost HMD says so (status bit
// and last error) and keeps the old pose; closing it and opening again gives
// a tracked HMD of the new service with the new service's pose, several times
// over, and the service holds only the live one.
TEST_F(VisorServiceTest, ClosingALostHmdAndOpeningAgainTracksTheRestartedService)
{
    // Three poses serve two restarts, each going from one entry to the next. Neighbours are 55 and
    // 30 degrees apart, so a pose left over from the old service cannot pass the 0.1 degree check.
    const char* const yaws[] = {"-20,0,0,0,0,0", "35,0,0,0,0,0", "5,0,0,0,0,0"};
    startService({"--pose", yaws[0]});
    HmdDescriptor* hmd = startAndOpen();
    ASSERT_NE(hmd, nullptr);
    for (int restart = 1; restart < 3; ++restart) {
        Posed before, after;
        ASSERT_TRUE(Service::parsePose(yaws[restart - 1], before));
        ASSERT_TRUE(Service::parsePose(yaws[restart], after));
        const std::string recordName = HMDState::fromDescriptor(hmd)->ticket.stateMemoryName.c_str();
        stopService(SIGKILL);
        // Unlinking removes only the name. The HMD's existing mapping stays valid, so the old pose
        // can still be read and compared below.
        shm_unlink(("/" + recordName).c_str()); // the killed service could not
        startService({"--pose", yaws[restart]});

        TrackingSnapshot s = visorTrackingSnapshot(hmd, visorTimeSeconds());
        const double until = SystemClock::seconds() + 5.0;
        while (!(s.trackingStatus & TrackingStatus_HmdLost) && SystemClock::seconds() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            s = visorTrackingSnapshot(hmd, visorTimeSeconds());
        }
        EXPECT_EQ(s.trackingStatus, uint32_t(TrackingStatus_HmdLost)) << restart;
        EXPECT_EQ(s.trackingStatus & TrackingStatus_AnyTracked, 0u) << restart;
        EXPECT_EQ(visorLastError(nullptr, 0), VisorResult_HmdLost) << restart;
        EXPECT_LE(degreesBetween(s.head.pose.orientation, before.orientation), 0.1) << "the old service's pose";

        visorCloseHmd(hmd);
        hmd = visorOpenHmd(0);
        ASSERT_NE(hmd, nullptr) << restart;
        EXPECT_EQ(visorLastError(nullptr, 0), VisorResult_Ok);
        const double published = SystemClock::seconds() + 3.0;
        // The snapshot variable still holds the old service's pose, so it must be read once before
        // the condition is tested. After that the loop gives the new service up to 3 s to publish.
        do {
            s = visorTrackingSnapshot(hmd, visorTimeSeconds());
        } while (degreesBetween(s.head.pose.orientation, after.orientation) > 0.1 &&
                 SystemClock::seconds() < published);
        // The lost bit is part of the mask but not of the expected value, so this passes only when
        // that bit is clear and both the connected and orientation bits are set.
        EXPECT_EQ(s.trackingStatus & (TrackingStatus_HmdLost | 0x81u), 0x81u) << restart;
        EXPECT_LE(degreesBetween(s.head.pose.orientation, after.orientation), 0.1) << "the new service's pose";
        EXPECT_EQ(serviceHmds(), 1) << restart;
    }
    visorCleanup();
    EXPECT_EQ(serviceHmdsOnceReleased(), 0);
}

TEST_F(VisorServiceTest, TheNoticeTickWaitsForNothingWhileTheServiceIsStopped)
{
    startService();
    HmdDescriptor* hmd = startAndOpen();
    ASSERT_NE(hmd, nullptr);
    HealthWarningState w{};
    // The call has to return while the service cannot answer, so whatever it reports must already
    // be on the client's side.
    EXPECT_TRUE(returnsWhileServiceStopped([&] { visorHealthWarningState(hmd, &w); }))
        << "the first tick of a frame waited for the service";
    EXPECT_EQ(w.shown, 1);
    EXPECT_DOUBLE_EQ(w.dismissibleAfterSeconds - w.shownSinceSeconds, 15.0) << "the stored time read at the open";

    // The showing was sent without waiting and reached the service once it
    // ran again, on the same connection.
    const int32_t shownAt = HMDState::fromDescriptor(hmd)->healthWarning.cachedLastShown;
    EXPECT_GT(shownAt, 0);
    // The default of 0 cannot equal the positive time just checked, so a match means the service
    // really stored this showing.
    EXPECT_EQ(Service::NetClient::instance()->readIntValue(-1, "server:HASWLastDisplayedTime:default", 0), shownAt);
    EXPECT_EQ(visorTrackingSnapshot(hmd, visorTimeSeconds()).trackingStatus & 0x80u, 0x80u);
}

TEST_F(VisorServiceTest, SeveralThreadsStartOpenAndReadTogether)
{
    // As an application's threads would: each starts the runtime, opens an
    // HMD and reads it and the others' while the rest do the same. Every HMD
    // is opened once, and clean-up releases all of them.
    startService({"--rate", "200"});
    constexpr int Threads = 4;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The vector is made at its full size because atomics cannot be moved, as growing it would
        // require. The elements start as null, which the readers below take to mean not opened
        // yet.
        std::vector<std::atomic<HmdDescriptor*>> opened(Threads);
        std::atomic<int> ready{0};
        std::atomic<int> connectedReads{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < Threads; ++t) {
            threads.emplace_back([&, t] {
                ++ready;
                // Holds every thread until all have arrived, so that the start-ups and opens
                // really overlap instead of running one after another.
                while (ready.load() < Threads)
                    std::this_thread::yield();
                if (!visorStartup())
                    return;
                HmdDescriptor* hmd = visorOpenHmd(0);
                // Stored before the null check, so a failed open is seen by the main thread, as is
                // a failed start-up, which leaves the slot null.
                opened[size_t(t)] = hmd;
                if (!hmd)
                    return;
                for (int i = 0; i < 50; ++i) {
                    for (auto& other : opened) {
                        // Loaded once into a local, so the pointer tested for null is the same one
                        // that is then read. The bit test binds tighter than the logical and, so
                        // the condition asks for an HMD whose connected bit is set.
                        HmdDescriptor* h = other.load();
                        if (h && visorTrackingSnapshot(h, visorTimeSeconds()).trackingStatus & 0x80u)
                            ++connectedReads;
                    }
                    visorGetFloatProperty(hmd, "EyeHeight", 0.0f);
                    visorRecommendedEyeTextureSize(hmd, i % 2, hmd->recommendedFov[i % 2], 1.0f);
                }
            });
        }
        for (std::thread& t : threads)
            t.join();
        std::set<HmdDescriptor*> distinct;
        for (auto& hmd : opened) {
            EXPECT_NE(hmd.load(), nullptr);
            distinct.insert(hmd.load());
        }
        EXPECT_EQ(distinct.size(), size_t(Threads));
        // Each thread has stored its own HMD before its 50 passes, so it counts at least that one
        // each time: 4 threads times 50 makes 200. Reads of the others' HMDs come on top and
        // depend on timing.
        EXPECT_GE(connectedReads.load(), Threads * 50);
        EXPECT_EQ(serviceHmds(), Threads);
        visorCleanup();
        EXPECT_EQ(serviceHmdsOnceReleased(), 0) << "clean-up released every HMD opened";
    }
}

// The lower bound shows that the open keeps trying for a service that may still be starting, and
// the upper one that it gives up soon after 2 s.
TEST_F(VisorServiceTest, WithoutAServiceOpeningGivesUpAfterTwoSeconds)
{
    EXPECT_EQ(visorOpenHmd(0), nullptr) << "before start-up";
    ASSERT_TRUE(visorStartup());
    EXPECT_TRUE(visorStartup()) << "again: nothing more to do";
    const double start = SystemClock::seconds();
    EXPECT_EQ(visorOpenHmd(0), nullptr);
    const double took = SystemClock::seconds() - start;
    EXPECT_GE(took, 2.0);
    EXPECT_LE(took, 2.5);
}

// Creating an HMD at the service and building its state are separate steps. When the second fails,
// the id in the ticket still belongs to the caller, who must release it exactly once.
TEST_F(VisorServiceTest, FailedStateCreationLeavesOneReleaseToTheCaller)
{
    startService();
    ASSERT_TRUE(visorStartup());
    Service::NetClient* client = Service::NetClient::instance();
    ASSERT_NE(client, nullptr);
    Service::ServiceHmdTicket ticket;
    ASSERT_TRUE(client->createHmd(0, ticket));
    ASSERT_NE(ticket.serviceHmdId, -1);
    EXPECT_EQ(serviceHmds(), 1);

    Service::ServiceHmdTicket noRecord = ticket;
    // The id stays valid and only the record's name is wrong, so creation fails at the shared
    // memory and not at the service.
    noRecord.stateMemoryName = "lvr-no-such-tracking-record";
    EXPECT_EQ(HMDState::create(client, noRecord), nullptr);
    EXPECT_EQ(serviceHmds(), 1) << "the state built and destroyed did not release the HMD";
    Service::ServiceHmdTicket unknown = ticket;
    // An id the service has not handed out, so this time the failure comes from asking for the
    // hardware description.
    unknown.serviceHmdId = ticket.serviceHmdId + 1000;
    EXPECT_EQ(HMDState::create(client, unknown), nullptr) << "no hardware description";
    client->releaseHmd(ticket.serviceHmdId);
    EXPECT_EQ(serviceHmds(), 0);
}

// The service's record has the history of head states: a moment 50 ms ago
// is the head as it was then. A record as a service before the history made
// it (1,184 bytes) still opens, and a past moment gets its latest state.
TEST_F(VisorServiceTest, RecordsWithAndWithoutTheHistoryBothOpen)
{
    startService({"--motion", "sway"});
    ASSERT_TRUE(visorStartup());
    HmdDescriptor* hmd = visorOpenHmd(0);
    ASSERT_NE(hmd, nullptr);
    // The moment asked for next lies 50 ms back, so 100 ms of waiting puts it inside the recorded
    // history and not before its start.
    usleep(100000); // the history starts when the record is made
    const double past = visorTimeSeconds() - 0.05;
    const TrackingSnapshot then = visorTrackingSnapshot(hmd, past);
    EXPECT_EQ(then.head.sampleTime, past) << "interpolated at the moment asked";
    EXPECT_GT(degreesBetween(then.head.pose.orientation, visorTrackingSnapshot(hmd, past + 0.05).head.pose.orientation),
              0.01)
        << "the swaying head turned in 50 ms";

    // The process id keeps test runs side by side from sharing a name. Create-only mode below then
    // fails on a name that exists already, so the test never works on another record.
    const std::string name = "lvr_test_older_record_" + std::to_string(getpid());
    SharedMemorySettings settings;
    settings.name = name.c_str();
    settings.size = int32_t(TrackingMappingSize);
    settings.openMode = SharedMemory_CreateOnly;
    const Ptr<SharedMemory> older = SharedMemoryFactory::instance()->open(settings);
    ASSERT_TRUE(older);
    SharedTrackingRecord latest;
    latest.head.sampleTime = visorTimeSeconds();
    // An x of 1 marks this record, so the check at the end can tell that the state came from here
    // and not from the service's own record.
    latest.head.pose.position.x = 1.0;
    latest.statusFlags = TrackingStatus_HmdConnected | TrackingStatus_OrientationTracked;
    TrackingWriter(older->getData()).publish(latest);

    Service::NetClient* client = Service::NetClient::instance();
    Service::ServiceHmdTicket ticket;
    // A real HMD is created so that its hardware description can be fetched; only the record name
    // is then replaced with the older one's.
    ASSERT_TRUE(client->createHmd(0, ticket));
    ticket.stateMemoryName = name.c_str();
    std::unique_ptr<HMDState> state(HMDState::create(client, ticket));
    ASSERT_NE(state, nullptr);
    // Asks for 50 ms before the only state published. The sample time that comes back is the
    // record's own and not the one asked for, whereas with the history the two are equal.
    const TrackingSnapshot s = state->trackingSnapshot(latest.head.sampleTime - 0.05);
    EXPECT_EQ(s.head.sampleTime, latest.head.sampleTime);
    EXPECT_EQ(s.head.pose.position.x, 1.0f);
}

TEST_F(VisorServiceTest, CleanupClosesEveryOpenHmdAndCyclesLeaveNothing)
{
    startService({"--rate", "50"});
    ASSERT_TRUE(visorStartup());
    ASSERT_NE(visorOpenHmd(0), nullptr);
    ASSERT_NE(visorOpenHmd(0), nullptr);
    EXPECT_EQ(serviceHmds(), 2);
    visorCleanup();
    EXPECT_EQ(serviceHmdsOnceReleased(), 0);

    // Many cycles make a small leak add up: one HMD, thread or handle left behind each time would
    // amount to 1000 by the end.
    for (int cycle = 0; cycle < 1000; ++cycle) {
        ASSERT_TRUE(visorStartup());
        HmdDescriptor* hmd = visorOpenHmd(0);
        ASSERT_NE(hmd, nullptr) << cycle;
        visorCleanup();
    }
    EXPECT_EQ(serviceHmdsOnceReleased(), 0);
}

TEST_F(VisorServiceTest, ClosingAnHmdGivesItsPlaceInTheServiceBack)
{
    startService();
    ASSERT_TRUE(visorStartup());
    EXPECT_EQ(visorHmdCount(), 1);
    std::vector<HmdDescriptor*> open;
    // Fills the client's allowance exactly, so the next open is the first to be refused and a
    // single close is enough to make room again.
    for (size_t i = 0; i < Service::CallHandlers::MaxHmdsPerClient; ++i) {
        open.push_back(visorOpenHmd(0));
        ASSERT_NE(open.back(), nullptr) << i;
    }
    EXPECT_EQ(visorOpenHmd(0), nullptr) << "one client's limit";
    char message[128];
    EXPECT_EQ(visorLastError(message, sizeof message), VisorResult_Refused) << message;

    visorCloseHmd(open[3]);
    EXPECT_EQ(visorLastError(nullptr, 0), VisorResult_Ok);
    EXPECT_EQ(serviceHmds(), long(open.size()) - 1);
    visorCloseHmd(open[3]); // closed before: nothing happens
    EXPECT_EQ(visorLastError(nullptr, 0), VisorResult_InvalidHmd);
    EXPECT_EQ(serviceHmds(), long(open.size()) - 1);
    HmdDescriptor* again = visorOpenHmd(0);
    ASSERT_NE(again, nullptr) << "the ninth open after a close";
    EXPECT_EQ(visorTrackingSnapshot(again, visorTimeSeconds()).trackingStatus & 0x81u, 0x81u);
    EXPECT_EQ(serviceHmds(), long(open.size()));
    // The closed descriptor does not name the HMD opened next.
    EXPECT_NE(again, open[3]);
    // Had the new HMD taken over the closed descriptor's address, this call would close it and the
    // service's count would drop by one.
    visorCloseHmd(open[3]);
    EXPECT_EQ(visorLastError(nullptr, 0), VisorResult_InvalidHmd);
    EXPECT_EQ(serviceHmds(), long(open.size()));
    visorCloseHmd(again);
    for (size_t i = 0; i < open.size(); ++i) {
        // The fourth HMD is already closed. Closing it again would leave the invalid-HMD error
        // behind and fail the check on the last error below.
        if (i != 3)
            visorCloseHmd(open[i]);
    }
    EXPECT_EQ(visorLastError(nullptr, 0), VisorResult_Ok);
    EXPECT_EQ(serviceHmds(), 0);
    visorCleanup();
}

TEST_F(VisorServiceTest, AnIndexTheServiceLacksIsAnsweredAtOnce)
{
    startService();
    ASSERT_TRUE(visorStartup());
    // One headset means that only index 0 exists: 1 is the first past the end, 2 lies further out
    // and -1 is below the range. The message has to name the service's count.
    for (int32_t index : {1, 2, -1}) {
        const double start = visorTimeSeconds();
        EXPECT_EQ(visorOpenHmd(index), nullptr) << index;
        // Before the count was asked, such an open kept trying for 2 s.
        EXPECT_LT(visorTimeSeconds() - start, 1.5) << index;
        char message[128];
        EXPECT_EQ(visorLastError(message, sizeof message), VisorResult_NoSuchHmd) << index;
        EXPECT_NE(std::string(message).find("has 1"), std::string::npos) << message;
    }
    EXPECT_EQ(serviceHmds(), 0);
    visorCleanup();
}

// Frame-thread calls on an HMD while another thread closes it: the close
// waits for the call in progress, and every later call is refused without
// reading the freed descriptor.
TEST_F(VisorServiceTest, ClosingWaitsForCallsInProgressAndRefusesLaterOnes)
{
    startService();
    HmdDescriptor* hmd = startAndOpen();
    ASSERT_NE(hmd, nullptr);
    std::atomic<bool> closed{false};
    std::atomic<int> refusedAfterClose{0}, callsAfterClose{0};
    std::vector<std::thread> callers;
    for (int t = 0; t < 3; ++t) {
        callers.emplace_back([&] {
            const double until = visorTimeSeconds() + 20.0;
            // The callers stop after about 300 calls made once the HMD was closed, shared among
            // the three of them. The 20 s limit keeps a close that never returns from holding them
            // for good.
            while (callsAfterClose.load() < 300 && visorTimeSeconds() < until) {
                // Read before the calls, not after. A call that began before the close may rightly
                // succeed, and reading the flag afterwards could count it among those that had to
                // be refused.
                const bool wasClosed = closed.load();
                const TrackingSnapshot s = visorTrackingSnapshot(hmd, visorTimeSeconds());
                visorPredictedEyePose(hmd, 0);
                if (wasClosed) {
                    ++callsAfterClose;
                    if (s.trackingStatus == 0 && visorLastError(nullptr, 0) == VisorResult_InvalidHmd)
                        ++refusedAfterClose;
                }
            }
        });
    }
    // Lets the callers get into their loops, so that the close is likely to meet calls in
    // progress.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    visorCloseHmd(hmd);
    // Set only once the close has returned, so a caller that sees it true knows its next call
    // starts on a closed HMD.
    closed.store(true);
    for (std::thread& t : callers)
        t.join();
    EXPECT_EQ(refusedAfterClose.load(), callsAfterClose.load());
    // Without this the equality above would also hold at 0 and 0, when no call had come after the
    // close.
    EXPECT_GT(callsAfterClose.load(), 0);
    EXPECT_EQ(serviceHmds(), 0);
    visorCleanup();
}

} // namespace
