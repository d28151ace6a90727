// Sessions through the real loader: creation, the life-cycle states and
// their events, the calls that are out of order, and a lost service.
#include "openxr/session_fixture.h"

#include <chrono>
#include <functional>
#include <thread>

#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_OPENGL
#include <X11/Xlib.h>
#include <GL/glx.h>
#include <openxr/openxr_platform.h>

namespace LVR::Test {
namespace {

using OpenXRSessionTest = OpenXRSessionFixture;

// Follows one session from creation to destruction. states() empties the queue after each step, so
// each expected list holds just what that step caused, and a stray event would spoil the next
// comparison.
TEST_F(OpenXRSessionTest, AHeadlessSessionGoesThroughEveryStateInOrder)
{
    ASSERT_NO_FATAL_FAILURE(makeInstance());
    // lastEventTime starts at 0, so for the first event states() checks little more than that its
    // time is not in the future. This reading gives the lower bound used below.
    const XrTime before = monotonicNow();
    ASSERT_EQ(createSession(), XR_SUCCESS);
    // The parentheses around the list keep its commas from splitting the macro's arguments; lists
    // with one state or none do without them.
    EXPECT_EQ(states(), (States{XR_SESSION_STATE_IDLE, XR_SESSION_STATE_READY}));
    EXPECT_GE(lastEventTime, before);

    // XR_MND_headless: the view configuration is ignored and may be 0.
    ASSERT_EQ(beginSession(XrViewConfigurationType(0)), XR_SUCCESS);
    // No frame has been waited for or submitted: beginning a headless session is enough to bring
    // it to FOCUSED.
    EXPECT_EQ(states(), (States{XR_SESSION_STATE_SYNCHRONIZED, XR_SESSION_STATE_VISIBLE, XR_SESSION_STATE_FOCUSED}));

    ASSERT_EQ(xrRequestExitSession(session), XR_SUCCESS);
    // The way down passes through each state in turn. STOPPING has to be reached before
    // xrEndSession is accepted.
    EXPECT_EQ(states(), (States{XR_SESSION_STATE_VISIBLE, XR_SESSION_STATE_SYNCHRONIZED, XR_SESSION_STATE_STOPPING}));
    // Asked again while stopping: nothing more happens.
    EXPECT_EQ(xrRequestExitSession(session), XR_SUCCESS);
    EXPECT_EQ(states(), States{});

    ASSERT_EQ(xrEndSession(session), XR_SUCCESS);
    // After an exit the application asked for, IDLE leads to EXITING and not back to READY, so
    // this session cannot be begun again.
    EXPECT_EQ(states(), (States{XR_SESSION_STATE_IDLE, XR_SESSION_STATE_EXITING}));
    EXPECT_EQ(xrDestroySession(session), XR_SUCCESS);
    // The fixture's handle keeps its value after the destruction, so this passes a dead handle on
    // purpose.
    EXPECT_EQ(xrDestroySession(session), XR_ERROR_HANDLE_INVALID);
}

// Leaves a frame begun across the failing xrEndSession, so that the later endFrame() shows whether
// the failure disturbed it.
TEST_F(OpenXRSessionTest, EndingBeforeStoppingFailsAndChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(makeInstance());
    // runningSession() has already drained the start-up events, so an event found after the failed
    // call can only come from later.
    ASSERT_NO_FATAL_FAILURE(runningSession());
    ASSERT_EQ(waitFrame(), XR_SUCCESS);
    ASSERT_EQ(beginFrame(), XR_SUCCESS);

    // A call that fails has no effect: the session keeps running, its frame
    // stays begun.
    EXPECT_EQ(xrEndSession(session), XR_ERROR_SESSION_NOT_STOPPING);
    EXPECT_EQ(states(), States{});
    EXPECT_EQ(endFrame(), XR_SUCCESS);
    // A new frame can be waited for once the last one is finished. This one is never begun, and
    // the session must still exit and end normally.
    EXPECT_EQ(waitFrame(), XR_SUCCESS);

    // Asking to exit walks down from FOCUSED as always.
    ASSERT_EQ(xrRequestExitSession(session), XR_SUCCESS);
    EXPECT_EQ(states(), (States{XR_SESSION_STATE_VISIBLE, XR_SESSION_STATE_SYNCHRONIZED, XR_SESSION_STATE_STOPPING}));
    ASSERT_EQ(xrEndSession(session), XR_SUCCESS);
    EXPECT_EQ(states(), (States{XR_SESSION_STATE_IDLE, XR_SESSION_STATE_EXITING}));
}

// Each row takes a new session to a point of its life, makes one call there and compares the
// result. The rows share one instance.
TEST_F(OpenXRSessionTest, SessionCallsOutOfOrderFail)
{
    // Steps that bring a fresh session to a point of its life.
    using Setup = std::function<void()>;
    // Nothing to do: the loop creates the session before it runs the setup.
    const Setup created = [] {};
    const Setup running = [this] { ASSERT_EQ(beginSession(), XR_SUCCESS); };
    // The setups build on each other: exited runs stopping, which runs running. An ASSERT inside
    // leaves only its own lambda; the ASSERT_NO_FATAL_FAILURE around c.setup() is what ends the
    // test.
    const Setup stopping = [&] {
        running();
        ASSERT_EQ(xrRequestExitSession(session), XR_SUCCESS);
    };
    const Setup exited = [&] {
        stopping();
        ASSERT_EQ(xrEndSession(session), XR_SUCCESS);
    };
    enum Call { Begin, End, RequestExit };
    struct Case {
        const char* what;
        // Refers to one of the Setup objects above without copying it, so they must outlive the
        // table.
        const Setup& setup;
        Call call;
        XrResult expected;
    };
    const Case cases[] = {
        {"end before begin", created, End, XR_ERROR_SESSION_NOT_RUNNING},
        {"exit before begin", created, RequestExit, XR_ERROR_SESSION_NOT_RUNNING},
        {"begin twice", running, Begin, XR_ERROR_SESSION_RUNNING},
        {"end while focused", running, End, XR_ERROR_SESSION_NOT_STOPPING},
        {"begin while stopping", stopping, Begin, XR_ERROR_SESSION_RUNNING},
        {"end while stopping", stopping, End, XR_SUCCESS},
        {"begin after exiting", exited, Begin, XR_ERROR_SESSION_NOT_READY},
        {"end twice", exited, End, XR_ERROR_SESSION_NOT_RUNNING},
        {"exit after ending", exited, RequestExit, XR_ERROR_SESSION_NOT_RUNNING},
    };
    ASSERT_NO_FATAL_FAILURE(makeInstance());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(createSession(), XR_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(c.setup());
        const XrResult result = c.call == Begin ? beginSession()
                                : c.call == End ? xrEndSession(session)
                                                : xrRequestExitSession(session);
        EXPECT_EQ(result, c.expected);
        // Empties the queue while session still names this row's session. Events left over would
        // be read in a later row, where the check of their session handle would fail.
        states();
        // Needed before the next row, as a second session beside this one is refused with
        // XR_ERROR_LIMIT_REACHED. It must work from whatever state the row ended in, such as still
        // running after "begin twice".
        ASSERT_EQ(xrDestroySession(session), XR_SUCCESS);
    }
}

// Makes a new instance for each row, since extensions are chosen when an instance is created and a
// requirements query in one row must not count for the next.
TEST_F(OpenXRSessionTest, CreationChecksTheSystemTheGraphicsAndTheSessionCount)
{
    // Stand-ins for the application's X display and context: every case
    // fails before the runtime would use them.
    Display* const display = reinterpret_cast<Display*>(0x1000);
    const GLXContext context = reinterpret_cast<GLXContext>(0x2000);
    struct Case {
        const char* what;
        std::vector<const char*> extensions;
        bool queryRequirements;
        bool binding;
        Display* display;
        GLXContext context;
        // Zero can stand for "no override" because it is XR_NULL_SYSTEM_ID, which no real system
        // has.
        XrSystemId system; // 0: the instance's
        XrSessionCreateFlags flags;
        XrResult expected;
    };
    // The rows "no display" and "no context" enable the extension and ask for the requirements
    // first, so that the null member is what gets them refused.
    const Case cases[] = {
        {"no binding, no headless", {"XR_KHR_opengl_enable"}, true, false, nullptr, nullptr, 0, 0,
         XR_ERROR_GRAPHICS_DEVICE_INVALID},
        {"requirements not asked for", {"XR_KHR_opengl_enable"}, false, true, display, context, 0, 0,
         XR_ERROR_GRAPHICS_REQUIREMENTS_CALL_MISSING},
        {"no display", {"XR_KHR_opengl_enable"}, true, true, nullptr, context, 0, 0,
         XR_ERROR_GRAPHICS_DEVICE_INVALID},
        {"no context", {"XR_KHR_opengl_enable"}, true, true, display, nullptr, 0, 0,
         XR_ERROR_GRAPHICS_DEVICE_INVALID},
        {"a binding of an extension not enabled", {"XR_MND_headless"}, false, true, display, context, 0, 0,
         XR_ERROR_GRAPHICS_DEVICE_INVALID},
        {"another system id", {"XR_MND_headless"}, false, false, nullptr, nullptr, 77, 0, XR_ERROR_SYSTEM_INVALID},
        {"creation flags", {"XR_MND_headless"}, false, false, nullptr, nullptr, 0, 1, XR_ERROR_VALIDATION_FAILURE},
        {"headless", {"XR_MND_headless"}, false, false, nullptr, nullptr, 0, 0, XR_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(makeInstance(c.extensions));
        // Set only in rows that enable XR_KHR_opengl_enable; without the extension, function() may
        // give null, which the call below would jump to.
        if (c.queryRequirements) {
            auto query = function<PFN_xrGetOpenGLGraphicsRequirementsKHR>(instance, "xrGetOpenGLGraphicsRequirementsKHR");
            XrGraphicsRequirementsOpenGLKHR requirements{XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR};
            ASSERT_EQ(query(instance, system, &requirements), XR_SUCCESS);
        }
        XrGraphicsBindingOpenGLXlibKHR binding{XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR};
        binding.xDisplay = c.display;
        binding.glxContext = c.context;
        // Filled by hand because the fixture's createSession() has no parameter for the creation
        // flags.
        XrSessionCreateInfo info{XR_TYPE_SESSION_CREATE_INFO};
        info.next = c.binding ? &binding : nullptr;
        info.systemId = c.system ? c.system : system;
        info.createFlags = c.flags;
        EXPECT_EQ(xrCreateSession(instance, &info, &session), c.expected);
        // Takes the session of the successful row with it and resets both handles for the next
        // row.
        dropInstance();
    }
}

TEST_F(OpenXRSessionTest, OneSessionAtATimeAndOnlyAfterTheSystemIsKnown)
{
    // A local instance, because makeInstance() would call xrGetSystem at once, and this part needs
    // an instance that has not.
    XrInstance fresh;
    ASSERT_EQ(createInstance(&fresh, {"XR_MND_headless"}), XR_SUCCESS);
    XrSessionCreateInfo info{XR_TYPE_SESSION_CREATE_INFO};
    info.systemId = 1;
    XrSession made = XR_NULL_HANDLE;
    EXPECT_EQ(xrCreateSession(fresh, &info, &made), XR_ERROR_SYSTEM_INVALID) << "before xrGetSystem";
    EXPECT_EQ(xrDestroyInstance(fresh), XR_SUCCESS);
    // Without this, TearDown() would destroy the instance a second time.
    forget(fresh);

    ASSERT_NO_FATAL_FAILURE(makeInstance());
    ASSERT_EQ(createSession(), XR_SUCCESS);
    // Kept apart because createSession() passes the session member as the output of each attempt.
    const XrSession first = session;
    EXPECT_EQ(createSession(), XR_ERROR_LIMIT_REACHED);
    ASSERT_EQ(xrDestroySession(first), XR_SUCCESS);
    EXPECT_EQ(createSession(), XR_SUCCESS) << "once the first is gone";
    EXPECT_NE(session, first);
}

TEST_F(OpenXRSessionTest, ALostServiceLosesTheSessionAndANewInstanceFindsItBack)
{
    ASSERT_NO_FATAL_FAILURE(makeInstance());
    ASSERT_NO_FATAL_FAILURE(runningSession());
    // With a frame already waited for, beginFrame() below is in order, so its error can only be
    // due to the loss.
    ASSERT_EQ(waitFrame(), XR_SUCCESS);
    stopService();

    // An application that only polls events learns of the loss.
    States seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The loss is noticed some time after the service stops, so this polls every 10 ms and gives
    // up after 5 seconds instead of hanging.
    while (seen.empty() && std::chrono::steady_clock::now() < deadline) {
        seen = states();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(seen, States{XR_SESSION_STATE_LOSS_PENDING});

    // Every call OpenXR lets fail with XR_ERROR_SESSION_LOST does.
    XrFrameState frameState{XR_TYPE_FRAME_STATE};
    EXPECT_EQ(beginFrame(), XR_ERROR_SESSION_LOST);
    EXPECT_EQ(endFrame(), XR_ERROR_SESSION_LOST);
    EXPECT_EQ(xrWaitFrame(session, nullptr, &frameState), XR_ERROR_SESSION_LOST);
    EXPECT_EQ(xrRequestExitSession(session), XR_ERROR_SESSION_LOST);
    EXPECT_EQ(xrEndSession(session), XR_ERROR_SESSION_LOST);
    EXPECT_EQ(beginSession(), XR_ERROR_SESSION_LOST);
    // The failed calls above must not have queued the loss again.
    EXPECT_EQ(states(), States{}) << "LOSS_PENDING comes once";
    EXPECT_EQ(xrDestroySession(session), XR_SUCCESS);
    dropInstance();

    // The service is back: the application starts over.
    ASSERT_NO_FATAL_FAILURE(startService());
    // Lets states() judge the new session's event times on their own, not against those of the
    // lost one.
    lastEventTime = 0;
    ASSERT_NO_FATAL_FAILURE(makeInstance());
    ASSERT_EQ(createSession(), XR_SUCCESS);
    EXPECT_EQ(states(), (States{XR_SESSION_STATE_IDLE, XR_SESSION_STATE_READY}));
    ASSERT_EQ(beginSession(), XR_SUCCESS);
    EXPECT_EQ(waitFrame(), XR_SUCCESS);
    EXPECT_EQ(beginFrame(), XR_SUCCESS);
    EXPECT_EQ(endFrame(), XR_SUCCESS);
}

// OpenXR's way back from a loss on the same instance: poll xrGetSystem for a
// new system and make a new session with it; the old system is gone.
TEST_F(OpenXRSessionTest, AfterALossTheSameInstanceFindsANewSystemOnceTheServiceIsBack)
{
    ASSERT_NO_FATAL_FAILURE(makeInstance());
    ASSERT_NO_FATAL_FAILURE(runningSession());
    // Kept because the system member is replaced further down, while the old id must still be
    // tried.
    const XrSystemId lostSystem = system;
    stopService();
    States seen;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (seen.empty() && std::chrono::steady_clock::now() < deadline) {
        seen = states();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(seen, States{XR_SESSION_STATE_LOSS_PENDING});
    ASSERT_EQ(xrDestroySession(session), XR_SUCCESS);
    session = XR_NULL_HANDLE;

    XrSystemGetInfo info{XR_TYPE_SYSTEM_GET_INFO};
    info.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    XrSystemId found = XR_NULL_SYSTEM_ID;
    EXPECT_EQ(xrGetSystem(instance, &info, &found), XR_ERROR_FORM_FACTOR_UNAVAILABLE) << "no service yet";

    ASSERT_NO_FATAL_FAILURE(startService());
    XrResult result = XR_ERROR_FORM_FACTOR_UNAVAILABLE;
    // Allows up to 20 tries, 100 ms apart, so about 2 seconds. Only "unavailable" is tried again;
    // another result ends the loop and is judged below.
    for (int poll = 0; poll < 20 && result == XR_ERROR_FORM_FACTOR_UNAVAILABLE; ++poll) {
        result = xrGetSystem(instance, &info, &found);
        if (result == XR_ERROR_FORM_FACTOR_UNAVAILABLE)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_EQ(result, XR_SUCCESS);
    EXPECT_NE(found, lostSystem) << "a new system id";
    XrSystemId again = XR_NULL_SYSTEM_ID;
    EXPECT_EQ(xrGetSystem(instance, &info, &again), XR_SUCCESS);
    EXPECT_EQ(again, found) << "the same system while it lasts";

    // The old system is refused everywhere, sessions included.
    XrSystemProperties properties{XR_TYPE_SYSTEM_PROPERTIES};
    EXPECT_EQ(xrGetSystemProperties(instance, lostSystem, &properties), XR_ERROR_SYSTEM_INVALID);
    EXPECT_EQ(createSession(nullptr, lostSystem), XR_ERROR_SYSTEM_INVALID);
    EXPECT_EQ(xrGetSystemProperties(instance, found, &properties), XR_SUCCESS);

    // createSession() without arguments takes its system from this member, which still holds the
    // lost id until now.
    system = found;
    ASSERT_EQ(createSession(), XR_SUCCESS);
    EXPECT_EQ(states(), (States{XR_SESSION_STATE_IDLE, XR_SESSION_STATE_READY}));
    ASSERT_EQ(beginSession(), XR_SUCCESS);
    EXPECT_EQ(waitFrame(), XR_SUCCESS);
    EXPECT_EQ(beginFrame(), XR_SUCCESS);
    EXPECT_EQ(endFrame(), XR_SUCCESS);
    // These events come from beginSession() and were left in the queue during the frame; the frame
    // calls add none of their own.
    EXPECT_EQ(states(), (States{XR_SESSION_STATE_SYNCHRONIZED, XR_SESSION_STATE_VISIBLE, XR_SESSION_STATE_FOCUSED}));
}

// Here the loss is met by the frame loop, with no event polled before it.
TEST_F(OpenXRSessionTest, ALossFoundByAFrameCallIsReportedAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(makeInstance());
    ASSERT_NO_FATAL_FAILURE(runningSession());
    stopService();
    XrResult result = XR_SUCCESS;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Each call is made only if the one before succeeded, which keeps the frame order right and
    // keeps the first error in result. Any of the three calls may be the one that meets the loss.
    while (result == XR_SUCCESS && std::chrono::steady_clock::now() < deadline) {
        result = waitFrame();
        if (result == XR_SUCCESS)
            result = beginFrame();
        if (result == XR_SUCCESS)
            result = endFrame();
    }
    EXPECT_EQ(result, XR_ERROR_SESSION_LOST);
    // Polled once, without waiting: the event must already be queued when the frame call returns
    // its error.
    EXPECT_EQ(states(), States{XR_SESSION_STATE_LOSS_PENDING});
}

} // namespace
} // namespace LVR::Test
