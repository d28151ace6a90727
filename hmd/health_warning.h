// The health-and-safety notice timer of one HMD: when the notice shows, when
// it may be dismissed, and the tap on the headset that dismisses it. Nothing
// here draws the notice. The time it was last shown to a user is kept by the
// tracking service under "server:HASWLastDisplayedTime:<user>".
#pragma once

#include "kernel/string.h"
#include "lvr/visor.h"

#include <cstdint>

namespace LVR::CAPI {

class HMDState;

class HealthWarning {
public:
    // Polls for a (re)mount at most every PollInterval seconds while hidden.
    static constexpr double PollInterval = 0.4;
    // Squared linear acceleration above which a tracked headset was tapped.
    static constexpr double TapAccelerationSquared = 350.0;
    // Seconds until dismissible: a user who has seen it before, a new one.
    static constexpr double SeenBeforeDelay = 6.0;
    static constexpr double FirstTimeDelay = 15.0;

    // One tick at now (seconds of SystemClock::seconds()): may show or hide
    // the notice; returns where it stands.
    HealthWarningState tick(HMDState& hmd, double now);
    // Reads the time the profile's user last saw the notice from the service
    // (the HMD state does it when it opens): no tick waits for the service.
    void readLastShown(HMDState& hmd);

    bool enabled = true;
    bool shown = false;
    bool dismissRequested = false;
    double shownSinceSeconds = 0.0;
    double dismissibleAfterSeconds = 0.0;
    double lastPoll = 0.0;
    bool mounted = false;
    String cachedUser;
    int32_t cachedLastShown = 0; // seconds since 1970

private:
    // The calendar time the profile's user last saw the notice, as read when
    // the HMD opened or recorded since; 0 without a user or when never.
    int32_t lastShownTime(HMDState& hmd) const;
    // Shows the notice and records the showing for the profile's user.
    void show(HMDState& hmd, double now, int32_t lastShown);
    void hideWhenDismissible(double now);
};

// The service key of the user's last-shown time.
String lastShownKey(const char* user);

} // namespace LVR::CAPI
