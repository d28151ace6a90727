/*
 * Runs the notice as a small state machine driven by tick. While hidden, tick polls at intervals
 * and calls show; while shown, a dismissal request or a tap hides it once its delay has passed.
 * readLastShown fills the cache that lastShownTime consults, so it belongs before the first tick.
 */
#include "hmd/health_warning.h"

#include "hmd/hmd_state.h"
#include "hmd/tracking_record.h"

#include <ctime>

namespace LVR::CAPI {

String lastShownKey(const char* user) { return String("server:HASWLastDisplayedTime:") + user; }

HealthWarningState HealthWarning::tick(HMDState& hmd, double now)
{
    if (shown) {
        // A request made too early stays set and takes effect on the first tick at or after the
        // dismissible time.
        if (dismissRequested)
            hideWhenDismissible(now);
        if (shown) {
            const TrackingSnapshot snapshot = hmd.trackingSnapshot(now);
            const Vec3f a = snapshot.head.linearAcceleration;
            // Squares are compared to spare a root; the limit of 350 is a length of about 18.7.
            const double squared = double(a.x) * a.x + double(a.y) * a.y + double(a.z) * a.z;
            if ((snapshot.trackingStatus & TrackingStatus_OrientationTracked) && squared > TapAccelerationSquared) {
                dismissRequested = true;
                hideWhenDismissible(now);
            }
        }
    } else if (enabled && now >= lastPoll + PollInterval) {
        lastPoll = now;
        const int32_t lastShown = lastShownTime(hmd);
        const bool was = mounted;
        mounted = true;
        // mounted starts false, so the first poll shows the notice even to a user who has seen it.
        if (lastShown == 0 || !was)
            show(hmd, now, lastShown);
    }
    HealthWarningState state{};
    state.shown = shown ? 1 : 0;
    state.shownSinceSeconds = shownSinceSeconds;
    state.dismissibleAfterSeconds = dismissibleAfterSeconds;
    return state;
}

void HealthWarning::hideWhenDismissible(double now)
{
    if (now >= dismissibleAfterSeconds) {
        shown = false;
        dismissRequested = false;
    }
}

void HealthWarning::readLastShown(HMDState& hmd)
{
    const char* user = hmd.profile ? hmd.profile->textValue("User") : nullptr;
    if (!user)
        return;
    cachedUser = String(user);
    cachedLastShown = hmd.intProperty(lastShownKey(cachedUser.c_str()).c_str(), 0);
}

int32_t HealthWarning::lastShownTime(HMDState& hmd) const
{
    // The profile, and so its user, stays the same while the HMD is open.
    const char* user = hmd.profile ? hmd.profile->textValue("User") : nullptr;
    // The cached time counts only for the user it was stored for; another user gets 0 and the
    // longer delay.
    return user && cachedUser == user ? cachedLastShown : 0;
}

void HealthWarning::show(HMDState& hmd, double now, int32_t lastShown)
{
    shown = true;
    shownSinceSeconds = now;
    // Shown at 100, it can be dismissed from 106 by a returning user and from 115 by a new one.
    dismissibleAfterSeconds = now + (lastShown != 0 ? SeenBeforeDelay : FirstTimeDelay);

    const char* user = hmd.profile ? hmd.profile->textValue("User") : nullptr;
    if (!user)
        return;
    cachedUser = String(user);
    cachedLastShown = int32_t(std::time(nullptr));
    hmd.setIntProperty(lastShownKey(cachedUser.c_str()).c_str(), cachedLastShown);
}

} // namespace LVR::CAPI
