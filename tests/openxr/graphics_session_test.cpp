// Sessions with OpenGL through the loader, in an OpenGL application on a
// private Xvfb: the view configuration, the states its first frames bring,
// and the swapchain rules of xrEndFrame that the client test leaves out
// (depth records, a swapchain acquired again, a handle of another kind).
#include "openxr/gl_session_fixture.h"
#include "openxr/swapchain_image_list.h"

#include <future>
#include <thread>

namespace LVR::Test {
namespace {

using OpenXRGraphicsSessionTest = GlSessionFixture;

// Walks one session through its whole life. Each states() check expects just the changes since the
// check before, so the order of calls and checks is part of the test.
TEST_F(OpenXRGraphicsSessionTest, TheFirstFramesBringTheSessionToFocus)
{
    EXPECT_EQ(states(), (States{XR_SESSION_STATE_IDLE, XR_SESSION_STATE_READY}));
    // The refused calls must leave the session ready, since the valid call after them is expected
    // to succeed.
    EXPECT_EQ(beginSession(XR_VIEW_CONFIGURATION_TYPE_PRIMARY_MONO), XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED);
    EXPECT_EQ(beginSession(XrViewConfigurationType(0)), XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED);
    ASSERT_EQ(beginSession(), XR_SUCCESS);
    EXPECT_EQ(states(), States{}) << "running, not yet in step with the frame loop";

    XrFrameState frame{XR_TYPE_FRAME_STATE};
    ASSERT_EQ(waitFrame(&frame), XR_SUCCESS);
    EXPECT_FALSE(frame.shouldRender) << "the first frame is not shown";
    EXPECT_EQ(states(), States{XR_SESSION_STATE_SYNCHRONIZED});
    ASSERT_EQ(beginFrame(), XR_SUCCESS);
    // The frame is ended with the display time its own wait predicted; only after this first
    // complete frame do VISIBLE and FOCUSED arrive.
    ASSERT_EQ(endFrame(frame.predictedDisplayTime), XR_SUCCESS);
    EXPECT_EQ(states(), (States{XR_SESSION_STATE_VISIBLE, XR_SESSION_STATE_FOCUSED}));

    ASSERT_EQ(waitFrame(&frame), XR_SUCCESS);
    EXPECT_TRUE(frame.shouldRender);
    ASSERT_EQ(beginFrame(), XR_SUCCESS);
    // The exit is requested inside an open frame. The session steps back from FOCUSED through each
    // state to STOPPING at once, yet the frame must still be ended.
    ASSERT_EQ(xrRequestExitSession(session), XR_SUCCESS);
    EXPECT_EQ(states(), (States{XR_SESSION_STATE_VISIBLE, XR_SESSION_STATE_SYNCHRONIZED, XR_SESSION_STATE_STOPPING}));
    ASSERT_EQ(endFrame(frame.predictedDisplayTime), XR_SUCCESS);
    // A stopping session still answers the wait, but tells the application not to draw. This frame
    // is never begun; the session is ended instead.
    ASSERT_EQ(waitFrame(&frame), XR_SUCCESS);
    EXPECT_FALSE(frame.shouldRender) << "stopping";
    EXPECT_EQ(states(), States{});
    ASSERT_EQ(xrEndSession(session), XR_SUCCESS);
    // EXITING follows IDLE here because the exit was requested.
    EXPECT_EQ(states(), (States{XR_SESSION_STATE_IDLE, XR_SESSION_STATE_EXITING}));
}

// Adds the depth extension to the fixture's session, with helpers to make swapchains and to take
// an image from them.
class OpenXRDepthLayerTest : public GlSessionFixture {
protected:
    // The constructor runs before SetUp, which creates the instance from this list, so the
    // addition comes in time.
    OpenXRDepthLayerTest() { extensions.push_back("XR_KHR_composition_layer_depth"); }

    // A swapchain of one 64 x 64 image layer.
    XrSwapchain makeSwapchain(int64_t format, XrSwapchainUsageFlags usage)
    {
        XrSwapchainCreateInfo info{XR_TYPE_SWAPCHAIN_CREATE_INFO};
        info.usageFlags = usage;
        info.format = format;
        info.sampleCount = 1;
        info.width = info.height = 64;
        info.faceCount = info.arraySize = info.mipCount = 1;
        XrSwapchain swapchain = XR_NULL_HANDLE;
        // A function that returns a value cannot use ASSERT; on failure the test is marked failed
        // and the caller gets the handle as it stands.
        EXPECT_EQ(xrCreateSwapchain(session, &info, &swapchain), XR_SUCCESS);
        return swapchain;
    }
    // Takes the next image and waits for it without a time limit. The image stays acquired: the
    // caller releases it, which OpenXR allows only after the wait. Failures here are fatal, so
    // callers wrap the call in ASSERT_NO_FATAL_FAILURE.
    void acquire(XrSwapchain swapchain)
    {
        uint32_t index = 0;
        ASSERT_EQ(xrAcquireSwapchainImage(swapchain, nullptr, &index), XR_SUCCESS);
        XrSwapchainImageWaitInfo wait{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
        wait.timeout = XR_INFINITE_DURATION;
        ASSERT_EQ(xrWaitSwapchainImage(swapchain, &wait), XR_SUCCESS);
    }
};

// Submits the same projection layer once per case, varying only the colour swapchain handle and
// the depth record chained to both views. Each refused case must give its own error and leave the
// frame loop usable for the next.
TEST_F(OpenXRDepthLayerTest, ProjectionViewsTakeDepthAndImagesReleasedBefore)
{
    ASSERT_EQ(beginSession(), XR_SUCCESS);
    XrReferenceSpaceCreateInfo spaceInfo{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
    spaceInfo.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
    // The zeroed quaternion is not a valid orientation; w = 1 makes it the identity.
    spaceInfo.poseInReferenceSpace.orientation.w = 1.0f;
    XrSpace local = XR_NULL_HANDLE;
    ASSERT_EQ(xrCreateReferenceSpace(session, &spaceInfo, &local), XR_SUCCESS);
    const XrSwapchain colour = makeSwapchain(GL_RGBA8, XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT);
    const XrSwapchain depth = makeSwapchain(GL_DEPTH_COMPONENT24, XR_SWAPCHAIN_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    // No image of this one is ever acquired or released, so a layer that names it has nothing to
    // show.
    const XrSwapchain depthNeverReleased =
        makeSwapchain(GL_DEPTH_COMPONENT24, XR_SWAPCHAIN_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT);
    for (XrSwapchain s : {colour, depth}) {
        ASSERT_NO_FATAL_FAILURE(acquire(s));
        ASSERT_EQ(xrReleaseSwapchainImage(s, nullptr), XR_SUCCESS);
    }
    // Acquired again: a layer shows the image released before (OpenXR asks
    // only for a released image).
    ASSERT_NO_FATAL_FAILURE(acquire(colour));

    const XrRect2Di whole{{0, 0}, {64, 64}};
    XrCompositionLayerDepthInfoKHR depthInfo{XR_TYPE_COMPOSITION_LAYER_DEPTH_INFO_KHR};
    depthInfo.subImage = {depth, whole, 0};
    depthInfo.minDepth = 0.0f;
    depthInfo.maxDepth = 1.0f;
    depthInfo.nearZ = 0.1f;
    depthInfo.farZ = 100.0f;
    XrCompositionLayerDepthInfoKHR reversedFar = depthInfo; // reversed z: near beyond far
    reversedFar.nearZ = 100.0f;
    reversedFar.farZ = 0.1f;
    // Reversed depth is expressed by swapping nearZ and farZ, as above; swapping minDepth and
    // maxDepth instead is expected to be refused.
    XrCompositionLayerDepthInfoKHR reversedRange = depthInfo;
    reversedRange.minDepth = 1.0f;
    reversedRange.maxDepth = 0.0f;
    XrCompositionLayerDepthInfoKHR pastOne = depthInfo;
    pastOne.maxDepth = 1.5f;
    XrCompositionLayerDepthInfoKHR sameNearFar = depthInfo;
    sameNearFar.farZ = sameNearFar.nearZ;
    XrCompositionLayerDepthInfoKHR unreleased = depthInfo;
    unreleased.subImage.swapchain = depthNeverReleased;
    XrCompositionLayerDepthInfoKHR rectPastDepth = depthInfo;
    // One pixel too wide: 0 + 65 goes past the image's 64 columns, while the height still fits.
    rectPastDepth.subImage.imageRect = {{0, 0}, {65, 64}};

    // One submission: a label for failure messages, the colour swapchain, the record chained to
    // each view (null for none) and the result xrEndFrame must give.
    struct Case {
        const char* what;
        XrSwapchain colour;
        const void* next;
        XrResult expected;
    };
    // All depth records are copies of the valid one with one thing changed, so a refusal points to
    // that change. The last case passes a space's handle where a swapchain's belongs; the cast
    // only satisfies the compiler, and the runtime has to notice the wrong kind.
    const Case cases[] = {
        {"colour alone", colour, nullptr, XR_SUCCESS},
        {"with depth", colour, &depthInfo, XR_SUCCESS},
        {"with reversed depth", colour, &reversedFar, XR_SUCCESS},
        {"a depth range from 1 to 0", colour, &reversedRange, XR_ERROR_VALIDATION_FAILURE},
        {"a depth range past 1", colour, &pastOne, XR_ERROR_VALIDATION_FAILURE},
        {"near and far the same", colour, &sameNearFar, XR_ERROR_VALIDATION_FAILURE},
        {"a depth swapchain never released", colour, &unreleased, XR_ERROR_LAYER_INVALID},
        {"a depth rectangle past the image", colour, &rectPastDepth, XR_ERROR_SWAPCHAIN_RECT_INVALID},
        {"a space for a swapchain", reinterpret_cast<XrSwapchain>(local), nullptr, XR_ERROR_HANDLE_INVALID},
    };
    // Each case has a frame of its own, waited for and begun before the layer is submitted.
    for (const Case& c : cases) {
        XrFrameState frame{XR_TYPE_FRAME_STATE};
        ASSERT_EQ(waitFrame(&frame), XR_SUCCESS);
        ASSERT_EQ(beginFrame(), XR_SUCCESS);
        XrCompositionLayerProjectionView views[2];
        for (XrCompositionLayerProjectionView& view : views) {
            // Sets the type and zeroes all other fields, so it must come before the assignments
            // below.
            view = {XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW};
            view.next = c.next;
            view.pose.orientation.w = 1.0f;
            // Left, right, up and down angles in radians; left and down are negative, giving a
            // symmetric view.
            view.fov = {-0.8f, 0.8f, 0.8f, -0.8f};
            view.subImage = {c.colour, whole, 0};
        }
        XrCompositionLayerProjection layer{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
        layer.space = local;
        layer.viewCount = 2;
        layer.views = views;
        // The frame info holds only pointers to this array, the layer and the views, so all of
        // them must live until xrEndFrame returns.
        const XrCompositionLayerBaseHeader* layers[] = {reinterpret_cast<XrCompositionLayerBaseHeader*>(&layer)};
        XrFrameEndInfo info{XR_TYPE_FRAME_END_INFO};
        info.displayTime = frame.predictedDisplayTime;
        info.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
        info.layerCount = 1;
        info.layers = layers;
        EXPECT_EQ(xrEndFrame(session, &info), c.expected) << c.what;
        // A refused xrEndFrame leaves the frame open. Ending it here, with the same display time,
        // lets the next case wait for and begin its own.
        if (c.expected != XR_SUCCESS) {
            EXPECT_EQ(endFrame(frame.predictedDisplayTime), XR_SUCCESS) << c.what;
        }
    }
}

// A colour swapchain of 64 x 64 single-sample images for the tests on the plain fixture. The tests
// do not destroy it: it goes with its session.
XrSwapchain makeSwapchain(XrSession session)
{
    XrSwapchainCreateInfo info{XR_TYPE_SWAPCHAIN_CREATE_INFO};
    info.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT;
    info.format = GL_RGBA8;
    info.sampleCount = info.faceCount = info.arraySize = info.mipCount = 1;
    info.width = info.height = 64;
    XrSwapchain swapchain = XR_NULL_HANDLE;
    EXPECT_EQ(xrCreateSwapchain(session, &info, &swapchain), XR_SUCCESS);
    return swapchain;
}

// The OpenGL names of the swapchain's images, which can be used in the application's context.
std::vector<GLuint> swapchainTextures(XrSwapchain swapchain)
{
    return swapchainImageList<XrSwapchainImageOpenGLKHR>(swapchain, XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR);
}

// X errors while a test's own handler is in place.
int xErrors = 0;
// Xlib ignores the returned value; what matters is that the handler returns, since the default one
// ends the process.
int countXError(Display*, XErrorEvent*)
{
    ++xErrors;
    return 0;
}

// xrDestroyInstance is not among the calls in which OpenXR lets the runtime
// use the application's context: while the application's render thread has
// it bound, the runtime lets the swapchains' textures go from a context of
// its own, and never touches the application's.
TEST_F(OpenXRGraphicsSessionTest, DestroyingTheInstanceLeavesTheApplicationsContextToItsRenderThread)
{
    // The names are read while the swapchain exists; after the instance is gone they can only be
    // checked against OpenGL.
    const std::vector<GLuint> names = swapchainTextures(makeSwapchain(session));
    ASSERT_FALSE(names.empty());
    // A context can be current in only one thread at a time, so this thread lets go before the
    // render thread binds it.
    ASSERT_TRUE(glXMakeCurrent(app->display(), None, nullptr));
    // These two promises fix the order: the render thread binds the context, this thread destroys
    // the instance, then the render thread looks at what is left.
    std::promise<void> bound, destroyed;
    GLXContext currentAfter = nullptr;
    // Starts at -1 so that 0 can only come from a finished count. Both results are read after
    // join(), so they need no lock.
    int texturesLeft = -1;
    std::thread render([&] {
        glXMakeCurrent(app->display(), app->window(), app->glContext());
        bound.set_value();
        destroyed.get_future().wait();
        // Asked before anything is bound again, so it shows whether the context stayed current on
        // this thread throughout the destruction.
        currentAfter = glXGetCurrentContext();
        texturesLeft = 0;
        for (GLuint name : names)
            texturesLeft += glIsTexture(name) ? 1 : 0;
        // Unbound before the thread ends, so that the main thread can take the context back.
        glXMakeCurrent(app->display(), None, nullptr);
    });
    bound.get_future().wait();
    xErrors = 0;
    XErrorHandler previous = XSetErrorHandler(&countXError);
    dropInstance();
    // Errors arrive asynchronously: the round trip brings in those pending on the application's
    // connection while countXError is still installed.
    XSync(app->display(), False);
    XSetErrorHandler(previous);
    destroyed.set_value();
    render.join();
    EXPECT_EQ(xErrors, 0);
    EXPECT_EQ(currentAfter, app->glContext());
    EXPECT_EQ(texturesLeft, 0) << "the swapchain's textures are deleted";
    // The test leaves the context current on the main thread, as the fixture had set it up.
    ASSERT_TRUE(glXMakeCurrent(app->display(), app->window(), app->glContext()));
}

// An application that destroyed its OpenGL context before its session: the
// X errors the runtime meets letting the session's objects go (GLXBadContext)
// are its own, never Xlib's default handler's, which would end the process.
TEST_F(OpenXRGraphicsSessionTest, AnApplicationWhoseContextIsGoneStillEndsItsSession)
{
    // Gives the session textures to let go of, so that its destruction has OpenGL work to do
    // without the application's context.
    makeSwapchain(session);
    app->destroyContext();
    EXPECT_EQ(xrDestroySession(session), XR_SUCCESS);
    // The handle is dead once destroyed, so the fixture must not keep it for its own clean-up.
    session = XR_NULL_HANDLE;
    dropInstance();
}

// Applications whose contexts have robust access (either reset
// notification) or report no errors: the compositor's contexts are made
// alike, so sessions start and their swapchains are shown.
TEST_F(OpenXRGraphicsSessionTest, ContextsWithRobustAccessOrWithoutErrorsShareTheirObjects)
{
    using CreateContextAttribs = GLXContext (*)(Display*, GLXFBConfig, GLXContext, Bool, const int*);
    // An extension function, so its address is asked for at run time.
    const auto create = reinterpret_cast<CreateContextAttribs>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
    ASSERT_NE(create, nullptr);
    struct Case {
        const char* what;
        std::vector<int> attributes;
    };
    const Case cases[] = {
        {"robust access, lose context on reset",
         {GLX_CONTEXT_FLAGS_ARB, GLX_CONTEXT_ROBUST_ACCESS_BIT_ARB, GLX_CONTEXT_RESET_NOTIFICATION_STRATEGY_ARB,
          GLX_LOSE_CONTEXT_ON_RESET_ARB}},
        {"robust access, no reset notification",
         {GLX_CONTEXT_FLAGS_ARB, GLX_CONTEXT_ROBUST_ACCESS_BIT_ARB, GLX_CONTEXT_RESET_NOTIFICATION_STRATEGY_ARB,
          GLX_NO_RESET_NOTIFICATION_ARB}},
        {"no errors", {GLX_CONTEXT_OPENGL_NO_ERROR_ARB, True}},
    };
    // The fixture's SetUp already started a session on the application's usual context; it ends
    // here so that each case can start its own.
    ASSERT_EQ(xrDestroySession(session), XR_SUCCESS);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case asks for a 3.3 core context plus its own attributes. The list is name and
        // value pairs, and GLX reads on until None, so that is added last.
        std::vector<int> attributes = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3,
                                       GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB};
        attributes.insert(attributes.end(), c.attributes.begin(), c.attributes.end());
        attributes.push_back(None);
        const GLXContext context = create(app->display(), app->config(), nullptr, True, attributes.data());
        ASSERT_NE(context, nullptr);
        ASSERT_TRUE(glXMakeCurrent(app->display(), app->window(), context));
        // Only the context differs from the fixture's binding. The configuration and window still
        // match, because the new context is made from the same configuration.
        XrGraphicsBindingOpenGLXlibKHR own = binding;
        own.glxContext = context;
        EXPECT_EQ(createSession(&own), XR_SUCCESS);
        if (session != XR_NULL_HANDLE) {
            EXPECT_NE(makeSwapchain(session), XrSwapchain(XR_NULL_HANDLE));
            EXPECT_EQ(xrDestroySession(session), XR_SUCCESS);
            session = XR_NULL_HANDLE;
        }
        // Takes the state changes of this case's session off the queue, so that they do not pile
        // up for the next.
        states();
        // The application's own context is bound again first: GLX puts off destroying a context
        // for as long as it is current.
        ASSERT_TRUE(glXMakeCurrent(app->display(), app->window(), app->glContext()));
        glXDestroyContext(app->display(), context);
    }
}

} // namespace
} // namespace LVR::Test
