// A headless session (XR_MND_headless) on a real tracking-service, with the
// action helpers, for the tests of what sessions do with actions: attached
// action sets, action state, haptics. The session is created, not begun;
// `focus()` begins it, which takes a headless session to FOCUSED.
#pragma once

#include "openxr/actions_fixture.h"
#include "openxr/session_fixture.h"

namespace LVR::Test {

class ActionSessionFixture : public WithActions<OpenXRSessionFixture> {
protected:
    void SetUp() override
    {
        OpenXRSessionFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(makeInstance());
        ASSERT_EQ(createSession(), XR_SUCCESS);
    }

    void focus()
    {
        ASSERT_EQ(beginSession(), XR_SUCCESS);
        ASSERT_EQ(states().back(), XR_SESSION_STATE_FOCUSED);
    }

    XrResult attach(const std::vector<XrActionSet>& sets)
    {
        XrSessionActionSetsAttachInfo info{XR_TYPE_SESSION_ACTION_SETS_ATTACH_INFO};
        info.countActionSets = uint32_t(sets.size());
        info.actionSets = sets.empty() ? nullptr : sets.data();
        return xrAttachSessionActionSets(session, &info);
    }

    XrResult sync(const std::vector<XrActiveActionSet>& active)
    {
        XrActionsSyncInfo info{XR_TYPE_ACTIONS_SYNC_INFO};
        info.countActiveActionSets = uint32_t(active.size());
        info.activeActionSets = active.empty() ? nullptr : active.data();
        return xrSyncActions(session, &info);
    }

    XrResult vibrate(XrAction action, XrPath subactionPath = XR_NULL_PATH)
    {
        XrHapticActionInfo info{XR_TYPE_HAPTIC_ACTION_INFO};
        info.action = action;
        info.subactionPath = subactionPath;
        XrHapticVibration vibration{XR_TYPE_HAPTIC_VIBRATION};
        vibration.duration = XR_MIN_HAPTIC_DURATION;
        vibration.frequency = XR_FREQUENCY_UNSPECIFIED;
        vibration.amplitude = 0.5f;
        return xrApplyHapticFeedback(session, &info, reinterpret_cast<const XrHapticBaseHeader*>(&vibration));
    }
    XrResult stopVibration(XrAction action, XrPath subactionPath = XR_NULL_PATH)
    {
        XrHapticActionInfo info{XR_TYPE_HAPTIC_ACTION_INFO};
        info.action = action;
        info.subactionPath = subactionPath;
        return xrStopHapticFeedback(session, &info);
    }
};

} // namespace LVR::Test
