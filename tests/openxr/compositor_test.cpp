// The compositor through its C++ interface, as the frame loop drives it, in a
// real OpenGL application on a private Xvfb with a real tracking-service:
// what the panel window shows for projection layers of every image kind,
// sRGB and linear images, quads with their blending, re-projection of a
// marker when the head turns or the application rendered with another field
// of view or pose, each both ways the compositor draws (straight from the
// application's images, and through its own eye images), and the
// application's context current again after each call.
// GoogleTest before the X headers, whose macros (None, Bool) it would trip over.
#include <gtest/gtest.h>

#include "openxr/compositor/compositor.h"
#include "openxr/compositor/compositor_thread.h"
#include "openxr/compositor_hold.h"
#include "openxr/gl_test_app.h"
#include "openxr/openxr_fixture.h"
#include "openxr/panel_geometry.h"
#include "support/x_server.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace {

using namespace LVR::OpenXR;
using LVR::Test::GlTestApp;
using LVR::Test::ImageShape;
using LVR::Test::PanelPoint;
using LVR::Test::Rgb;
using LVR::Test::WindowShot;
using LVR::Test::describe;

constexpr double Pi = 3.14159265358979323846;

XrFovf xrFov(const FovTangents& t, double scale = 1.0)
{
    return {float(-std::atan(t.left * scale)), float(std::atan(t.right * scale)), float(std::atan(t.up * scale)),
            float(-std::atan(t.down * scale))};
}

XrPosef yawed(double degrees)
{
    const double half = degrees * Pi / 360.0;
    return {{0.0f, float(std::sin(half)), 0.0f, float(std::cos(half))}, {0.0f, 0.0f, 0.0f}};
}

// Each case twice: drawn straight from the application's images, and
// through the compositor's eye images.
template <class Case, size_t N>
std::vector<std::pair<Case, bool>> eachWay(const Case (&cases)[N])
{
    std::vector<std::pair<Case, bool>> both;
    for (const Case& c : cases)
        for (bool throughEyeImage : {false, true})
            both.emplace_back(c, throughEyeImage);
    return both;
}

class CompositorTest : public LVR::Test::OpenXRFixture {
protected:
    void SetUp() override
    {
        OpenXRFixture::SetUp();
        ASSERT_TRUE(x.ok());
        startService();
        headAt(0.0);
        ASSERT_TRUE(visorStartup());
        hmd = visorOpenHmd(0);
        ASSERT_NE(hmd, nullptr);
        app = std::make_unique<GlTestApp>(x.display());
        ASSERT_TRUE(app->ok());
        compositor = std::make_unique<Compositor>(hmd, binding(), "compositor test");
        for (EyeIndex eye = 0; eye < 2; ++eye) {
            auto centre = LVR::Test::panelPointOf(hmd, eye, 0.0, 0.0);
            ASSERT_TRUE(centre);
            eyeCentre[eye] = *centre;
        }
    }
    void TearDown() override
    {
        compositor.reset();
        app.reset();
        visorCleanup();
        OpenXRFixture::TearDown();
    }

    GlXlibBinding binding() const
    {
        return {app->display(), app->config(), app->window(), app->glContext()};
    }

    // The service's head turns to the yaw; returns once the runtime sees it.
    void headAt(double yawDegrees)
    {
        ASSERT_EQ(service->command("pose " + std::to_string(yawDegrees) + " 0 0 0 0 0").rfind("ok", 0), 0u);
        if (!hmd)
            return;
        const XrPosef want = yawed(yawDegrees);
        for (int i = 0; i < 200; ++i) {
            const Quat4f q = visorTrackingSnapshot(hmd, visorTimeSeconds()).head.pose.orientation;
            if (std::fabs(q.y - want.orientation.y) < 1e-4 && std::fabs(q.w - want.orientation.w) < 1e-4)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        FAIL() << "the head did not turn to yaw " << yawDegrees;
    }

    // Presents the frame a few times (the first frames may precede the
    // window's mapping) and takes the panel's picture. Each present leaves
    // the application's context and drawable current.
    WindowShot show(const FrameLayers& layers)
    {
        glFinish();
        for (int i = 0; i < 3; ++i) {
            compositor->present(layers);
            EXPECT_EQ(glXGetCurrentContext(), app->glContext());
            EXPECT_EQ(glXGetCurrentDrawable(), app->window());
        }
        return app->shot(compositor->panelWindow());
    }

    // A projection layer of two images showing the recommended field of
    // view from the head's rest pose.
    ProjectionLayer projection(const LayerImage& left, const LayerImage& right)
    {
        ProjectionLayer layer;
        const LayerImage images[2] = {left, right};
        for (EyeIndex eye = 0; eye < 2; ++eye) {
            layer.views[eye].image = images[eye];
            layer.views[eye].pose = yawed(0.0);
            layer.views[eye].fov = xrFov(hmd->recommendedFov[eye]);
        }
        return layer;
    }

    LayerImage layerImage(GLuint texture, const ImageShape& shape, uint32_t layer = 0)
    {
        LayerImage image;
        image.texture = texture;
        image.target = shape.target;
        image.format = shape.format;
        image.arrayIndex = layer;
        image.size = {shape.width, shape.height};
        image.rect = {{0, 0}, {shape.width, shape.height}};
        return image;
    }

    LayerImage filledImage(const ImageShape& shape, float r, float g, float b, float a = 1.0f)
    {
        const GLuint texture = app->makeImage(shape);
        app->fill(texture, shape, 0, r, g, b, a);
        return layerImage(texture, shape);
    }

    // The frame of one layer as the compositor draws it straight from the
    // application's images, or (throughEyeImage) through the eye images it
    // composes when there is more than one layer: here a second, fully
    // transparent one.
    FrameLayers frameOf(const CompositionLayer& layer, bool throughEyeImage)
    {
        if (!throughEyeImage)
            return {layer};
        QuadLayer clear;
        clear.flags = XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT;
        clear.image = filledImage({GL_TEXTURE_2D, GL_RGBA8, 16, 16, 1, 1}, 0, 0, 0, 0);
        clear.pose = {{0, 0, 0, 1}, {0, 0, -1}};
        clear.size = {1.0f, 1.0f};
        return {layer, clear};
    }

    Rgb centreOf(const WindowShot& shot, EyeIndex eye)
    {
        return shot.at(int(eyeCentre[eye].x), int(eyeCentre[eye].y));
    }

    LVR::Test::XServer x{home.path().string(), {"-screen", "0", "1920x1080x24"}};
    HmdDescriptor* hmd = nullptr;
    std::unique_ptr<GlTestApp> app;
    std::unique_ptr<Compositor> compositor;
    PanelPoint eyeCentre[2];
};

// Red for the left eye and green for the right, in every kind of image a
// swapchain can have: each eye's half of the panel shows its own colour
// inside black rims, never the other eye's.
TEST_F(CompositorTest, EachEyeShowsItsOwnImageInEveryImageKind)
{
    struct Case {
        const char* name;
        ImageShape shape;
    };
    const Case cases[] = {
        {"2D RGBA8", {GL_TEXTURE_2D, GL_RGBA8, 256, 256, 1, 1}},
        {"2D array, one layer per eye", {GL_TEXTURE_2D_ARRAY, GL_RGBA8, 256, 256, 2, 1}},
        {"4-sample multisample", {GL_TEXTURE_2D_MULTISAMPLE, GL_RGBA8, 256, 256, 1, 4}},
        {"both eyes side by side in one image", {GL_TEXTURE_2D, GL_SRGB8_ALPHA8, 512, 256, 1, 1}},
    };
    for (const auto& [c, throughEyeImage] : eachWay(cases)) {
        SCOPED_TRACE(std::string(c.name) + (throughEyeImage ? ", through the eye images" : ", direct"));
        LayerImage left, right;
        if (c.shape.target == GL_TEXTURE_2D_ARRAY) {
            const GLuint texture = app->makeImage(c.shape);
            app->fill(texture, c.shape, 0, 1, 0, 0);
            app->fill(texture, c.shape, 1, 0, 1, 0);
            left = layerImage(texture, c.shape, 0);
            right = layerImage(texture, c.shape, 1);
        } else if (c.shape.width == 2 * c.shape.height) {
            const GLuint texture = app->makeImage(c.shape);
            app->fill(texture, c.shape, 0, 0, 0, 1);
            app->fillRect(texture, 0, 0, c.shape.height, c.shape.height, 1, 0, 0);
            app->fillRect(texture, c.shape.height, 0, c.shape.height, c.shape.height, 0, 1, 0);
            left = right = layerImage(texture, c.shape);
            left.rect = {{0, 0}, {c.shape.height, c.shape.height}};
            right.rect = {{c.shape.height, 0}, {c.shape.height, c.shape.height}};
        } else {
            left = filledImage(c.shape, 1, 0, 0);
            right = filledImage(c.shape, 0, 1, 0);
        }
        const WindowShot shot = show(frameOf(projection(left, right), throughEyeImage));
        ASSERT_EQ(shot.width, hmd->resolution.width);
        ASSERT_EQ(shot.height, hmd->resolution.height);

        const Rgb l = centreOf(shot, 0), r = centreOf(shot, 1);
        EXPECT_TRUE(l.r > 240 && l.g < 16 && l.b < 16) << "left eye's centre " << describe(l);
        EXPECT_TRUE(r.g > 240 && r.r < 16 && r.b < 16) << "right eye's centre " << describe(r);
        for (const auto& [px, py] : {std::pair{0, 0}, {shot.width - 1, 0}, {0, shot.height - 1},
                                     {shot.width - 1, shot.height - 1}, {shot.width / 2, shot.height / 2}}) {
            const Rgb& rim = shot.at(px, py);
            EXPECT_TRUE(rim.r < 8 && rim.g < 8 && rim.b < 8) << "rim at " << px << ", " << py << " " << describe(rim);
        }
        long lit[2] = {0, 0}, foreign = 0;
        for (int py = 0; py < shot.height; ++py)
            for (int px = 0; px < shot.width; ++px) {
                const Rgb& p = shot.at(px, py);
                const bool leftHalf = px < shot.width / 2;
                foreign += leftHalf ? p.g > 40 || p.b > 40 : p.r > 40 || p.b > 40;
                lit[leftHalf ? 0 : 1] += leftHalf ? p.r > 200 : p.g > 200;
            }
        const long half = long(shot.width / 2) * shot.height;
        EXPECT_EQ(foreign, 0) << "pixels of another colour than their eye's";
        EXPECT_GT(lit[0], half / 3);
        EXPECT_GT(lit[1], half / 3);
    }
}

// Composition is linear: a mid grey reaches the panel with the same sRGB
// value whether the application stored it sRGB-encoded, as 8-bit linear or
// as half floats.
TEST_F(CompositorTest, GreyKeepsItsValueThroughLinearComposition)
{
    struct Case {
        GLenum format;
        float stored;
        const char* name;
    };
    const float linearGrey = 0.21586f;  // sRGB 128 / 255
    const Case cases[] = {
        {GL_SRGB8_ALPHA8, 128.0f / 255.0f, "GL_SRGB8_ALPHA8"},
        {GL_RGBA8, 55.0f / 255.0f, "GL_RGBA8"},
        {GL_RGBA16F, linearGrey, "GL_RGBA16F"},
        {GL_RGB10_A2, linearGrey, "GL_RGB10_A2"},
    };
    for (const auto& [c, throughEyeImage] : eachWay(cases)) {
        SCOPED_TRACE(std::string(c.name) + (throughEyeImage ? ", through the eye images" : ", direct"));
        const ImageShape shape{GL_TEXTURE_2D, c.format, 128, 128, 1, 1};
        const LayerImage grey = filledImage(shape, c.stored, c.stored, c.stored);
        const WindowShot shot = show(frameOf(projection(grey, grey), throughEyeImage));
        for (EyeIndex eye = 0; eye < 2; ++eye) {
            const Rgb p = centreOf(shot, eye);
            EXPECT_NEAR(p.r, 128, 2) << "eye " << eye << " " << describe(p);
            EXPECT_NEAR(p.g, 128, 2) << "eye " << eye << " " << describe(p);
            EXPECT_NEAR(p.b, 128, 2) << "eye " << eye << " " << describe(p);
        }
    }
}

// A marker straight ahead of the application's view lands where the lens
// shows the marker's direction from the head's present pose: the head's yaw,
// the pose and field of view the application rendered with all count.
TEST_F(CompositorTest, MarkerShowsWhereItsDirectionIsSeen)
{
    struct Case {
        double headYaw, appYaw, fovScale;
        // The marker's direction in the application's view: tangents, x right, y up.
        double markerX, markerY;
    };
    const Case cases[] = {{0, 0, 1.0, 0, 0},    {10, 0, 1.0, 0, 0},     {-8, 0, 1.0, 0, 0}, {10, 0, 1.4, 0, 0},
                          {10, 4, 0.8, 0, 0},   {0, 0, 1.0, 0, 0.35},   {6, 0, 1.2, -0.2, -0.3}};
    for (const auto& [c, throughEyeImage] : eachWay(cases)) {
        SCOPED_TRACE("head yaw " + std::to_string(c.headYaw) + ", application yaw " + std::to_string(c.appYaw) +
                     ", field of view x " + std::to_string(c.fovScale) + ", marker at " +
                     std::to_string(c.markerX) + ", " + std::to_string(c.markerY) +
                     (throughEyeImage ? ", through the eye images" : ", direct"));
        headAt(c.headYaw);
        ProjectionLayer layer;
        for (EyeIndex eye = 0; eye < 2; ++eye) {
            const FovTangents& t = hmd->recommendedFov[eye];
            const ImageShape shape{GL_TEXTURE_2D, GL_RGBA8, 400, 400, 1, 1};
            layer.views[eye].image = filledImage(shape, 0, 0, 0);
            layer.views[eye].fov = xrFov(t, c.fovScale);
            layer.views[eye].pose = yawed(c.appYaw);
            // The marker's texel (row 0 at the bottom).
            const double l = t.left * c.fovScale, r = t.right * c.fovScale;
            const double u = t.up * c.fovScale, d = t.down * c.fovScale;
            const int mx = int(std::lround(shape.width * (c.markerX + l) / (l + r)));
            const int my = int(std::lround(shape.height * (c.markerY + d) / (u + d)));
            app->fillRect(layer.views[eye].image.texture, mx - 4, my - 4, 8, 8, 1, 1, 1);
        }
        const WindowShot shot = show(frameOf(layer, throughEyeImage));
        // The marker's direction from the head: the application's view
        // turned by its yaw, seen from the head turned by its own.
        const double a = (c.appYaw - c.headYaw) * Pi / 180.0;
        const double x = c.markerX * std::cos(a) - std::sin(a), z = -c.markerX * std::sin(a) - std::cos(a);
        for (EyeIndex eye = 0; eye < 2; ++eye) {
            const auto expected = LVR::Test::panelPointOf(hmd, eye, x / -z, c.markerY / -z);
            ASSERT_TRUE(expected);
            const auto lit = litCentre(shot, eye);
            ASSERT_TRUE(lit) << "eye " << eye << " shows no marker";
            EXPECT_NEAR(lit->x, expected->x, 2.0) << "eye " << eye;
            EXPECT_NEAR(lit->y, expected->y, 2.0) << "eye " << eye;
        }
    }
}

// A quad in front of the head over a blue projection: opaque, blended by
// its alpha (premultiplied or not), or seen by one eye only.
TEST_F(CompositorTest, QuadsBlendOverTheProjectionAsTheirFlagsSay)
{
    const XrCompositionLayerFlags alpha = XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT;
    const XrCompositionLayerFlags unpremultiplied = XR_COMPOSITION_LAYER_UNPREMULTIPLIED_ALPHA_BIT;
    struct Case {
        const char* name;
        XrCompositionLayerFlags flags;
        float r, g, b, a;
        XrEyeVisibility visibility;
        Rgb seen;
    };
    // Linear (0.5, 0.5, 1) is sRGB (188, 188, 255).
    const Case cases[] = {
        {"opaque: alpha not read", unpremultiplied, 1, 1, 1, 0.25f, XR_EYE_VISIBILITY_BOTH, {255, 255, 255}},
        {"not premultiplied", alpha | unpremultiplied, 1, 1, 1, 0.5f, XR_EYE_VISIBILITY_BOTH, {188, 188, 255}},
        {"premultiplied", alpha, 0.5f, 0.5f, 0.5f, 0.5f, XR_EYE_VISIBILITY_BOTH, {188, 188, 255}},
        {"left eye only", 0, 1, 1, 1, 1, XR_EYE_VISIBILITY_LEFT, {255, 255, 255}},
    };
    const ImageShape shape{GL_TEXTURE_2D, GL_RGBA16F, 64, 64, 1, 1};
    const LayerImage blue = filledImage(shape, 0, 0, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuadLayer quad;
        quad.flags = c.flags;
        quad.eyeVisibility = c.visibility;
        quad.image = filledImage(shape, c.r, c.g, c.b, c.a);
        quad.headLocked = true;
        quad.pose = {{0, 0, 0, 1}, {0, 0, -1}};
        quad.size = {0.6f, 0.6f};
        const WindowShot shot = show({projection(blue, blue), quad});
        for (EyeIndex eye = 0; eye < 2; ++eye) {
            const bool seen = c.visibility == XR_EYE_VISIBILITY_BOTH || eye == 0;
            const Rgb want = seen ? c.seen : Rgb{0, 0, 255};
            const Rgb p = centreOf(shot, eye);
            EXPECT_TRUE(std::abs(p.r - want.r) <= 3 && std::abs(p.g - want.g) <= 3 && std::abs(p.b - want.b) <= 3)
                << "eye " << eye << " shows " << describe(p) << ", not " << describe(want);
        }
    }
}

// A binding without a context is no device the compositor can use.
TEST_F(CompositorTest, BindingWithoutContextIsAnInvalidDevice)
{
    GlXlibBinding broken = binding();
    broken.context = nullptr;
    try {
        Compositor other(hmd, broken, "broken");
        FAIL() << "made a compositor without a context";
    } catch (const GraphicsError& error) {
        EXPECT_EQ(error.result, XR_ERROR_GRAPHICS_DEVICE_INVALID);
    }
    EXPECT_EQ(glXGetCurrentContext(), app->glContext());
}

// The compositor's thread shows a frame at the refresh it is for, not
// before: a frame for a refresh ten seconds ahead is not shown at the next
// refreshes, the one shown before is drawn again; a frame for now is.
TEST_F(CompositorTest, TheThreadShowsAFrameAtTheRefreshItIsFor)
{
    LVR::Test::CompositorHold hold((home.path() / "hold-compositor").string());
    const FrameTimes times = visorFrameTimingBegin(hmd, 0);
    visorFrameTimingEnd(hmd);
    const XrTime origin = XrTime(std::llround(times.frameStartSeconds * 1e9));
    const XrDuration period = XrDuration(std::llround((times.followingFrameSeconds - times.frameStartSeconds) * 1e9));
    CompositorThread thread(*compositor, origin, period);
    thread.start();
    const ImageShape shape{GL_TEXTURE_2D, GL_RGBA8, 64, 64, 1, 1};
    const LayerImage red = filledImage(shape, 1, 0, 0), green = filledImage(shape, 0, 1, 0);
    glFinish();
    const auto now = [] { return XrTime(std::llround(visorTimeSeconds() * 1e9)); };
    const auto shownAfterTwoRefreshes = [&] {
        EXPECT_TRUE(hold.hold());
        EXPECT_TRUE(hold.nextRefresh());
        EXPECT_TRUE(hold.nextRefresh());
        const WindowShot shot = app->shot(compositor->panelWindow());
        EXPECT_TRUE(hold.release());
        return centreOf(shot, 0);
    };

    EXPECT_EQ(thread.submit({projection(red, red)}, now()), XR_SUCCESS);
    const Rgb first = shownAfterTwoRefreshes();
    EXPECT_TRUE(first.r > 240 && first.g < 16) << "the frame for now shows " << describe(first);
    EXPECT_EQ(thread.submit({projection(green, green)}, now() + 10'000'000'000), XR_SUCCESS);
    const Rgb early = shownAfterTwoRefreshes();
    EXPECT_TRUE(early.r > 240 && early.g < 16) << "a frame for ten seconds ahead shows " << describe(early);
    EXPECT_EQ(thread.submit({projection(green, green)}, now()), XR_SUCCESS);
    const Rgb due = shownAfterTwoRefreshes();
    EXPECT_TRUE(due.g > 240 && due.r < 16) << "the frame for now shows " << describe(due);
    thread.stop();
}

} // namespace
