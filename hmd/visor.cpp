// The visor... functions: each checks its descriptor, finds the HMD state
// behind it and hands the work to the stereo math, the frame clock, the
// tracking reader or the service client.
#include "lvr/visor.h"

#include "display/display_startup.h"
#include "hmd/hmd_state.h"
#include "kernel/clock.h"
#include "kernel/system.h"
#include "kernel/thread.h"
#include "net/service_client.h"
#include "stereo/distortion_grid.h"
#include "stereo/eye_distortion.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

using LVR::CAPI::HMDState;

namespace {

// Start-up and clean-up hold the lifetime lock alone; opening and binding
// hold it shared, so they may run together but never beside a start-up or
// clean-up (which would create or destroy what they use).
std::shared_mutex& lifetimeLock()
{
    static std::shared_mutex lock;
    return lock;
}

// Process-wide state of the interface: written under the lifetime lock held
// alone; the started flag is also read without it.
std::atomic<bool> runtimeStarted{false};
bool systemOwned = false;

// The states opened and not yet destroyed, linked through their list nodes;
// guarded by openListLock (opens run concurrently).
std::mutex openListLock;
HMDState* openStates = nullptr;

// How long visorOpenHmd keeps asking the service, and its pause between asks.
constexpr double OpenBudgetSeconds = 2.0;
constexpr uint32_t OpenRetryPauseMs = 5;

void linkOpenState(HMDState* state)
{
    std::lock_guard<std::mutex> guard(openListLock);
    state->next = openStates;
    state->previous = nullptr;
    if (openStates)
        openStates->previous = state;
    openStates = state;
}

// Destroys every open state (each releases its HMD in the service).
void destroyOpenStates()
{
    std::lock_guard<std::mutex> guard(openListLock);
    while (HMDState* state = openStates) {
        openStates = state->next;
        delete state;
    }
}

bool validEye(EyeIndex eye) { return eye == 0 || eye == 1; }

} // namespace

extern "C" {

bool visorStartup(void)
{
    if (runtimeStarted.load(std::memory_order_acquire))
        return true;
    std::unique_lock<std::shared_mutex> guard(lifetimeLock());
    if (runtimeStarted.load(std::memory_order_acquire))
        return true;
    if (!LVR::RuntimeSystem::isInitialized()) {
        LVR::Win32::attachDisplayDiscovery();
        LVR::Allocator* allocator = LVR::DefaultAllocator::initSingleton();
        LVR::Log* log = LVR::Log::defaultLog();
        log->setMask(LVR::LogChannel_Normal | LVR::LogChannel_Debug);
        LVR::RuntimeSystem::init(log, allocator);
        systemOwned = true;
    }
    if (LVR::Service::NetClient* client = LVR::Service::NetClient::instance())
        client->connectToService();
    runtimeStarted.store(true, std::memory_order_release);
    return true;
}

void visorCleanup(void)
{
    std::unique_lock<std::shared_mutex> guard(lifetimeLock());
    if (LVR::RuntimeSystem::isInitialized()) {
        destroyOpenStates();
        if (systemOwned)
            LVR::RuntimeSystem::destroy();
    }
    openStates = nullptr;
    runtimeStarted.store(false, std::memory_order_release);
    systemOwned = false;
}

HmdDescriptor* visorOpenHmd(int32_t index)
{
    std::shared_lock<std::shared_mutex> guard(lifetimeLock());
    if (!runtimeStarted.load(std::memory_order_acquire))
        return nullptr;
    LVR::Service::NetClient* client = LVR::Service::NetClient::instance();
    if (!client)
        return nullptr;
    const double start = LVR::SystemClock::seconds();
    LVR::Service::ServiceHmdTicket ticket;
    for (;;) {
        ticket = LVR::Service::ServiceHmdTicket{};
        if (client->createHmd(index, ticket) && ticket.serviceHmdId != -1)
            break;
        if (LVR::SystemClock::seconds() - start > OpenBudgetSeconds)
            return nullptr;
        LVR::Thread::sleepMs(OpenRetryPauseMs);
    }
    HMDState* state = HMDState::create(client, ticket);
    if (!state) {
        client->releaseHmd(ticket.serviceHmdId);
        return nullptr;
    }
    state->frameClock.reset(0);
    state->previousFrameStart = 0.0;
    linkOpenState(state);
    return &state->descriptor;
}

bool visorBindWindow(HmdDescriptor* hmd, unsigned long window, const PixelRect* rectA, const PixelRect* rectB)
{
    (void)rectA;
    (void)rectB;
    HMDState* state = HMDState::fromDescriptor(hmd);
    std::shared_lock<std::shared_mutex> guard(lifetimeLock());
    if (!runtimeStarted.load(std::memory_order_acquire) || !state)
        return false;
    state->bindWindow(window);
    return true;
}

bool visorStartTracking(HmdDescriptor* hmd, uint32_t wantedBits, uint32_t neededBits)
{
    HMDState* state = HMDState::fromDescriptor(hmd);
    return state && state->requestTracking(wantedBits, neededBits);
}

void visorSetHmdCaps(HmdDescriptor* hmd, uint32_t caps)
{
    if (HMDState* state = HMDState::fromDescriptor(hmd))
        state->applyHmdCaps(caps);
}

float visorGetFloatProperty(HmdDescriptor* hmd, const char* name, float defaultValue)
{
    HMDState* state = HMDState::fromDescriptor(hmd);
    return state ? state->floatProperty(name, defaultValue) : defaultValue;
}

PixelSize visorRecommendedEyeTextureSize(HmdDescriptor* hmd, EyeIndex eye, FovTangents fov, float density)
{
    HMDState* state = HMDState::fromDescriptor(hmd);
    if (!state || !validEye(eye))
        return PixelSize{0, 0};
    return LVR::recommendedTextureSize(state->renderInfo.eyes[eye], fov, density);
}

EyeRenderParams visorEyeRenderParams(HmdDescriptor* hmd, EyeIndex eye, FovTangents fov)
{
    HMDState* state = HMDState::fromDescriptor(hmd);
    if (!state || !validEye(eye))
        return EyeRenderParams{};
    return LVR::eyeRenderParams(eye, fov, state->renderInfo.layout, state->renderInfo.eyes[0]);
}

bool visorBuildDistortionGrid(HmdDescriptor* hmd, EyeIndex eye, FovTangents fov, uint32_t gridBits,
                              DistortionGrid* grid)
{
    (void)gridBits;
    HMDState* state = HMDState::fromDescriptor(hmd);
    return state && state->buildDistortionGrid(eye, fov, grid);
}

void visorFreeDistortionGrid(DistortionGrid* grid) { LVR::freeDistortionGrid(grid); }

void visorEyeUvScaleOffset(FovTangents fov, PixelSize textureSize, PixelRect viewport, UvScaleOffset* out)
{
    if (out)
        *out = LVR::uvScaleOffset(fov, textureSize, viewport);
}

Mat4f visorProjection(FovTangents fov, float nearZ, float farZ, bool rightHanded)
{
    const float h = rightHanded ? -1.0f : 1.0f;
    const float xs = 2.0f / (fov.left + fov.right);
    const float ys = 2.0f / (fov.up + fov.down);
    Mat4f m{};
    m.m[0][0] = xs;
    m.m[0][2] = (fov.left - fov.right) * xs * 0.5f * h;
    m.m[1][1] = ys;
    m.m[1][2] = -(fov.up - fov.down) * ys * 0.5f * h;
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
    m.m[0][3] = p[0][0] * eyeOffsetX / distance - p[0][2];
    m.m[1][1] = -p[1][1] * scale.y;
    m.m[1][3] = -p[1][2];
    m.m[3][3] = 1.0f;
    return m;
}

FrameTimes visorFrameTimingBegin(HmdDescriptor* hmd, uint32_t frameIndex)
{
    FrameTimes times{};
    HMDState* state = HMDState::fromDescriptor(hmd);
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
    if (state->previousFrameStart != 0.0) {
        times.frameDeltaSeconds = float(start - state->previousFrameStart);
        if (times.frameDeltaSeconds > 1.0f)
            times.frameDeltaSeconds = 1.0f;
    }
    state->previousFrameStart = start;
    return times;
}

void visorFrameTimingEnd(HmdDescriptor* hmd)
{
    if (HMDState* state = HMDState::fromDescriptor(hmd)) {
        state->frameClock.finishFrame();
        state->frameTimingActive = false;
    }
}

RigidPose visorPredictedEyePose(HmdDescriptor* hmd, EyeIndex eye)
{
    HMDState* state = HMDState::fromDescriptor(hmd);
    if (!state)
        return RigidPose{};
    return state->frameClock.eyePose(eye, *state);
}

void visorEyeTimewarpMatrices(HmdDescriptor* hmd, EyeIndex eye, RigidPose renderPose, Mat4f out[2])
{
    HMDState* state = HMDState::fromDescriptor(hmd);
    if (state && out)
        state->frameClock.timewarpMatrices(eye, renderPose, *state, out);
}

TrackingSnapshot visorTrackingSnapshot(HmdDescriptor* hmd, double absoluteTime)
{
    TrackingSnapshot snapshot{};
    if (HMDState* state = HMDState::fromDescriptor(hmd))
        snapshot = state->trackingSnapshot(absoluteTime);
    HMDState::reportHmdPresent(snapshot.trackingStatus & TrackingStatus_HmdConnected);
    return snapshot;
}

void visorHealthWarningState(HmdDescriptor* hmd, HealthWarningState* out)
{
    HMDState* state = HMDState::fromDescriptor(hmd);
    if (!state)
        return;
    const HealthWarningState now = state->healthWarning.tick(*state, LVR::SystemClock::seconds());
    if (out)
        *out = now;
}

double visorTimeSeconds(void) { return LVR::SystemClock::seconds(); }

} // extern "C"
