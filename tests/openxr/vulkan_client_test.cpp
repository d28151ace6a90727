// Our own small Vulkan client through the loader: it clears each eye's
// swapchain image on its queue and ends its frames with a projection layer
// (and a quad); the panel window, drawn by the compositor in its own OpenGL
// context from the imported images, shows the result through the lenses.
// The checks are the OpenGL client's (panel_checks.h).
#include "openxr/client_frames.h"
#include "openxr/compositor_hold.h"
#include "openxr/panel_checks.h"
#include "openxr/vulkan_session_fixture.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace LVR::Test {
namespace {

class VulkanClientTest : public VulkanSessionFixture {
protected:
    void SetUp() override
    {
        VulkanSessionFixture::SetUp();
        if (HasFatalFailure())
            return;
        screen = XOpenDisplay(x.display().c_str());
        ASSERT_NE(screen, nullptr);
        reference = visorOpenHmd(0);
        ASSERT_NE(reference, nullptr);
        local = space(XR_REFERENCE_SPACE_TYPE_LOCAL);
        ASSERT_EQ(beginSession(), XR_SUCCESS);
        uint32_t count = 0;
        XrViewConfigurationView views[2] = {{XR_TYPE_VIEW_CONFIGURATION_VIEW}, {XR_TYPE_VIEW_CONFIGURATION_VIEW}};
        ASSERT_EQ(xrEnumerateViewConfigurationViews(instance, system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 2,
                                                    &count, views),
                  XR_SUCCESS);
        for (int eye = 0; eye < 2; ++eye) {
            eyeSize[eye] = {int32_t(views[eye].recommendedImageRectWidth), int32_t(views[eye].recommendedImageRectHeight)};
            eyeChain[eye] = swapchain(eyeSize[eye]);
        }
    }
    void TearDown() override
    {
        if (reference)
            visorCloseHmd(reference);
        VulkanSessionFixture::TearDown();
        if (screen)
            XCloseDisplay(screen);
    }

    XrSpace space(XrReferenceSpaceType type) { return referenceSpace(session, type); }

    XrSwapchain swapchain(XrExtent2Di size, XrSwapchainCreateFlags flags = 0)
    {
        return colourSwapchain(session, VK_FORMAT_R8G8B8A8_SRGB, size,
                               XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_TRANSFER_DST_BIT, flags);
    }

    // Acquires, waits for, clears and releases the swapchain's next image.
    void draw(XrSwapchain chain, const std::function<void(VkImage)>& paint)
    {
        paintNextImage<XrSwapchainImageVulkanKHR>(chain, XR_TYPE_SWAPCHAIN_IMAGE_VULKAN_KHR, paint);
    }

    // One frame: wait, begin, locate the views, clear each eye, end with the
    // projection layer and the extra layers.
    XrResult frame(const std::function<void(int eye, VkImage image)>& paint,
                   const std::vector<const XrCompositionLayerBaseHeader*>& extra)
    {
        XrFrameState state{XR_TYPE_FRAME_STATE};
        EXPECT_EQ(xrWaitFrame(session, nullptr, &state), XR_SUCCESS);
        return beginPaintEnd(
            session, local, state, eyeChain, eyeSize,
            [&](int eye) { draw(eyeChain[eye], [&](VkImage image) { paint(eye, image); }); }, extra);
    }

    // Frames of the same picture, as an application keeps making them, until
    // the panel shows what `shown` looks for (the compositor thread shows a
    // frame from one of its next refreshes on), for at most 60 s; the
    // panel's last picture.
    WindowShot panelShows(const std::function<void(int eye, VkImage image)>& paint,
                          const std::vector<const XrCompositionLayerBaseHeader*>& extra,
                          const std::function<bool(const WindowShot&)>& shown)
    {
        const Window panel = windowNamed(screen, "openxr-test");
        EXPECT_NE(panel, 0u) << "no panel window";
        if (!panel)
            return {};
        return framesUntilShown([&] { return frame(paint, extra); }, [&] { return shotOf(screen, panel); }, shown,
                                std::chrono::seconds(60));
    }

    Display* screen = nullptr;
    HmdDescriptor* reference = nullptr;
    XrSpace local = XR_NULL_HANDLE;
    XrExtent2Di eyeSize[2] = {};
    XrSwapchain eyeChain[2] = {};
};

// Where each eye's lit spot is, against where it should be.
std::string whereLit(const WindowShot& shot, const PanelPoint (&expected)[2])
{
    std::string text;
    for (int eye = 0; eye < 2; ++eye) {
        const auto lit = litCentre(shot, eye);
        text += "eye " + std::to_string(eye) + ": lit at " +
                (lit ? std::to_string(lit->x) + "," + std::to_string(lit->y) : std::string("nowhere")) +
                ", expected at " + std::to_string(expected[eye].x) + "," + std::to_string(expected[eye].y) + "; ";
    }
    return text;
}

class VulkanEnable2ClientTest : public VulkanClientTest {
protected:
    VulkanEnable2ClientTest()
    {
        enable = VulkanTestApp::Enable::Two;
        extensions = {"XR_KHR_vulkan_enable2"};
    }
};

TEST_F(VulkanClientTest, PanelShowsTheLeftEyeRedAndTheRightEyeGreenInsideBlackRims)
{
    const Rgb colours[2] = {{255, 0, 0}, {0, 255, 0}};
    const WindowShot shot = panelShows([&](int eye, VkImage image) { app->fill(image, eye == 0, eye == 1, 0); }, {},
                                       [&](const WindowShot& s) { return centresShow(s, reference, colours, 12); });
    expectEyeColours(shot, reference, colours, 12);
}

// The same through XR_KHR_vulkan_enable2: the runtime made the application's
// instance and device.
TEST_F(VulkanEnable2ClientTest, PanelShowsTheLeftEyeRedAndTheRightEyeGreenInsideBlackRims)
{
    const Rgb colours[2] = {{255, 0, 0}, {0, 255, 0}};
    const WindowShot shot = panelShows([&](int eye, VkImage image) { app->fill(image, eye == 0, eye == 1, 0); }, {},
                                       [&](const WindowShot& s) { return centresShow(s, reference, colours, 12); });
    expectEyeColours(shot, reference, colours, 12);
}

class VulkanFramePathTest : public VulkanClientTest {
protected:
    void TearDown() override
    {
        compositor.release();
        VulkanClientTest::TearDown();
    }

    CompositorHold compositor{(home.path() / "hold-compositor").string()};
};

// After the panel shows blue, the application acquires all three images of
// each eye's swapchain (the panel's among them: each goes back to the
// application's queue at its acquire), then waits for, clears to green and
// releases them in turn. Every call comes back, and while the application
// has the panel's image (no new frame ended), the panel keeps the blue.
TEST_F(VulkanFramePathTest, AcquiringEveryImageComesBackAndThePanelKeepsItsPicture)
{
    const Rgb blue[2] = {{0, 0, 255}, {0, 0, 255}}, green[2] = {{0, 255, 0}, {0, 255, 0}};
    const WindowShot shown = panelShows([&](int, VkImage image) { app->fill(image, 0, 0, 1); }, {},
                                        [&](const WindowShot& s) { return centresShow(s, reference, blue, 12); });
    ASSERT_TRUE(centresShow(shown, reference, blue, 12)) << "the first frames were never shown";

    uint32_t images[2][3] = {};
    for (int eye = 0; eye < 2; ++eye)
        for (uint32_t& index : images[eye])
            ASSERT_EQ(xrAcquireSwapchainImage(eyeChain[eye], nullptr, &index), XR_SUCCESS) << "eye " << eye;
    for (int eye = 0; eye < 2; ++eye) {
        const auto list = swapchainImageList<XrSwapchainImageVulkanKHR>(eyeChain[eye], XR_TYPE_SWAPCHAIN_IMAGE_VULKAN_KHR);
        for (int i = 0; i < 3; ++i) {
            XrSwapchainImageWaitInfo wait{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
            wait.timeout = XR_INFINITE_DURATION;
            ASSERT_EQ(xrWaitSwapchainImage(eyeChain[eye], &wait), XR_SUCCESS) << "eye " << eye << " image " << i;
            app->fill(list.at(images[eye][i]), 0, 1, 0);
            if (i < 2)
                ASSERT_EQ(xrReleaseSwapchainImage(eyeChain[eye], nullptr), XR_SUCCESS);
        }
    }
    ASSERT_TRUE(compositor.hold());
    ASSERT_TRUE(compositor.nextRefresh());
    const WindowShot kept = shotOf(screen, windowNamed(screen, "openxr-test"));
    ASSERT_TRUE(compositor.release());
    EXPECT_TRUE(centresShow(kept, reference, blue, 12)) << "the panel lost its picture";

    for (int eye = 0; eye < 2; ++eye)
        ASSERT_EQ(xrReleaseSwapchainImage(eyeChain[eye], nullptr), XR_SUCCESS);
    const WindowShot after = panelShows([&](int, VkImage image) { app->fill(image, 0, 1, 0); }, {},
                                        [&](const WindowShot& s) { return centresShow(s, reference, green, 12); });
    EXPECT_TRUE(centresShow(after, reference, green, 12)) << "the images released were never shown";
}

// The value an application stores in an sRGB image is the value the panel
// shows.
TEST_F(VulkanClientTest, AnSrgbMidGreyReachesThePanelUnchanged)
{
    const float grey = float(linearOfSrgbByte(128));
    // Shown: both eyes lit (what they show is checked below).
    const Rgb lit[2] = {{128, 128, 128}, {128, 128, 128}};
    const WindowShot shot = panelShows([&](int, VkImage image) { app->fill(image, grey, grey, grey); }, {},
                                       [&](const WindowShot& s) { return centresShow(s, reference, lit, 100); });
    expectEyeColours(shot, reference, lit, 2);
}

// Vulkan's images have row 0 at the top, and so has a sub-image's
// rectangle: a quad of an image whose top half is green and bottom half
// black shows green in its upper half; a quad of the image's top half
// (rows 0 to 7) is all green.
TEST_F(VulkanClientTest, AnImagesRowZeroIsItsTop)
{
    const XrExtent2Di size{16, 16};
    const XrSwapchain marker = swapchain(size, XR_SWAPCHAIN_CREATE_STATIC_IMAGE_BIT);
    std::vector<uint32_t> pixels(16 * 16, 0xff000000u);           // opaque black (bytes R, G, B, A)
    std::fill(pixels.begin(), pixels.begin() + 16 * 8, 0xff00ff00u); // the top eight rows green
    draw(marker, [&](VkImage image) { app->upload(image, 16, 16, pixels); });
    struct Case {
        const char* what;
        XrRect2Di rect;
        float height;   // of the quad, metres
        double litAtY;  // where the green shows, metres up in LOCAL
    };
    const Case cases[] = {
        {"the whole image: green above the quad's centre", {{0, 0}, {16, 16}}, 0.2f, 0.25},
        {"the image's top half: all green", {{0, 0}, {16, 8}}, 0.1f, 0.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XrCompositionLayerQuad quad{XR_TYPE_COMPOSITION_LAYER_QUAD};
        quad.space = local;
        quad.eyeVisibility = XR_EYE_VISIBILITY_BOTH;
        quad.subImage.swapchain = marker;
        quad.subImage.imageRect = c.rect;
        quad.pose = {{0, 0, 0, 1}, {0, 0.2f, -2}};
        quad.size = {0.2f, c.height};
        const std::vector<const XrCompositionLayerBaseHeader*> extra = {
            reinterpret_cast<const XrCompositionLayerBaseHeader*>(&quad)};
        const PanelPoint expected[2] = {panelPlaceOf(reference, 0, Quat{}, Vec{0, c.litAtY, -2}),
                                        panelPlaceOf(reference, 1, Quat{}, Vec{0, c.litAtY, -2})};
        const WindowShot shot = panelShows([&](int, VkImage image) { app->fill(image, 0, 0, 0); }, extra,
                                           [&](const WindowShot& s) { return spotSeenAt(s, expected); });
        EXPECT_TRUE(spotSeenAt(shot, expected)) << whereLit(shot, expected);
    }
}

// A quad fixed in LOCAL two metres ahead: after a 12° turn of the head it
// shows where the lens puts its new direction.
TEST_F(VulkanClientTest, AQuadFixedInLocalMovesWithTheHeadsYawByTheMatchingAmount)
{
    const XrExtent2Di size{16, 16};
    const XrSwapchain quadChain = swapchain(size, XR_SWAPCHAIN_CREATE_STATIC_IMAGE_BIT);
    draw(quadChain, [&](VkImage image) { app->fill(image, 1, 1, 1); });
    XrCompositionLayerQuad quad{XR_TYPE_COMPOSITION_LAYER_QUAD};
    quad.space = local;
    quad.eyeVisibility = XR_EYE_VISIBILITY_BOTH;
    quad.subImage.swapchain = quadChain;
    quad.subImage.imageRect = {{0, 0}, size};
    quad.pose = {{0, 0, 0, 1}, {0, 0, -2}};
    quad.size = {0.1f, 0.1f};
    const std::vector<const XrCompositionLayerBaseHeader*> extra = {
        reinterpret_cast<const XrCompositionLayerBaseHeader*>(&quad)};
    const XrSpace view = space(XR_REFERENCE_SPACE_TYPE_VIEW);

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
        const PanelPoint expected[2] = {panelPlaceOf(reference, 0, head, Vec{0, 0, -2}),
                                        panelPlaceOf(reference, 1, head, Vec{0, 0, -2})};
        const WindowShot shot = panelShows([&](int, VkImage image) { app->fill(image, 0, 0, 0); }, extra,
                                           [&](const WindowShot& s) { return spotSeenAt(s, expected); });
        ASSERT_TRUE(spotSeenAt(shot, expected)) << whereLit(shot, expected);
        for (int eye = 0; eye < 2; ++eye)
            seenAt[turn][eye] = *litCentre(shot, eye);
    }
    for (int eye = 0; eye < 2; ++eye)
        EXPECT_GT(seenAt[1][eye].x, seenAt[0][eye].x + 20) << "eye " << eye;
}

} // namespace
} // namespace LVR::Test
