// A headless session (XR_MND_headless) on a real tracking-service, for the
// tests of what sessions do with actions: attached action sets, action
// state, haptics. `focus()` takes the session through OpenXR's states to
// FOCUSED.
#pragma once

#include "openxr/actions_fixture.h"

#include <chrono>
#include <thread>

namespace LVR::Test {

class ActionSessionFixture : public ActionsFixture {
protected:
    void SetUp() override
    {
        OpenXRFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(startService());
        ASSERT_EQ(createInstance(&instance, {"XR_MND_headless"}), XR_SUCCESS);
        system = hmdSystem(instance);
        ASSERT_NE(system, XR_NULL_SYSTEM_ID);
        ASSERT_EQ(createSession(&session), XR_SUCCESS);
    }
    void TearDown() override
    {
        if (session != XR_NULL_HANDLE)
            xrDestroySession(session);
        ActionsFixture::TearDown();
    }

    XrResult createSession(XrSession* out)
    {
        XrSessionCreateInfo info{XR_TYPE_SESSION_CREATE_INFO};
        info.systemId = system;
        return xrCreateSession(instance, &info, out);
    }

    // Polls the instance's events until the session reaches `wanted`
    // (false when it does not within 5 s).
    bool waitForState(XrSessionState wanted)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            XrEventDataBuffer event{XR_TYPE_EVENT_DATA_BUFFER};
            const XrResult polled = xrPollEvent(instance, &event);
            if (polled == XR_EVENT_UNAVAILABLE) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            if (polled != XR_SUCCESS)
                return false;
            if (event.type == XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED) {
                state = reinterpret_cast<const XrEventDataSessionStateChanged&>(event).state;
                if (state == wanted)
                    return true;
            }
        }
        return false;
    }

    // READY, begun, then FOCUSED: a headless session gets there without frames.
    void focus()
    {
        ASSERT_TRUE(waitForState(XR_SESSION_STATE_READY));
        XrSessionBeginInfo begin{XR_TYPE_SESSION_BEGIN_INFO};
        begin.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        ASSERT_EQ(xrBeginSession(session, &begin), XR_SUCCESS);
        ASSERT_TRUE(waitForState(XR_SESSION_STATE_FOCUSED));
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

    XrSystemId system = XR_NULL_SYSTEM_ID;
    XrSession session = XR_NULL_HANDLE;
    XrSessionState state = XR_SESSION_STATE_UNKNOWN;
};

} // namespace LVR::Test
