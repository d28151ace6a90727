// Our own small OpenXR client, as an OpenGL application on Xlib uses the
// runtime through the loader: it renders each eye into a swapchain and ends
// its frames with a projection layer (and a quad), and the panel window, the
// headset's display, shows the result through the lenses: red for the left
// eye and green for the right inside black rims, an sRGB mid grey unchanged,
// a quad fixed in LOCAL where the turned head sees it. Layers naming
// swapchain images that cannot be shown are refused.
#include "openxr/gl_session_fixture.h"
#include "openxr/panel_checks.h"

#include <functional>
#include <string>
#include <vector>

namespace LVR::Test {
namespace {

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

    XrSpace space(XrReferenceSpaceType type)
    {
        XrReferenceSpaceCreateInfo info{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
        info.referenceSpaceType = type;
        info.poseInReferenceSpace = {{0, 0, 0, 1}, {0, 0, 0}};
        XrSpace made = XR_NULL_HANDLE;
        EXPECT_EQ(xrCreateReferenceSpace(session, &info, &made), XR_SUCCESS);
        return made;
    }

    XrSwapchain swapchain(const ImageShape& shape, XrSwapchainCreateFlags flags = 0)
    {
        XrSwapchainCreateInfo info{XR_TYPE_SWAPCHAIN_CREATE_INFO};
        info.createFlags = flags;
        info.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT;
        info.format = shape.format;
        info.sampleCount = 1;
        info.width = uint32_t(shape.width);
        info.height = uint32_t(shape.height);
        info.faceCount = 1;
        info.arraySize = 1;
        info.mipCount = 1;
        XrSwapchain made = XR_NULL_HANDLE;
        EXPECT_EQ(xrCreateSwapchain(session, &info, &made), XR_SUCCESS);
        return made;
    }

    // Acquires, waits for, draws into and releases the swapchain's next image.
    void draw(XrSwapchain chain, const std::function<void(GLuint)>& paint)
    {
        uint32_t index = 0, count = 0;
        ASSERT_EQ(xrAcquireSwapchainImage(chain, nullptr, &index), XR_SUCCESS);
        XrSwapchainImageWaitInfo wait{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
        wait.timeout = XR_INFINITE_DURATION;
        ASSERT_EQ(xrWaitSwapchainImage(chain, &wait), XR_SUCCESS);
        ASSERT_EQ(xrEnumerateSwapchainImages(chain, 0, &count, nullptr), XR_SUCCESS);
        std::vector<XrSwapchainImageOpenGLKHR> images(count, {XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR});
        ASSERT_EQ(xrEnumerateSwapchainImages(chain, count, &count,
                                             reinterpret_cast<XrSwapchainImageBaseHeader*>(images.data())),
                  XR_SUCCESS);
        paint(images[index].image);
        ASSERT_EQ(xrReleaseSwapchainImage(chain, nullptr), XR_SUCCESS);
    }

    // One frame as an application makes it: wait, begin, locate the views,
    // draw each eye, end with the projection layer and the extra layers.
    XrResult frame(const std::function<void(int eye, GLuint texture)>& paint,
                   const std::vector<const XrCompositionLayerBaseHeader*>& extra = {})
    {
        XrFrameState state{XR_TYPE_FRAME_STATE};
        EXPECT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
        EXPECT_EQ(xrBeginFrame(session, nullptr), XR_SUCCESS);
        XrViewLocateInfo locateInfo{XR_TYPE_VIEW_LOCATE_INFO};
        locateInfo.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        locateInfo.displayTime = state.predictedDisplayTime;
        locateInfo.space = local;
        XrViewState viewState{XR_TYPE_VIEW_STATE};
        XrView views[2] = {{XR_TYPE_VIEW}, {XR_TYPE_VIEW}};
        uint32_t count = 0;
        EXPECT_EQ(xrLocateViews(session, &locateInfo, &viewState, 2, &count, views), XR_SUCCESS);
        XrCompositionLayerProjectionView projected[2] = {{XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW},
                                                         {XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW}};
        for (int eye = 0; eye < 2; ++eye) {
            draw(eyeChain[eye], [&](GLuint texture) { paint(eye, texture); });
            projected[eye].pose = views[eye].pose;
            projected[eye].fov = views[eye].fov;
            projected[eye].subImage.swapchain = eyeChain[eye];
            projected[eye].subImage.imageRect = {{0, 0}, {eyeShape[eye].width, eyeShape[eye].height}};
        }
        XrCompositionLayerProjection layer{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
        layer.space = local;
        layer.viewCount = 2;
        layer.views = projected;
        std::vector<const XrCompositionLayerBaseHeader*> layers = {
            reinterpret_cast<const XrCompositionLayerBaseHeader*>(&layer)};
        layers.insert(layers.end(), extra.begin(), extra.end());
        XrFrameEndInfo end{XR_TYPE_FRAME_END_INFO};
        end.displayTime = state.predictedDisplayTime;
        end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
        end.layerCount = uint32_t(layers.size());
        end.layers = layers.data();
        return xrEndFrame(session, &end);
    }

    // A few frames of the same picture, then the panel's.
    WindowShot panelShows(const std::function<void(int eye, GLuint texture)>& paint,
                          const std::vector<const XrCompositionLayerBaseHeader*>& extra = {})
    {
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(frame(paint, extra), XR_SUCCESS);
        const Window panel = app->findWindow("openxr-test");
        EXPECT_NE(panel, 0u) << "no panel window";
        return panel ? app->shot(panel) : WindowShot{};
    }

    void fillEye(int eye, GLuint texture, float r, float g, float b)
    {
        app->fill(texture, eyeShape[eye], 0, r, g, b);
    }

    HmdDescriptor* reference = nullptr;
    XrSpace local = XR_NULL_HANDLE, view = XR_NULL_HANDLE;
    XrViewConfigurationView configViews[2] = {{XR_TYPE_VIEW_CONFIGURATION_VIEW},
                                              {XR_TYPE_VIEW_CONFIGURATION_VIEW}};
    ImageShape eyeShape[2];
    XrSwapchain eyeChain[2] = {};
};

TEST_F(OpenXRClientTest, PanelShowsTheLeftEyeRedAndTheRightEyeGreenInsideBlackRims)
{
    const WindowShot shot =
        panelShows([&](int eye, GLuint texture) { fillEye(eye, texture, eye == 0 ? 1 : 0, eye == 1 ? 1 : 0, 0); });
    expectEyeColours(shot, reference, {{255, 0, 0}, {0, 255, 0}}, 12);
}

// Composition is linear and the panel gets sRGB: the sRGB value an
// application stores is the value the panel shows.
TEST_F(OpenXRClientTest, AnSrgbMidGreyReachesThePanelUnchanged)
{
    const float grey = 128.0f / 255.0f;
    const WindowShot shot = panelShows([&](int eye, GLuint texture) { fillEye(eye, texture, grey, grey, grey); });
    expectEyeColours(shot, reference, {{128, 128, 128}, {128, 128, 128}}, 2);
}

// A white quad fixed in LOCAL two metres ahead: as the head turns, it moves
// on the panel to where the lens shows its direction from each eye.
TEST_F(OpenXRClientTest, AQuadFixedInLocalMovesWithTheHeadsYawByTheMatchingAmount)
{
    const ImageShape quadShape{GL_TEXTURE_2D, GL_RGBA8, 16, 16, 1, 1};
    const XrSwapchain quadChain = swapchain(quadShape, XR_SWAPCHAIN_CREATE_STATIC_IMAGE_BIT);
    draw(quadChain, [&](GLuint texture) { app->fill(texture, quadShape, 0, 1, 1, 1); });
    XrCompositionLayerQuad quad{XR_TYPE_COMPOSITION_LAYER_QUAD};
    quad.space = local;
    quad.eyeVisibility = XR_EYE_VISIBILITY_BOTH;
    quad.subImage.swapchain = quadChain;
    quad.subImage.imageRect = {{0, 0}, {quadShape.width, quadShape.height}};
    quad.pose = {{0, 0, 0, 1}, {0, 0, -2}};
    quad.size = {0.1f, 0.1f};
    const std::vector<const XrCompositionLayerBaseHeader*> extra = {
        reinterpret_cast<const XrCompositionLayerBaseHeader*>(&quad)};

    PanelPoint seenAt[2][2];
    const double yaws[2] = {0.0, 12.0};
    for (int turn = 0; turn < 2; ++turn) {
        SCOPED_TRACE("yaw " + std::to_string(yaws[turn]));
        const Quat head = yawPitchRoll(yaws[turn], 0, 0);
        ASSERT_EQ(service->command("pose " + std::to_string(yaws[turn]) + " 0 0 0 0 0").rfind("ok", 0), 0u);
        for (int i = 0; i < 300; ++i) {
            XrSpaceLocation at{XR_TYPE_SPACE_LOCATION};
            ASSERT_EQ(xrLocateSpace(view, local, monotonicNow(), &at), XR_SUCCESS);
            if (angleBetween(fromXr(at.pose).q, head) < 0.01)
                break;
            usleep(10000);
        }
        const WindowShot shot = panelShows([&](int eye, GLuint texture) { fillEye(eye, texture, 0, 0, 0); }, extra);
        ASSERT_NO_FATAL_FAILURE(expectMarkerAt(shot, reference, head, Vec{0, 0, -2}, seenAt[turn]));
    }
    // Turning left moves what is ahead to the right.
    for (int eye = 0; eye < 2; ++eye)
        EXPECT_GT(seenAt[1][eye].x, seenAt[0][eye].x + 20) << "eye " << eye;
}

// Layers naming images the compositor cannot show are refused with the
// error OpenXR names, and the frame stays begun.
TEST_F(OpenXRClientTest, LayersOfUnshowableImagesAreRefused)
{
    const ImageShape shape{GL_TEXTURE_2D, GL_RGBA8, 32, 32, 1, 1};
    const XrSwapchain fresh = swapchain(shape);
    const XrSwapchain released = swapchain(shape);
    draw(released, [&](GLuint texture) { app->fill(texture, shape, 0, 1, 1, 1); });
    struct Case {
        const char* what;
        XrSwapchain chain;
        XrRect2Di rect;
        uint32_t arrayIndex;
        XrResult expected;
    };
    const Case cases[] = {
        {"no image released yet", fresh, {{0, 0}, {32, 32}}, 0, XR_ERROR_LAYER_INVALID},
        {"a rectangle past the image", released, {{16, 0}, {32, 32}}, 0, XR_ERROR_SWAPCHAIN_RECT_INVALID},
        {"a negative offset", released, {{-1, 0}, {8, 8}}, 0, XR_ERROR_SWAPCHAIN_RECT_INVALID},
        {"an empty rectangle", released, {{0, 0}, {0, 8}}, 0, XR_ERROR_SWAPCHAIN_RECT_INVALID},
        {"an array index past the swapchain's", released, {{0, 0}, {32, 32}}, 1, XR_ERROR_VALIDATION_FAILURE},
        {"a sub-image within the image", released, {{8, 8}, {16, 16}}, 0, XR_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XrCompositionLayerQuad quad{XR_TYPE_COMPOSITION_LAYER_QUAD};
        quad.space = view;
        quad.eyeVisibility = XR_EYE_VISIBILITY_BOTH;
        quad.subImage = {c.chain, c.rect, c.arrayIndex};
        quad.pose = {{0, 0, 0, 1}, {0, 0, -1}};
        quad.size = {0.2f, 0.2f};
        XrFrameState state{XR_TYPE_FRAME_STATE};
        ASSERT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
        ASSERT_EQ(xrBeginFrame(session, nullptr), XR_SUCCESS);
        const XrCompositionLayerBaseHeader* layers[] = {
            reinterpret_cast<const XrCompositionLayerBaseHeader*>(&quad)};
        XrFrameEndInfo end{XR_TYPE_FRAME_END_INFO};
        end.displayTime = state.predictedDisplayTime;
        end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
        end.layerCount = 1;
        end.layers = layers;
        EXPECT_EQ(xrEndFrame(session, &end), c.expected);
        if (c.expected != XR_SUCCESS) {
            // Still begun: a frame without layers ends it.
            end.layerCount = 0;
            EXPECT_EQ(xrEndFrame(session, &end), XR_SUCCESS);
        }
    }
}

} // namespace
} // namespace LVR::Test
