// The visibility mask's geometry on outlines the headset models do not have
// (their panels show the whole image): lenses whose shown region ends
// inside the image, so the hidden mesh has work to do.
#include "openxr/mask_checks.h"

#include "openxr/spaces/mask_geometry.h"

#include <cmath>
#include <functional>

namespace LVR::Test {
namespace {

using LVR::OpenXR::ImageRect;
using LVR::OpenXR::MaskGeometry;
using LVR::OpenXR::MaskPoint;

Mask toMask(const MaskGeometry& g) { return {g.vertices, g.indices}; }

// `count` points going once counter-clockwise round an ellipse.
std::vector<MaskPoint> ellipse(MaskPoint centre, double rx, double ry, int count, double startAngle = 0)
{
    std::vector<MaskPoint> ring;
    for (int i = 0; i < count; ++i) {
        const double a = startAngle + 2 * M_PI * i / count;
        ring.push_back({centre.x + rx * std::cos(a), centre.y + ry * std::sin(a)});
    }
    return ring;
}

TEST(OpenXRMaskGeometryTest, ShownRegionsThatEndInsideTheImage)
{
    struct Case {
        const char* what;
        ImageRect image;
        std::vector<MaskPoint> ring;
        // Whether a point is shown (inside the ring's curve).
        std::function<double(P)> inside;
    };
    const auto unitCircle = [](P p) { return 1.0 - std::hypot(p.x, p.y); };
    std::vector<MaskPoint> glitchy = ellipse({0, 0}, 1.0, 1.0, 256, 0.3);
    // Repeated points and one that turns back, as rounding leaves them.
    const MaskPoint repeated = glitchy[10], earlier = glitchy[38];
    glitchy.insert(glitchy.begin() + 10, repeated);
    glitchy.insert(glitchy.begin() + 40, earlier);
    const Case cases[] = {
        {"a circle the image cuts at the top, bottom and right", {-1.2, 0.9, -0.8, 0.8},
         ellipse({0, 0}, 1.0, 1.0, 256), unitCircle},
        {"a circle inside the image", {-1.5, 1.2, -1.1, 1.3}, ellipse({0, 0}, 1.0, 1.0, 256), unitCircle},
        {"an ellipse off the view axis", {-1.0, 1.0, -0.5, 0.7}, ellipse({0.2, -0.1}, 1.0, 0.6, 300),
         [](P p) { return 1.0 - std::hypot((p.x - 0.2) / 1.0, (p.y + 0.1) / 0.6); }},
        {"a ring with repeated and turning-back points", {-1.2, 0.9, -0.8, 0.8}, glitchy, unitCircle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<MaskPoint> outline = OpenXR::visibleOutline(c.image, c.ring, {1e-5, 1e-5});
        const Mask visible = toMask(OpenXR::visibleMesh(outline));
        const Mask hidden = toMask(OpenXR::hiddenMesh(c.image, outline));
        const Mask loop = toMask(OpenXR::lineLoop(outline));
        const Image image{c.image.left, c.image.right, c.image.bottom, c.image.top};
        expectTiling(visible, hidden, image);
        expectBorderLoop(loop, visible, hidden, image);
        EXPECT_FALSE(hidden.indices.empty());
        // What the runtime answers: every kind, each as made above.
        EXPECT_EQ(OpenXR::maskOfType(c.image, outline, XR_VISIBILITY_MASK_TYPE_HIDDEN_TRIANGLE_MESH_KHR).indices,
                  hidden.indices);
        EXPECT_EQ(OpenXR::maskOfType(c.image, outline, XR_VISIBILITY_MASK_TYPE_VISIBLE_TRIANGLE_MESH_KHR).indices,
                  visible.indices);
        EXPECT_EQ(OpenXR::maskOfType(c.image, outline, XR_VISIBILITY_MASK_TYPE_LINE_LOOP_KHR).indices, loop.indices);
        int misplaced = 0;
        for (int i = 0; i < 50; ++i)
            for (int j = 0; j < 50; ++j) {
                const P p{image.left + (image.right - image.left) * (i + 0.37) / 50,
                          image.bottom + (image.top - image.bottom) * (j + 0.61) / 50};
                const double depth = c.inside(p);
                if (depth > 2e-3)
                    misplaced += trianglesHolding(visible, p, 0) != 1 || trianglesHolding(hidden, p, 0) != 0;
                else if (depth < -2e-3)
                    misplaced += trianglesHolding(visible, p, 0) != 0 || trianglesHolding(hidden, p, 0) != 1;
            }
        EXPECT_EQ(misplaced, 0);
    }
}

// An outline that is the image's border up to rounding: the loop is the
// image's four corners, the visible mesh the whole image, nothing hidden.
TEST(OpenXRMaskGeometryTest, AnOutlineOnTheBorderHidesNothing)
{
    const ImageRect image{-1.0, 1.1, -1.3, 1.2};
    std::vector<MaskPoint> ring;
    const int perSide = 64;
    const auto wobble = [](int i) { return ((i * 7919) % 13 - 6) * 1e-5; };
    for (int i = 0; i < perSide; ++i) // bottom, right, top, left
        ring.push_back({image.left + (image.right - image.left) * i / perSide, image.bottom + wobble(i)});
    for (int i = 0; i < perSide; ++i)
        ring.push_back({image.right + wobble(i + 1), image.bottom + (image.top - image.bottom) * i / perSide});
    for (int i = 0; i < perSide; ++i)
        ring.push_back({image.right - (image.right - image.left) * i / perSide, image.top - wobble(i + 2)});
    for (int i = 0; i < perSide; ++i)
        ring.push_back({image.left - wobble(i + 3), image.top - (image.top - image.bottom) * i / perSide});
    const std::vector<MaskPoint> outline = OpenXR::visibleOutline(image, ring, {1e-4, 1e-4});
    const Mask visible = toMask(OpenXR::visibleMesh(outline));
    const Mask hidden = toMask(OpenXR::hiddenMesh(image, outline));
    const Mask loop = toMask(OpenXR::lineLoop(outline));
    EXPECT_TRUE(hidden.vertices.empty());
    EXPECT_TRUE(hidden.indices.empty());
    ASSERT_EQ(loop.vertices.size(), 4u);
    expectTiling(visible, hidden, {image.left, image.right, image.bottom, image.top});
    expectBorderLoop(loop, visible, hidden, {image.left, image.right, image.bottom, image.top});

    // What the runtime answers: nothing to mask, so no kind has vertices.
    for (const XrVisibilityMaskTypeKHR type : {XR_VISIBILITY_MASK_TYPE_HIDDEN_TRIANGLE_MESH_KHR,
                                               XR_VISIBILITY_MASK_TYPE_VISIBLE_TRIANGLE_MESH_KHR,
                                               XR_VISIBILITY_MASK_TYPE_LINE_LOOP_KHR}) {
        const MaskGeometry mask = OpenXR::maskOfType(image, outline, type);
        EXPECT_TRUE(mask.vertices.empty() && mask.indices.empty()) << type;
    }
}

} // namespace
} // namespace LVR::Test
