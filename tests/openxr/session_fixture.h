// Sessions for the tests, on a running tracking-service: an instance with
// XR_MND_headless (no OpenGL needed), its HMD system, a session, and the
// session's state changes as xrPollEvent hands them out.
#pragma once

#include "openxr/openxr_fixture.h"

#include <time.h>

namespace LVR::Test {

// Nanoseconds of CLOCK_MONOTONIC, the clock of XrTime.
inline XrTime monotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return XrTime(now.tv_sec) * 1000000000 + now.tv_nsec;
}

class OpenXRSessionFixture : public OpenXRFixture {
protected:
    void SetUp() override
    {
        OpenXRFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(startService());
    }

    // An instance with the extensions and its system.
    void makeInstance(const std::vector<const char*>& extensions = {"XR_MND_headless"})
    {
        ASSERT_EQ(createInstance(&instance, extensions), XR_SUCCESS);
        system = hmdSystem(instance);
        ASSERT_NE(system, XR_NULL_SYSTEM_ID);
    }
    // The instance goes (with its session), as an application that starts over.
    void dropInstance()
    {
        EXPECT_EQ(xrDestroyInstance(instance), XR_SUCCESS);
        forget(instance);
        instance = XR_NULL_HANDLE;
        session = XR_NULL_HANDLE;
    }

    XrResult createSession(const void* next = nullptr, XrSystemId systemId = 0)
    {
        XrSessionCreateInfo info{XR_TYPE_SESSION_CREATE_INFO};
        info.next = next;
        info.systemId = systemId ? systemId : system;
        return xrCreateSession(instance, &info, &session);
    }
    // A headless session, begun and past its start-up events.
    void runningSession()
    {
        ASSERT_EQ(createSession(), XR_SUCCESS);
        ASSERT_EQ(beginSession(), XR_SUCCESS);
        states();
    }
    XrResult beginSession(XrViewConfigurationType type = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO)
    {
        XrSessionBeginInfo info{XR_TYPE_SESSION_BEGIN_INFO};
        info.primaryViewConfigurationType = type;
        return xrBeginSession(session, &info);
    }
    XrResult waitFrame(XrFrameState* state = nullptr)
    {
        XrFrameState ignored{XR_TYPE_FRAME_STATE};
        return xrWaitFrame(session, nullptr, state ? state : &ignored);
    }
    XrResult beginFrame() { return xrBeginFrame(session, nullptr); }
    XrResult endFrame(XrTime displayTime = 1)
    {
        XrFrameEndInfo info{XR_TYPE_FRAME_END_INFO};
        info.displayTime = displayTime;
        info.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
        return xrEndFrame(session, &info);
    }

    // The session state changes queued now, oldest first; each must name the
    // session and carry a time no earlier than the one before it.
    std::vector<XrSessionState> states()
    {
        std::vector<XrSessionState> found;
        XrEventDataBuffer buffer{XR_TYPE_EVENT_DATA_BUFFER};
        while (xrPollEvent(instance, &buffer) == XR_SUCCESS) {
            if (buffer.type == XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED) {
                const auto& event = reinterpret_cast<const XrEventDataSessionStateChanged&>(buffer);
                EXPECT_EQ(event.session, session);
                EXPECT_GE(event.time, lastEventTime);
                EXPECT_LE(event.time, monotonicNow());
                lastEventTime = event.time;
                found.push_back(event.state);
            }
            buffer = {XR_TYPE_EVENT_DATA_BUFFER};
        }
        return found;
    }

    XrInstance instance = XR_NULL_HANDLE;
    XrSystemId system = XR_NULL_SYSTEM_ID;
    XrSession session = XR_NULL_HANDLE;
    XrTime lastEventTime = 0;
};

using States = std::vector<XrSessionState>;

} // namespace LVR::Test
