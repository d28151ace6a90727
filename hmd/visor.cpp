// The visor... functions: each checks its descriptor, finds the HMD state
// behind it and hands the work to the stereo math, the frame clock, the
// tracking reader or the service client.
#include "lvr/visor.h"

#include "display/display_startup.h"
#include "hmd/hmd_state.h"
#include "hmd/open_hmds.h"
#include "hmd/visor_errors.h"
#include "kernel/clock.h"
#include "kernel/system.h"
#include "kernel/thread.h"
#include "net/service_client.h"
#include "stereo/distortion_grid.h"
#include "stereo/eye_distortion.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

using LVR::CAPI::clearLastResult;
using LVR::CAPI::HMDState;
using LVR::CAPI::setLastResult;
using HmdUse = LVR::CAPI::OpenHmds::Use;

namespace {

// Start-up and clean-up hold the lifetime lock alone; opening, closing,
// counting and binding hold it shared, so they may run together but never
// beside a start-up or clean-up (which would create or destroy what they
// use). It is taken before an HMD is held (OpenHmds::Use).
std::shared_mutex& lifetimeLock()
{
    // A function-local static is constructed on first use, and only once even when several threads
    // arrive together, so the lock is ready for whichever call comes first.
    static std::shared_mutex lock;
    return lock;
}

// Process-wide state of the interface: written under the lifetime lock held
// alone; the started flag is also read without it.
std::atomic<bool> runtimeStarted{false};
// True when visorStartup initialized the runtime system itself. Clean-up destroys the system only
// then, and one that was already running stays up.
bool systemOwned = false;

// How long visorOpenHmd keeps asking the service, and its pause between asks.
constexpr double OpenBudgetSeconds = 2.0;
// The pause bounds how hard a refusing service is asked: 2 s at 5 ms a round is at most about 400
// rounds.
constexpr uint32_t OpenRetryPauseMs = 5;

// Deletes a whole chain of states linked through `next`; a null chain is fine. The link is read
// before the delete because it lives in the state being deleted.
void destroyStates(HMDState* states)
{
    while (HMDState* state = states) {
        states = state->next;
        delete state;
    }
}

// Why the service could not be asked, from how the last connect ended.
void reportUnreached(LVR::Service::NetClient& client)
{
    using LVR::Service::ServiceReach;
    // Meaningful only after a connect attempt has failed. Whatever is neither silence nor a
    // refusal is reported as no service listening.
    switch (client.lastReach()) {
    case ServiceReach::NoAnswer:
        setLastResult(VisorResult_ServiceNotAnswering, "the tracking service took the connection but did not answer");
        break;
    case ServiceReach::Refused:
        setLastResult(VisorResult_ProtocolMismatch,
                      "the tracking service ended the handshake (it speaks another protocol version)");
        break;
    default: setLastResult(VisorResult_NoService, "no tracking service is listening"); break;
    }
}

// Why a call that was sent brought no usable answer.
void reportCall(LVR::Service::CallOutcome outcome, LVR::Service::NetClient& client, const char* what)
{
    using LVR::Service::CallOutcome;
    // Sets or clears the last result for every outcome listed, so a caller can pass the outcome on
    // without testing it first. NotSent says nothing about the cause itself, which is why that
    // case looks at how the connect ended.
    switch (outcome) {
    case CallOutcome::NotSent: reportUnreached(client); break;
    case CallOutcome::NoAnswer:
        setLastResult(VisorResult_ServiceNotAnswering, "the tracking service did not answer %s in time", what);
        break;
    case CallOutcome::Lost: setLastResult(VisorResult_NoService, "the tracking service went away during %s", what); break;
    case CallOutcome::Answered: clearLastResult(); break;
    }
}

void reportNotStarted() { setLastResult(VisorResult_NotStarted, "the runtime is not started (visorStartup)"); }

// The eye comes from a C caller and may hold another value, so it is checked before it indexes the
// two-eye arrays.
bool validEye(EyeIndex eye) { return eye == 0 || eye == 1; }

} // namespace

extern "C" {

bool visorStartup(void)
{
    // Fast path for repeated calls: the acquire load pairs with the release store at the end of
    // start-up, so a thread that sees true also sees everything start-up wrote before it.
    if (runtimeStarted.load(std::memory_order_acquire)) {
        clearLastResult();
        return true;
    }
    std::unique_lock<std::shared_mutex> guard(lifetimeLock());
    // Asked again under the lock, since another thread may have finished start-up while this one
    // waited for it.
    if (runtimeStarted.load(std::memory_order_acquire)) {
        clearLastResult();
        return true;
    }
    if (!LVR::RuntimeSystem::isInitialized()) {
        LVR::Win32::attachDisplayDiscovery();
        LVR::Allocator* allocator = LVR::DefaultAllocator::initSingleton();
        LVR::Log* log = LVR::Log::defaultLog();
        log->setMask(LVR::LogChannel_Normal | LVR::LogChannel_Debug);
        LVR::RuntimeSystem::init(log, allocator);
        systemOwned = true;
    }
    clearLastResult();
    // A failed connect does not fail start-up: the function still returns true and the last result
    // tells why the service was not reached. visorOpenHmd and visorHmdCount ask the service anew
    // later.
    if (LVR::Service::NetClient* client = LVR::Service::NetClient::instance()) {
        if (!client->connectToService())
            reportUnreached(*client);
    }
    runtimeStarted.store(true, std::memory_order_release);
    return true;
}

void visorCleanup(void)
{
    std::unique_lock<std::shared_mutex> guard(lifetimeLock());
    // Unlinking comes first, so that no later call can find an HMD through its descriptor while
    // the states are being destroyed.
    HMDState* open = LVR::CAPI::OpenHmds::unlinkAll();
    if (LVR::RuntimeSystem::isInitialized()) {
        // The service releases a client's HMDs when the client's connection
        // ends. A clean-up that ends the client lets that be the release: the
        // connection is given up first, so the HMDs go without a call that
        // would wait for a service that stopped answering.
        if (systemOwned)
            if (LVR::Service::NetClient* client = LVR::Service::NetClient::instance())
                if (const LVR::Ptr<LVR::Net::Connection> connection = client->serviceConnection())
                    connection->giveUp();
        // The open states and the ones retired by visorCloseHmd both go before the runtime system,
        // whose client they were created with.
        destroyStates(open);
        LVR::CAPI::OpenHmds::freeRetired();
        if (systemOwned)
            LVR::RuntimeSystem::destroy();
    }
    // With both flags back at false, a later visorStartup runs in full again.
    runtimeStarted.store(false, std::memory_order_release);
    systemOwned = false;
}

HmdDescriptor* visorOpenHmd(int32_t index)
{
    using LVR::Service::CallOutcome;
    // Held through all the retries and pauses below, so a clean-up started meanwhile waits until
    // this open has succeeded or given up.
    std::shared_lock<std::shared_mutex> guard(lifetimeLock());
    LVR::Service::NetClient* client = LVR::Service::NetClient::instance();
    if (!runtimeStarted.load(std::memory_order_acquire) || !client) {
        reportNotStarted();
        return nullptr;
    }
    const double start = LVR::SystemClock::seconds();
    LVR::Service::ServiceHmdTicket ticket;
    for (;;) {
        CallOutcome outcome = CallOutcome::NotSent;
        const int32_t count = client->hmdCount(&outcome);
        // A negative count means the service gave none, so it says nothing about the index and
        // leads to a retry. With a count of 2, indices 0 and 1 pass and 2 is turned down at once,
        // without retrying.
        if (count >= 0 && (index < 0 || index >= count)) {
            setLastResult(VisorResult_NoSuchHmd, "the tracking service has no HMD %d (it has %d)", int(index),
                          int(count));
            return nullptr;
        }
        // Each round starts from a fresh ticket, so nothing left by a failed attempt can pass for
        // an answer. An id of -1 counts as a refusal even when createHmd returns true.
        ticket = LVR::Service::ServiceHmdTicket{};
        if (count >= 0 && client->createHmd(index, ticket, &outcome) && ticket.serviceHmdId != -1)
            break;
        if (outcome == CallOutcome::Answered)
            setLastResult(VisorResult_Refused, "the tracking service refused HMD %d (its limit of open HMDs)",
                          int(index));
        else
            reportCall(outcome, *client, "the open");
        // A service that did not answer has had its chance: asking again
        // would wait as long once more.
        if (outcome == CallOutcome::NoAnswer || LVR::SystemClock::seconds() - start > OpenBudgetSeconds)
            return nullptr;
        // The budget is tested after an attempt, so there is at least one, and a slow call can
        // carry the total past the 2 s. Refusals are retried as well, which gives a limit on open
        // HMDs time to free up.
        LVR::Thread::sleepMs(OpenRetryPauseMs);
    }
    bool recordFailed = false;
    HMDState* state = HMDState::create(client, ticket, &recordFailed);
    if (!state) {
        // The service has already granted this HMD, so it has to be handed back or it would stay
        // open there without a user. The ticket is still needed afterwards for the record's name
        // in the message.
        client->releaseHmd(ticket.serviceHmdId);
        if (recordFailed)
            setLastResult(VisorResult_RecordUnusable, "the tracking record %s is missing or too short",
                          ticket.stateMemoryName.c_str());
        else if (client->isServiceConnected(false))
            setLastResult(VisorResult_ProtocolMismatch, "the HMD's hardware description could not be read");
        else
            setLastResult(VisorResult_ServiceNotAnswering, "the tracking service stopped answering during the open");
        return nullptr;
    }
    // Frame timing is set up before the link, because from then on other calls can find the state
    // through its descriptor. A previous start of 0.0 stands for no frame yet.
    state->frameClock.reset(0);
    state->previousFrameStart = 0.0;
    LVR::CAPI::OpenHmds::link(state);
    // Failed rounds before the successful one have left their reason in the last result, so it is
    // cleared here.
    clearLastResult();
    return &state->descriptor;
}

void visorCloseHmd(HmdDescriptor* hmd)
{
    // Closing null is a successful no-op, whereas a descriptor that is not open, such as one
    // closed before, is reported as invalid.
    if (!hmd) {
        clearLastResult();
        return;
    }
    std::shared_lock<std::shared_mutex> guard(lifetimeLock());
    HMDState* state = LVR::CAPI::OpenHmds::unlink(hmd);
    if (!state) {
        setLastResult(VisorResult_InvalidHmd, "the descriptor is not an open HMD");
        return;
    }
    // The state is retired instead of deleted here, since another call may still be holding it.
    // Clean-up frees the retired states.
    LVR::CAPI::OpenHmds::retire(state);
    clearLastResult();
}

int32_t visorHmdCount(void)
{
    std::shared_lock<std::shared_mutex> guard(lifetimeLock());
    LVR::Service::NetClient* client = LVR::Service::NetClient::instance();
    if (!runtimeStarted.load(std::memory_order_acquire) || !client) {
        reportNotStarted();
        return -1;
    }
    LVR::Service::CallOutcome outcome;
    const int32_t count = client->hmdCount(&outcome);
    // Runs on success too, where it clears the last result. A failed count is returned as it came,
    // with the reason set here.
    reportCall(outcome, *client, "the HMD count");
    return count;
}

bool visorBindWindow(HmdDescriptor* hmd, unsigned long window, const PixelRect* rectA, const PixelRect* rectB)
{
    (void)rectA;
    (void)rectB;
    // The lifetime lock before the HMD: clean-up holds it while it waits for
    // the calls that hold HMDs.
    std::shared_lock<std::shared_mutex> guard(lifetimeLock());
    HmdUse state(hmd);
    // Nothing is bound when the runtime is not started or the descriptor is not an open HMD; both
    // give false without setting a last result here.
    if (!runtimeStarted.load(std::memory_order_acquire) || !state)
        return false;
    state->bindWindow(window);
    return true;
}

bool visorStartTracking(HmdDescriptor* hmd, uint32_t wantedBits, uint32_t neededBits)
{
    // The lifetime lock is not needed here: the HMD is held until the function returns, and
    // clean-up waits for calls that hold one. The calls below that only use an HMD do the same.
    HmdUse state(hmd);
    return state && state->requestTracking(wantedBits, neededBits);
}

void visorSetHmdCaps(HmdDescriptor* hmd, uint32_t caps)
{
    // Declared in the condition, the hold lasts to the end of the if statement and so covers the
    // call.
    if (HmdUse state{hmd})
        state->applyHmdCaps(caps);
}

float visorGetFloatProperty(HmdDescriptor* hmd, const char* name, float defaultValue)
{
    HmdUse state(hmd);
    // The caller's default also answers for a descriptor that is not open, so the result alone
    // does not tell the two cases apart.
    return state ? state->floatProperty(name, defaultValue) : defaultValue;
}

PixelSize visorRecommendedEyeTextureSize(HmdDescriptor* hmd, EyeIndex eye, FovTangents fov, float density)
{
    HmdUse state(hmd);
    // The eye must be checked before it indexes the eyes array; a bad eye or descriptor gives a
    // size of 0 by 0.
    if (!state || !validEye(eye))
        return PixelSize{0, 0};
    return LVR::recommendedTextureSize(state->renderInfo.eyes[eye], fov, density);
}

EyeRenderParams visorEyeRenderParams(HmdDescriptor* hmd, EyeIndex eye, FovTangents fov)
{
    HmdUse state(hmd);
    if (!state || !validEye(eye))
        return EyeRenderParams{};
    return LVR::eyeRenderParams(eye, fov, state->renderInfo.layout, state->renderInfo.eyes[0]);
}

bool visorBuildDistortionGrid(HmdDescriptor* hmd, EyeIndex eye, FovTangents fov, uint32_t gridBits,
                              DistortionGrid* grid)
{
    (void)gridBits;
    HmdUse state(hmd);
    return state && state->buildDistortionGrid(eye, fov, grid);
}

// Needs no descriptor, so giving a grid back does not depend on its HMD still being open.
void visorFreeDistortionGrid(DistortionGrid* grid) { LVR::freeDistortionGrid(grid); }

void visorEyeUvScaleOffset(FovTangents fov, PixelSize textureSize, PixelRect viewport, UvScaleOffset* out)
{
    if (out)
        *out = LVR::uvScaleOffset(fov, textureSize, viewport);
}

Mat4f visorProjection(FovTangents fov, float nearZ, float farZ, bool rightHanded)
{
    // The sign of z in front of the viewer: the last row makes w = h * z, which is the positive
    // distance in either handedness.
    const float h = rightHanded ? -1.0f : 1.0f;
    const float xs = 2.0f / (fov.left + fov.right);
    const float ys = 2.0f / (fov.up + fov.down);
    Mat4f m{};
    m.m[0][0] = xs;
    // Shifts an asymmetric field of view so that its edges land on -1 and 1. With left 1 and right
    // 3, xs is 0.5 and the shift -0.5 per unit of distance, so the right edge gives 3 * 0.5 - 0.5
    // = 1.
    m.m[0][2] = (fov.left - fov.right) * xs * 0.5f * h;
    m.m[1][1] = ys;
    m.m[1][2] = -(fov.up - fov.down) * ys * 0.5f * h;
    // Depth runs from 0 at nearZ to 1 at farZ. Right-handed with near 1 and far 2, both terms are
    // -2: z = -1 gives 2 - 2 = 0, and z = -2 gives 4 - 2 = 2, divided by w = 2. Equal planes would
    // divide by zero.
    m.m[2][2] = -h * farZ / (nearZ - farZ);
    m.m[2][3] = nearZ * farZ / (nearZ - farZ);
    m.m[3][2] = h;
    return m;
}

Mat4f visorOverlayProjection(Mat4f projection, Vec2f scale, float distance, float eyeOffsetX)
{
    const float(&p)[4][4] = projection.m;
    Mat4f m{};
    m.m[0][0] = p[0][0] * scale.x;
    // The eye offset shrinks with distance, which must not be zero. The projection's off-centre
    // term is negated because a right-handed projection multiplies it by z = -1 at unit distance;
    // here w stays 1 and no z takes part.
    m.m[0][3] = p[0][0] * eyeOffsetX / distance - p[0][2];
    // The negated scale turns the vertical axis over, so overlay y grows downward.
    m.m[1][1] = -p[1][1] * scale.y;
    m.m[1][3] = -p[1][2];
    m.m[3][3] = 1.0f;
    return m;
}

FrameTimes visorFrameTimingBegin(HmdDescriptor* hmd, uint32_t frameIndex)
{
    FrameTimes times{};
    HmdUse state(hmd);
    if (!state)
        return times;
    state->frameTimingActive = true;
    const double start = state->frameClock.startFrame(frameIndex);
    const LVR::FrameTimingRecord& timing = state->frameClock.timing;
    times.frameStartSeconds = start;
    times.warpPointSeconds = timing.warpPointTime;
    times.followingFrameSeconds = timing.followingFrameTime;
    times.scanoutMidSeconds = timing.scanoutMidTime;
    times.eyeScanTimes[0] = timing.eyeScanTimes[0];
    times.eyeScanTimes[1] = timing.eyeScanTimes[1];
    // The first frame after an open has no predecessor and keeps a delta of 0. The difference is
    // taken in double before narrowing, so large clock values lose no precision; starts at 10.5
    // and 12.0 give 1.5, cut to 1.
    if (state->previousFrameStart != 0.0) {
        times.frameDeltaSeconds = float(start - state->previousFrameStart);
        if (times.frameDeltaSeconds > 1.0f)
            times.frameDeltaSeconds = 1.0f;
    }
    // Stored only after the delta has been computed from the old value.
    state->previousFrameStart = start;
    return times;
}

void visorFrameTimingEnd(HmdDescriptor* hmd)
{
    if (HmdUse state{hmd}) {
        state->frameClock.finishFrame();
        state->frameTimingActive = false;
    }
}

RigidPose visorPredictedEyePose(HmdDescriptor* hmd, EyeIndex eye)
{
    HmdUse state(hmd);
    if (!state)
        return RigidPose{};
    return state->frameClock.eyePose(eye, *state);
}

void visorEyeTimewarpMatrices(HmdDescriptor* hmd, EyeIndex eye, RigidPose renderPose, Mat4f out[2])
{
    HmdUse state(hmd);
    // `out` must have room for two matrices. It is left untouched when it is null or the
    // descriptor is not open.
    if (state && out)
        state->frameClock.timewarpMatrices(eye, renderPose, *state, out);
}

TrackingSnapshot visorTrackingSnapshot(HmdDescriptor* hmd, double absoluteTime)
{
    TrackingSnapshot snapshot{};
    if (HmdUse state{hmd})
        snapshot = state->trackingSnapshot(absoluteTime);
    // Reported for every call, also with a descriptor that is not open: the zeroed snapshot then
    // has no flags and counts as no HMD. The HMD is no longer held at this point.
    HMDState::reportHmdPresent(snapshot.trackingStatus & TrackingStatus_HmdConnected);
    return snapshot;
}

void visorHealthWarningState(HmdDescriptor* hmd, HealthWarningState* out)
{
    HmdUse state(hmd);
    if (!state)
        return;
    // The tick runs even when `out` is null, so the warning's state advances with each call on an
    // open HMD. Without one, `out` is not written.
    const HealthWarningState now = state->healthWarning.tick(*state, LVR::SystemClock::seconds());
    if (out)
        *out = now;
}

double visorTimeSeconds(void) { return LVR::SystemClock::seconds(); }

} // extern "C"
