// Our own small OpenXR client, as an OpenGL application on Xlib uses the
// runtime through the loader: an OpenGL session running in LOCAL and VIEW
// spaces, a swapchain per eye at the recommended size, and frames made the
// way an application makes them (wait; begin, locate the views, draw each
// eye, end with a projection layer and any other layers), and the panel
// window's pictures, taken until they show what a test looks for (the
// compositor thread shows a frame from one of its next refreshes on).
#pragma once

#include "openxr/client_frames.h"
#include "openxr/gl_session_fixture.h"
#include "openxr/panel_checks.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace LVR::Test {

class OpenXRClientTest : public GlSessionFixture {
protected:
    void SetUp() override
    {
        GlSessionFixture::SetUp();
        if (HasFatalFailure())
            return;
        reference = visorOpenHmd(0);
        ASSERT_NE(reference, nullptr);
        local = space(XR_REFERENCE_SPACE_TYPE_LOCAL);
        view = space(XR_REFERENCE_SPACE_TYPE_VIEW);
        ASSERT_EQ(beginSession(), XR_SUCCESS);
        uint32_t count = 0;
        ASSERT_EQ(xrEnumerateViewConfigurationViews(instance, system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 2,
                                                    &count, configViews),
                  XR_SUCCESS);
        for (int eye = 0; eye < 2; ++eye) {
            eyeShape[eye] = {GL_TEXTURE_2D, GL_SRGB8_ALPHA8, int(configViews[eye].recommendedImageRectWidth),
                            int(configViews[eye].recommendedImageRectHeight), 1, 1};
            eyeChain[eye] = swapchain(eyeShape[eye]);
        }
    }
    void TearDown() override
    {
        if (reference)
            visorCloseHmd(reference);
        GlSessionFixture::TearDown();
    }

    XrSpace space(XrReferenceSpaceType type) { return referenceSpace(session, type); }

    XrSwapchain swapchain(const ImageShape& shape, XrSwapchainCreateFlags flags = 0)
    {
        return colourSwapchain(session, shape.format, {shape.width, shape.height},
                               XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT, flags);
    }

    // Acquires, waits for, draws into and releases the swapchain's next image.
    void draw(XrSwapchain chain, const std::function<void(GLuint)>& paint)
    {
        paintNextImage<XrSwapchainImageOpenGLKHR>(chain, XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR, paint);
    }

    // One frame as an application makes it: wait, then beginRenderEnd.
    XrResult frame(const std::function<void(int eye, GLuint texture)>& paint,
                   const std::vector<const XrCompositionLayerBaseHeader*>& extra = {})
    {
        XrFrameState state{XR_TYPE_FRAME_STATE};
        EXPECT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
        return beginRenderEnd(state, paint, extra);
    }

    // The waited frame's begin, the views located, each eye drawn, and its
    // end with the projection layer and the extra layers. `views`, when
    // given, receives the views located.
    XrResult beginRenderEnd(const XrFrameState& state, const std::function<void(int eye, GLuint texture)>& paint,
                            const std::vector<const XrCompositionLayerBaseHeader*>& extra = {},
                            XrView* located = nullptr)
    {
        const XrExtent2Di sizes[2] = {{eyeShape[0].width, eyeShape[0].height}, {eyeShape[1].width, eyeShape[1].height}};
        return beginPaintEnd(
            session, local, state, eyeChain, sizes,
            [&](int eye) { draw(eyeChain[eye], [&](GLuint texture) { paint(eye, texture); }); }, extra, located);
    }

    // Frames of the same picture, as an application keeps making them, until
    // the panel shows what `shown` looks for (the compositor thread shows a
    // frame from one of its next refreshes on), for at most 20 s; the
    // panel's last picture.
    WindowShot panelShows(const std::function<void(int eye, GLuint texture)>& paint,
                          const std::vector<const XrCompositionLayerBaseHeader*>& extra,
                          const std::function<bool(const WindowShot&)>& shown)
    {
        const Window panel = app->findWindow("openxr-test");
        EXPECT_NE(panel, 0u) << "no panel window";
        if (!panel)
            return {};
        return framesUntilShown([&] { return frame(paint, extra); }, [&] { return app->shot(panel); }, shown,
                                std::chrono::seconds(20));
    }

    // The panel's pictures, with no frames made meanwhile, until one shows
    // what `shown` looks for, for at most 20 s; the last one.
    WindowShot panelComesToShow(const std::function<bool(const WindowShot&)>& shown)
    {
        const Window panel = app->findWindow("openxr-test");
        EXPECT_NE(panel, 0u) << "no panel window";
        if (!panel)
            return {};
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            WindowShot shot = app->shot(panel);
            if (shown(shot) || std::chrono::steady_clock::now() > until)
                return shot;
            usleep(20000);
        }
    }

    // The service's head turns to the yaw; returns once the runtime sees it.
    void turnHeadTo(double yawDegrees)
    {
        const Quat head = yawPitchRoll(yawDegrees, 0, 0);
        ASSERT_EQ(service->command("pose " + std::to_string(yawDegrees) + " 0 0 0 0 0").rfind("ok", 0), 0u);
        for (int i = 0; i < 300; ++i) {
            XrSpaceLocation at{XR_TYPE_SPACE_LOCATION};
            ASSERT_EQ(xrLocateSpace(view, local, monotonicNow(), &at), XR_SUCCESS);
            if (angleBetween(fromXr(at.pose).q, head) < 0.01)
                return;
            usleep(10000);
        }
        FAIL() << "the head did not turn to yaw " << yawDegrees;
    }

    void fillEye(int eye, GLuint texture, float r, float g, float b)
    {
        app->fill(texture, eyeShape[eye], 0, r, g, b);
    }

    // The eye's image black, with a white marker `size` pixels a side where
    // the view of field `fov` looks straight ahead.
    void paintMarkerAhead(int eye, GLuint texture, const XrFovf& fov, int size)
    {
        fillEye(eye, texture, 0, 0, 0);
        const double u = -std::tan(fov.angleLeft) / (std::tan(fov.angleRight) - std::tan(fov.angleLeft));
        const double v = -std::tan(fov.angleDown) / (std::tan(fov.angleUp) - std::tan(fov.angleDown));
        app->fillRect(texture, int(u * eyeShape[eye].width) - size / 2, int(v * eyeShape[eye].height) - size / 2, size,
                      size, 1, 1, 1);
    }

    // Where the panel shows a direction of the eye (tangents, y up).
    PanelPoint panelPoint(int eye, double x, double y)
    {
        const auto point = panelPointOf(reference, eye, x, y);
        EXPECT_TRUE(point);
        return point.value_or(PanelPoint{});
    }

    HmdDescriptor* reference = nullptr;
    XrSpace local = XR_NULL_HANDLE, view = XR_NULL_HANDLE;
    XrViewConfigurationView configViews[2] = {{XR_TYPE_VIEW_CONFIGURATION_VIEW},
                                              {XR_TYPE_VIEW_CONFIGURATION_VIEW}};
    ImageShape eyeShape[2];
    XrSwapchain eyeChain[2] = {};
};

} // namespace LVR::Test
