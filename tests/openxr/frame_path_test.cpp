// The frame path as an OpenGL application meets it, through the loader with
// the compositor thread's order of events fixed by the runtime's test hook
// (compositor_hold.h): the image handed out for drawing is never the one
// the next frame shows; an application that holds every other image gets
// the one on the panel back, while the panel keeps its picture; a
// projection in VIEW stays with the head.
#include "openxr/client_fixture.h"
#include "openxr/compositor_hold.h"

#include <string>
#include <vector>

namespace LVR::Test {
namespace {

constexpr Rgb Blue{0, 0, 255}, Red{255, 0, 0}, Green{0, 255, 0};

class FramePathTest : public OpenXRClientTest {
protected:
    // Both eyes' centres show the colour.
    std::function<bool(const WindowShot&)> eyesShow(const Rgb& colour)
    {
        return [this, colour](const WindowShot& s) {
            const Rgb colours[2] = {colour, colour};
            return centresShow(s, reference, colours, 12);
        };
    }

    WindowShot panel() { return app->shot(app->findWindow("openxr-test")); }

    // Pixels of the picture near the colour.
    static size_t pixelsOf(const WindowShot& shot, const Rgb& colour)
    {
        return size_t(std::count_if(shot.pixels.begin(), shot.pixels.end(),
                                    [&](const Rgb& c) { return near(c, colour, 40); }));
    }

    XrResult waitFor(XrSwapchain chain, XrDuration timeout)
    {
        XrSwapchainImageWaitInfo wait{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
        wait.timeout = timeout;
        return xrWaitSwapchainImage(chain, &wait);
    }

    GLuint texture(XrSwapchain chain, uint32_t index)
    {
        return swapchainImageList<XrSwapchainImageOpenGLKHR>(chain, XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR).at(index);
    }

    // A frame that shows the eye swapchains (whatever they released last)
    // without drawing into them.
    XrResult frameOfReleasedImages()
    {
        XrFrameState state{XR_TYPE_FRAME_STATE};
        EXPECT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
        const XrExtent2Di sizes[2] = {{eyeShape[0].width, eyeShape[0].height},
                                      {eyeShape[1].width, eyeShape[1].height}};
        return beginPaintEnd(session, local, state, eyeChain, sizes, [](int) {}, {});
    }

    static constexpr XrDuration Seconds = 1'000'000'000;
    void TearDown() override
    {
        compositor.release();
        OpenXRClientTest::TearDown();
    }

    CompositorHold compositor{(home.path() / "hold-compositor").string()};
};

// The panel shows blue; with the compositor held, a frame of blue is ended
// (not yet shown) and red is released outside a frame. The next frame's
// images are not the red ones: the application draws green into them and
// ends the frame before releasing them, and the panel shows the red, never
// the green being drawn.
TEST_F(FramePathTest, TheImageHandedOutForDrawingIsNeverTheOneTheNextFrameShows)
{
    const WindowShot blue = panelShows([&](int eye, GLuint t) { fillEye(eye, t, 0, 0, 1); }, {}, eyesShow(Blue));
    ASSERT_TRUE(eyesShow(Blue)(blue)) << "the first frames were never shown";
    ASSERT_TRUE(compositor.hold());
    ASSERT_EQ(frame([&](int eye, GLuint t) { fillEye(eye, t, 0, 0, 1); }), XR_SUCCESS);
    uint32_t redIndex[2] = {};
    for (int eye = 0; eye < 2; ++eye) {
        ASSERT_EQ(xrAcquireSwapchainImage(eyeChain[eye], nullptr, &redIndex[eye]), XR_SUCCESS);
        ASSERT_EQ(waitFor(eyeChain[eye], 20 * Seconds), XR_SUCCESS);
        fillEye(eye, texture(eyeChain[eye], redIndex[eye]), 1, 0, 0);
        ASSERT_EQ(xrReleaseSwapchainImage(eyeChain[eye], nullptr), XR_SUCCESS);
    }

    XrFrameState state{XR_TYPE_FRAME_STATE};
    ASSERT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
    ASSERT_EQ(xrBeginFrame(session, nullptr), XR_SUCCESS);
    uint32_t drawn[2] = {};
    for (int eye = 0; eye < 2; ++eye) {
        ASSERT_EQ(xrAcquireSwapchainImage(eyeChain[eye], nullptr, &drawn[eye]), XR_SUCCESS);
        EXPECT_NE(drawn[eye], redIndex[eye]) << "eye " << eye << " was handed the image the next frame shows";
        // The other two are on the panel and in the frame ended: the one
        // handed out is the panel's, which the held compositor still reads.
        EXPECT_EQ(waitFor(eyeChain[eye], 0), XR_TIMEOUT_EXPIRED) << "eye " << eye;
    }
    ASSERT_TRUE(compositor.release());
    for (int eye = 0; eye < 2; ++eye) {
        ASSERT_EQ(waitFor(eyeChain[eye], 20 * Seconds), XR_SUCCESS) << "eye " << eye;
        fillEye(eye, texture(eyeChain[eye], drawn[eye]), 0, 1, 0);
    }
    // Ended while the green is drawn: it shows the red released last.
    XrCompositionLayerProjectionView views[2] = {{XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW},
                                                 {XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW}};
    for (int eye = 0; eye < 2; ++eye) {
        views[eye].pose = {{0, 0, 0, 1}, {0, 0, 0}};
        views[eye].fov = {-0.9f, 0.9f, 0.9f, -0.9f};
        views[eye].subImage.swapchain = eyeChain[eye];
        views[eye].subImage.imageRect = {{0, 0}, {eyeShape[eye].width, eyeShape[eye].height}};
    }
    XrCompositionLayerProjection layer{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
    layer.space = view;
    layer.viewCount = 2;
    layer.views = views;
    const XrCompositionLayerBaseHeader* layers[] = {reinterpret_cast<const XrCompositionLayerBaseHeader*>(&layer)};
    XrFrameEndInfo end{XR_TYPE_FRAME_END_INFO};
    end.displayTime = state.predictedDisplayTime;
    end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    end.layerCount = 1;
    end.layers = layers;
    ASSERT_EQ(xrEndFrame(session, &end), XR_SUCCESS);
    // The compositor shows that frame (at the refresh it is for) before the
    // green is released.
    const WindowShot shown = panelComesToShow(eyesShow(Red));
    for (int eye = 0; eye < 2; ++eye)
        ASSERT_EQ(xrReleaseSwapchainImage(eyeChain[eye], nullptr), XR_SUCCESS);
    EXPECT_TRUE(eyesShow(Red)(shown)) << "the frame did not show the images released last";
    EXPECT_EQ(pixelsOf(shown, Green), 0u) << "the panel showed an image being drawn into";
}

// After the panel shows blue, the application acquires all three images of
// each eye's swapchain (the panel's among them), then waits for, draws
// green into and releases them in turn. Every call comes back, the panel's
// image too, and while the application draws into that one (no new frame
// ended), the panel keeps the blue it showed.
TEST_F(FramePathTest, AnApplicationHoldingEveryImageGetsThePanelsBackAndThePanelKeepsItsPicture)
{
    const WindowShot blue = panelShows([&](int eye, GLuint t) { fillEye(eye, t, 0, 0, 1); }, {}, eyesShow(Blue));
    ASSERT_TRUE(eyesShow(Blue)(blue)) << "the first frames were never shown";

    uint32_t images[2][3] = {};
    for (int eye = 0; eye < 2; ++eye)
        for (uint32_t& index : images[eye])
            ASSERT_EQ(xrAcquireSwapchainImage(eyeChain[eye], nullptr, &index), XR_SUCCESS) << "eye " << eye;
    for (int eye = 0; eye < 2; ++eye) {
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(waitFor(eyeChain[eye], 20 * Seconds), XR_SUCCESS) << "eye " << eye << " image " << i;
            fillEye(eye, texture(eyeChain[eye], images[eye][i]), 0, 1, 0);
            if (i < 2)
                ASSERT_EQ(xrReleaseSwapchainImage(eyeChain[eye], nullptr), XR_SUCCESS);
        }
    }
    glFlush();
    ASSERT_TRUE(compositor.hold());
    ASSERT_TRUE(compositor.nextRefresh());
    const WindowShot kept = panel();
    ASSERT_TRUE(compositor.release());
    EXPECT_TRUE(eyesShow(Blue)(kept)) << "the panel lost its picture";
    EXPECT_EQ(pixelsOf(kept, Green), 0u) << "the panel showed images being drawn into";

    // Released and ended in a frame, the green is shown.
    for (int eye = 0; eye < 2; ++eye)
        ASSERT_EQ(xrReleaseSwapchainImage(eyeChain[eye], nullptr), XR_SUCCESS);
    const WindowShot green = framesUntilShown([&] { return frameOfReleasedImages(); }, [&] { return panel(); },
                                              eyesShow(Green), std::chrono::seconds(20));
    EXPECT_TRUE(eyesShow(Green)(green)) << "the images released were never shown";
}

// One frame of head-locked content (views located in VIEW, the layer in
// VIEW: a marker straight ahead), then none while the head turns: the
// marker stays where the lens shows straight ahead, whether the projection
// is drawn straight onto the panel or composed with a quad.
TEST_F(FramePathTest, AProjectionInViewStaysWithTheHead)
{
    constexpr int Marker = 8; // pixels a side in the eye image
    const ImageShape quadShape{GL_TEXTURE_2D, GL_RGBA8, 16, 16, 1, 1};
    const XrSwapchain quadChain = swapchain(quadShape, XR_SWAPCHAIN_CREATE_STATIC_IMAGE_BIT);
    // Red (unlit for litCentre, which follows green): a corner of the view.
    draw(quadChain, [&](GLuint t) { app->fill(t, quadShape, 0, 1, 0, 0); });
    XrCompositionLayerQuad quad{XR_TYPE_COMPOSITION_LAYER_QUAD};
    quad.space = view;
    quad.eyeVisibility = XR_EYE_VISIBILITY_BOTH;
    quad.subImage.swapchain = quadChain;
    quad.subImage.imageRect = {{0, 0}, {quadShape.width, quadShape.height}};
    quad.pose = {{0, 0, 0, 1}, {0.4f, 0.3f, -2}};
    quad.size = {0.1f, 0.1f};
    PanelPoint ahead[2];
    for (int eye = 0; eye < 2; ++eye)
        ahead[eye] = panelPoint(eye, 0, 0);

    struct Case {
        const char* what;
        std::vector<const XrCompositionLayerBaseHeader*> extra;
    };
    const Case cases[] = {
        {"the projection alone", {}},
        {"with a quad", {reinterpret_cast<const XrCompositionLayerBaseHeader*>(&quad)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(turnHeadTo(0.0));
        XrFrameState state{XR_TYPE_FRAME_STATE};
        ASSERT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
        const XrExtent2Di sizes[2] = {{eyeShape[0].width, eyeShape[0].height},
                                      {eyeShape[1].width, eyeShape[1].height}};
        XrView views[2];
        // The marker where each view looks straight ahead (its views are
        // the eyes' in VIEW: straight ahead of the head).
        ASSERT_EQ(beginPaintEnd(
                      session, view, state, eyeChain, sizes,
                      [&](int eye) {
                          draw(eyeChain[eye], [&](GLuint t) { paintMarkerAhead(eye, t, views[eye].fov, Marker); });
                      },
                      c.extra, views),
                  XR_SUCCESS);
        const WindowShot before = panelComesToShow([&](const WindowShot& s) { return spotSeenAt(s, ahead); });
        ASSERT_TRUE(spotSeenAt(before, ahead)) << "the frame was never shown";

        // The head turns; the compositor then draws a refresh with it.
        ASSERT_TRUE(compositor.hold());
        ASSERT_NO_FATAL_FAILURE(turnHeadTo(12.0));
        ASSERT_TRUE(compositor.nextRefresh());
        const WindowShot after = panel();
        ASSERT_TRUE(compositor.release());
        for (int eye = 0; eye < 2; ++eye) {
            const auto lit = litCentre(after, eye);
            ASSERT_TRUE(lit) << "eye " << eye << " shows no marker";
            EXPECT_NEAR(lit->x, ahead[eye].x, 3.0) << "eye " << eye;
            EXPECT_NEAR(lit->y, ahead[eye].y, 3.0) << "eye " << eye;
        }
    }
}

} // namespace
} // namespace LVR::Test
