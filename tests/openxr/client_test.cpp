// Our own small OpenXR client, as an OpenGL application on Xlib uses the
// runtime through the loader: it renders each eye into a swapchain and ends
// its frames with a projection layer (and a quad), and the panel window, the
// headset's display, shows the result through the lenses: red for the left
// eye and green for the right inside black rims, an sRGB mid grey unchanged,
// a quad fixed in LOCAL where the turned head sees it, and a frame shown
// once and never followed by another re-projected for the head as it turns
// (asynchronous time-warp). Layers naming swapchain images that cannot be
// shown are refused.
#include "openxr/client_fixture.h"

namespace LVR::Test {
namespace {

TEST_F(OpenXRClientTest, PanelShowsTheLeftEyeRedAndTheRightEyeGreenInsideBlackRims)
{
    const Rgb colours[2] = {{255, 0, 0}, {0, 255, 0}};
    const PanelPoint centres[2] = {panelPoint(0, 0, 0), panelPoint(1, 0, 0)};
    const WindowShot shot = panelShows(
        [&](int eye, GLuint texture) { fillEye(eye, texture, eye == 0 ? 1 : 0, eye == 1 ? 1 : 0, 0); }, {},
        [&](const WindowShot& s) {
            return s.width > 0 && near(s.at(int(centres[0].x), int(centres[0].y)), colours[0], 12) &&
                   near(s.at(int(centres[1].x), int(centres[1].y)), colours[1], 12);
        });
    ASSERT_EQ(shot.width, reference->resolution.width);
    ASSERT_EQ(shot.height, reference->resolution.height);
    for (int eye = 0; eye < 2; ++eye) {
        const PanelPoint centre = centres[eye];
        const Rgb seen = shot.at(int(centre.x), int(centre.y));
        EXPECT_TRUE(near(seen, colours[eye], 12)) << "eye " << eye << " shows " << describe(seen);
        // Its rim: the panel's outer edge beside the eye, black.
        const Rgb rim = shot.at(eye == 0 ? 0 : shot.width - 1, shot.height / 2);
        EXPECT_TRUE(near(rim, {0, 0, 0}, 4)) << "eye " << eye << "'s rim shows " << describe(rim);
    }
    const Rgb between = shot.at(shot.width / 2, 0);
    EXPECT_TRUE(near(between, {0, 0, 0}, 4)) << "between the eyes " << describe(between);
}

// Composition is linear and the panel gets sRGB: the sRGB value an
// application stores is the value the panel shows.
TEST_F(OpenXRClientTest, AnSrgbMidGreyReachesThePanelUnchanged)
{
    const float grey = 128.0f / 255.0f;
    const PanelPoint centres[2] = {panelPoint(0, 0, 0), panelPoint(1, 0, 0)};
    // Shown: both eyes lit (what they show is checked below).
    const WindowShot shot =
        panelShows([&](int eye, GLuint texture) { fillEye(eye, texture, grey, grey, grey); }, {},
                   [&](const WindowShot& s) {
                       return s.width > 0 && !near(s.at(int(centres[0].x), int(centres[0].y)), {0, 0, 0}, 8) &&
                              !near(s.at(int(centres[1].x), int(centres[1].y)), {0, 0, 0}, 8);
                   });
    for (int eye = 0; eye < 2; ++eye) {
        const PanelPoint centre = centres[eye];
        const Rgb seen = shot.at(int(centre.x), int(centre.y));
        EXPECT_TRUE(near(seen, {128, 128, 128}, 2)) << "eye " << eye << " shows " << describe(seen);
    }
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
        ASSERT_NO_FATAL_FAILURE(turnHeadTo(yaws[turn]));
        PanelPoint expected[2];
        for (int eye = 0; eye < 2; ++eye) {
            const Vec3f offset = visorEyeRenderParams(reference, eye, reference->recommendedFov[eye]).eyeOffset;
            const Vec eyeAt = rotate(head, Vec{-offset.x, -offset.y, -offset.z});
            const Vec d = rotate(conj(head), Vec{0, 0, -2} - eyeAt);
            expected[eye] = panelPoint(eye, d.x / -d.z, d.y / -d.z);
        }
        // Shown: the quad lit in both eyes within 3 pixels of its place.
        const WindowShot shot =
            panelShows([&](int eye, GLuint texture) { fillEye(eye, texture, 0, 0, 0); }, extra,
                       [&](const WindowShot& s) { return spotSeenAt(s, expected); });
        for (int eye = 0; eye < 2; ++eye) {
            const auto lit = litCentre(shot, eye);
            ASSERT_TRUE(lit) << "eye " << eye << " shows no quad";
            seenAt[turn][eye] = *lit;
            EXPECT_NEAR(seenAt[turn][eye].x, expected[eye].x, 3.0) << "eye " << eye;
            EXPECT_NEAR(seenAt[turn][eye].y, expected[eye].y, 3.0) << "eye " << eye;
        }
    }
    // Turning left moves what is ahead to the right.
    for (int eye = 0; eye < 2; ++eye)
        EXPECT_GT(seenAt[1][eye].x, seenAt[0][eye].x + 20) << "eye " << eye;
}

// Asynchronous time-warp: the application shows one frame with a marker
// fixed in the world straight ahead and then makes no more while its
// session runs. As the head turns, the compositor keeps drawing that frame
// at each refresh, re-projected to the newest head pose, so the marker
// stays where the lens shows its direction from the turned head.
TEST_F(OpenXRClientTest, TheLastFrameFollowsTheHeadWhenNoNewOneComes)
{
    constexpr int Marker = 8; // pixels a side in the eye image
    XrFrameState state{XR_TYPE_FRAME_STATE};
    ASSERT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
    // The marker's pixel: where the direction straight ahead of LOCAL lies
    // in the eye's image for the pose the frame is drawn with (the head
    // still, looking straight ahead).
    XrView views[2];
    ASSERT_EQ(beginRenderEnd(
                  state,
                  [&](int eye, GLuint texture) { paintMarkerAhead(eye, texture, views[eye].fov, Marker); },
                  {}, views),
              XR_SUCCESS);
    // Where the panel shows the direction straight ahead for the head at a yaw.
    auto markerPlace = [&](double yaw, PanelPoint (&at)[2]) {
        const Vec d = rotate(conj(yawPitchRoll(yaw, 0, 0)), Vec{0, 0, -1});
        for (int eye = 0; eye < 2; ++eye)
            at[eye] = panelPoint(eye, d.x / -d.z, d.y / -d.z);
    };
    PanelPoint ahead[2], turned[2];
    markerPlace(0.0, ahead);
    markerPlace(12.0, turned);
    const WindowShot before = panelComesToShow([&](const WindowShot& s) { return spotSeenAt(s, ahead); });
    ASSERT_TRUE(spotSeenAt(before, ahead)) << "the frame was never shown";

    ASSERT_NO_FATAL_FAILURE(turnHeadTo(12.0));
    const WindowShot after = panelComesToShow([&](const WindowShot& s) { return spotSeenAt(s, turned); });
    for (int eye = 0; eye < 2; ++eye) {
        const auto lit = litCentre(after, eye);
        ASSERT_TRUE(lit) << "eye " << eye << " shows no marker";
        EXPECT_NEAR(lit->x, turned[eye].x, 3.0) << "eye " << eye;
        EXPECT_NEAR(lit->y, turned[eye].y, 3.0) << "eye " << eye;
        // The marker really moved: turning left moves what is ahead right.
        EXPECT_GT(lit->x, ahead[eye].x + 20) << "eye " << eye;
    }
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
