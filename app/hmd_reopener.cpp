/*
 * The future holds the state of a reopening: it is valid while an attempt runs or its result is
 * unclaimed, and get() empties it. poll() looks at it without blocking and hands over what was
 * opened, whereas finish() and the destructor block until the attempt is done. sameOptics() then
 * tells the caller whether what was set up for one HMD serves another.
 */
#include "app/hmd_reopener.h"

#include <cstring>

namespace {

constexpr std::chrono::seconds attemptInterval(1);

bool sameFov(const FovTangents& a, const FovTangents& b)
{
    return a.up == b.up && a.down == b.down && a.left == b.left && a.right == b.right;
}

bool sameRenderParams(const EyeRenderParams& a, const EyeRenderParams& b)
{
    return sameFov(a.fov, b.fov) && std::memcmp(&a.panelViewport, &b.panelViewport, sizeof a.panelViewport) == 0 &&
           a.pixelsPerTangentAtCentre.x == b.pixelsPerTangentAtCentre.x &&
           a.pixelsPerTangentAtCentre.y == b.pixelsPerTangentAtCentre.y && a.eyeOffset.x == b.eyeOffset.x &&
           a.eyeOffset.y == b.eyeOffset.y && a.eyeOffset.z == b.eyeOffset.z;
}

}  // namespace

HmdReopener::~HmdReopener()
{
    if (attempt.valid())
        attempt.wait();
}

HmdDescriptor* HmdReopener::poll()
{
    if (attempt.valid()) {
        if (attempt.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
            return nullptr;
        // get() empties the future, so a failed attempt falls through and the next may start in
        // this same call: one that waited 2 seconds is already past the 1 second interval.
        if (HmdDescriptor* opened = attempt.get())
            return opened;
    }
    const Clock::time_point now = Clock::now();
    if (now - lastStart >= attemptInterval) {
        lastStart = now;
        attempt = std::async(std::launch::async, [] { return visorOpenHmd(0); });
    }
    return nullptr;
}

void HmdReopener::finish()
{
    if (attempt.valid())
        visorCloseHmd(attempt.get());
}

bool sameOptics(HmdDescriptor* a, HmdDescriptor* b)
{
    if (a->resolution.width != b->resolution.width || a->resolution.height != b->resolution.height)
        return false;
    for (EyeIndex eye = 0; eye < 2; ++eye) {
        if (a->eyeDrawOrder[eye] != b->eyeDrawOrder[eye] || !sameFov(a->recommendedFov[eye], b->recommendedFov[eye]) ||
            !sameFov(a->widestFov[eye], b->widestFov[eye]))
            return false;
        if (!sameRenderParams(visorEyeRenderParams(a, eye, a->recommendedFov[eye]),
                              visorEyeRenderParams(b, eye, b->recommendedFov[eye])))
            return false;
    }
    return true;
}
