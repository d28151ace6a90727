// Fields of view and eye render parameters: the per-eye distortion record, the
// screen <-> direction mappings, fields of view, texture sizes, viewports, eye
// offsets and UV mappings.
#include "stereo/eye_distortion.h"

#include "optics_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace LVR {
namespace {

// A panel 1281 pixels wide (two 640-pixel halves) with equal optics for both
// eyes.
HmdOpticsLayout symmetricLayout() { return LVR::Test::hx2Optics({1281, 720}, 0.033f); }

// Mirroring about the vertical axis keeps up and down but exchanges left and right, so the left
// eye's outer tangent (left) must match the right eye's outer tangent (right). The arguments are
// not interchangeable in meaning, though the check itself is symmetric.
void expectMirrored(const FovTangents& left, const FovTangents& right)
{
    EXPECT_FLOAT_EQ(left.up, right.up);
    EXPECT_FLOAT_EQ(left.down, right.down);
    EXPECT_FLOAT_EQ(left.left, right.right);
    EXPECT_FLOAT_EQ(left.right, right.left);
}

// The expected values are written as the arithmetic that gives them, so a failing line shows which
// panel or lens figure was used wrongly.
TEST(EyeDistortion, ParamsFromThePanelAndTheLens)
{
    // The numbers are chosen so the whole width (0.2) and the width less the gap (0.18) give
    // different results. A formula that takes the wrong one of the two fails here.
    HmdOpticsLayout L;
    L.resolution = {2000, 1000};
    L.screenSize = {0.2f, 0.1f};
    L.screenGap = 0.02f;
    L.lensHeightFromTop = 0.04f;
    L.lensSeparation = 0.1f;
    L.leftEye.lens.metersPerTangentAtCentre = 0.05f;
    L.rightEye.lens = lensForRelief(0.01f, EyeCup_PinkA); // 0.036 m per tangent

    const EyeDistortionParams left = buildEyeDistortionParams(0, L);
    // The pixel density uses the width less the gap ...
    EXPECT_FLOAT_EQ(left.pixelsPerTangentAtCentre.x, 2000.0f / 0.18f * 0.05f);
    // Vertically there is no gap to subtract: 1000 pixels / 0.1 m * 0.05 m per tangent = 500.
    EXPECT_FLOAT_EQ(left.pixelsPerTangentAtCentre.y, 500.0f);
    // ... the tangent scale the whole width.
    EXPECT_FLOAT_EQ(left.tangentScale.x, 1.0f);
    // One NDC unit is half the panel height, so 0.1 / 0.05 * 0.5 = 1. Across, each eye has half
    // the width, which makes the factor a quarter: 0.2 / 0.05 * 0.25 = 1.
    EXPECT_FLOAT_EQ(left.tangentScale.y, 1.0f);
    // The lens centre lies (0.2 - 0.1) / 2 = 0.05 m in from the outer edge, on a visible half of
    // 0.18 / 2 = 0.09 m. Scaled to -1..1 that is about 0.111, slightly towards the nose.
    EXPECT_FLOAT_EQ(left.lensCentre.x, 0.05f / 0.09f * 2.0f - 1.0f);
    // 0.04 m from the top of a 0.1 m panel is 0.4 of the height, and 0.4 * 2 - 1 = -0.2. Screen y
    // therefore grows downwards.
    EXPECT_FLOAT_EQ(left.lensCentre.y, -0.2f);
    EXPECT_EQ(left.lens.metersPerTangentAtCentre, 0.05f);

    const EyeDistortionParams right = buildEyeDistortionParams(1, L);
    EXPECT_EQ(right.lens.metersPerTangentAtCentre, 0.036f);
    // Comparing a coefficient as well as the centre scale shows that the lens data comes from the
    // right eye's own lens.
    EXPECT_EQ(right.lens.coefficients[10], L.rightEye.lens.coefficients[10]);
    EXPECT_FLOAT_EQ(right.tangentScale.x, 0.2f / 0.036f * 0.25f);
    EXPECT_FLOAT_EQ(right.lensCentre.x, -(0.05f / 0.09f * 2.0f - 1.0f));
}

TEST(EyeDistortion, TwoEqualEyesAreMirrorImages)
{
    const HmdOpticsLayout L = symmetricLayout();
    const EyeDistortionParams left = buildEyeDistortionParams(0, L);
    const EyeDistortionParams right = buildEyeDistortionParams(1, L);
    // Exact comparison is intended: the right centre is expected to be the left one negated, with
    // no rounding difference between the eyes.
    EXPECT_EQ(right.lensCentre.x, -left.lensCentre.x);
    EXPECT_EQ(right.lensCentre.y, left.lensCentre.y);
    // Guards the mirror check above: with a centred lens, x would be zero for both eyes and a
    // missing negation would go unnoticed.
    EXPECT_NE(left.lensCentre.x, 0.0f);

    // With 1281 columns, each eye gets 1281 / 2 = 640 in integer division. The right half starts
    // at 641, so column 640 belongs to neither eye; an even width would not show this rounding.
    const PixelRect lv = eyeViewport(0, L);
    const PixelRect rv = eyeViewport(1, L);
    EXPECT_EQ(lv.origin.x, 0);
    EXPECT_EQ(lv.origin.y, 0);
    EXPECT_EQ(lv.size.width, 640);
    EXPECT_EQ(lv.size.height, 720);
    EXPECT_EQ(rv.origin.x, 641);
    EXPECT_EQ(rv.origin.y, 0);
    EXPECT_EQ(rv.size.width, 640);
    EXPECT_EQ(rv.size.height, 720);

    const Vec3f lo = eyeOffsetFromHead(0, L);
    const Vec3f ro = eyeOffsetFromHead(1, L);
    // The left eye has the positive x and the right eye the negative one. Code that uses these
    // offsets depends on that sign.
    EXPECT_FLOAT_EQ(lo.x, 0.033f);
    EXPECT_FLOAT_EQ(ro.x, -0.033f);
    EXPECT_EQ(lo.y, 0.0f);
    // Both eyes have the same relief here, so there is no forward or backward difference to carry
    // in z.
    EXPECT_EQ(lo.z, 0.0f);
    EXPECT_EQ(ro.z, 0.0f);

    expectMirrored(panelFovLimit(0, left), panelFovLimit(1, right));
    expectMirrored(recommendedEyeFov(0, left, L, MaxEyeRotation), recommendedEyeFov(1, right, L, MaxEyeRotation));

    // Mirrored points of the two halves see mirrored directions.
    for (Vec2f p : {Vec2f{0.3f, -0.4f}, Vec2f{-0.8f, 0.6f}}) {
        const ChannelTanAngles l = tanAnglesFromScreenNdc(left, p);
        // Only x is negated, because each half has its own NDC range of -1..1 and the mirror axis
        // is vertical.
        const ChannelTanAngles r = tanAnglesFromScreenNdc(right, {-p.x, p.y});
        EXPECT_FLOAT_EQ(l.green.x, -r.green.x);
        EXPECT_FLOAT_EQ(l.blue.y, r.blue.y);
    }
}

// Unequal distances on the two sides show that x comes from each eye's own eye-to-nose distance,
// not from an average.
TEST(EyeDistortion, EyeOffsetsCarryTheReliefDifference)
{
    HmdOpticsLayout L = symmetricLayout();
    L.leftEye.eyeRelief = 0.008f;
    L.rightEye.eyeRelief = 0.012f;
    L.leftEye.eyeToNose = 0.031f;
    L.rightEye.eyeToNose = 0.034f;
    const Vec3f lo = eyeOffsetFromHead(0, L);
    const Vec3f ro = eyeOffsetFromHead(1, L);
    EXPECT_FLOAT_EQ(lo.x, 0.031f);
    EXPECT_FLOAT_EQ(ro.x, -0.034f);
    // z is the mean relief less the eye's own: (0.008 + 0.012) / 2 - 0.008 = 0.002 for the left
    // eye, and 0.010 - 0.012 = -0.002 for the right.
    EXPECT_FLOAT_EQ(lo.z, 0.002f);
    EXPECT_FLOAT_EQ(ro.z, -0.002f);
}

TEST(EyeDistortion, ScreenAndDirectionMappingsAreInverse)
{
    const HmdOpticsLayout L = symmetricLayout();
    for (EyeIndex eye : {0, 1}) {
        const EyeDistortionParams params = buildEyeDistortionParams(eye, L);
        for (Vec2f p : {Vec2f{0.0f, 0.0f}, Vec2f{0.5f, 0.5f}, Vec2f{-0.9f, 0.2f}, Vec2f{0.95f, -0.95f}}) {
            const ChannelTanAngles t = tanAnglesFromScreenNdc(params, p);
            // Only the green direction can be mapped back. Red and blue bend by different amounts,
            // so feeding them in would give another screen point.
            const Vec2f back = screenNdcFromTanAngle(params, t.green);
            // The round trip is compared with a tolerance, since undoing the distortion need not
            // return the exact starting point.
            EXPECT_NEAR(back.x, p.x, 2e-4f) << "eye " << eye;
            EXPECT_NEAR(back.y, p.y, 2e-4f) << "eye " << eye;
            // Red bends less, blue more than green with this lens's fringes.
            const float g = std::hypot(t.green.x, t.green.y);
            // Close to the lens centre the three radii shrink together towards zero, where a
            // strict order between the colours would hang on rounding.
            if (g > 0.1f) {
                EXPECT_LT(std::hypot(t.red.x, t.red.y), g);
                EXPECT_GT(std::hypot(t.blue.x, t.blue.y), g);
            }
        }
        // The lens centre looks straight ahead.
        const Vec2f centre = screenNdcFromTanAngle(params, {0.0f, 0.0f});
        // A zero direction adds nothing to the lens centre, so this can be an exact comparison,
        // unlike the round trip above.
        EXPECT_EQ(centre.x, params.lensCentre.x);
        EXPECT_EQ(centre.y, params.lensCentre.y);
    }
}

TEST(EyeDistortion, ExtentAlongALineNeverNegative)
{
    const EyeDistortionParams p = LVR::Test::identityLensParams();
    // The line runs only right and down from the centre. The extents for up and left must stay at
    // their zero start instead of turning negative.
    const FovTangents down = maxTanExtentAlongLine(p, {0.0f, 0.0f}, {0.5f, 0.5f}, 10);
    EXPECT_EQ(down.up, 0.0f);
    EXPECT_EQ(down.left, 0.0f);
    EXPECT_FLOAT_EQ(down.down, 0.5f);
    EXPECT_FLOAT_EQ(down.right, 0.5f);

    // Negative x counts as left and negative y as up, each reported as a positive size. Every
    // extreme of this line is at an endpoint, so the result also shows that both ends are sampled.
    const FovTangents across = maxTanExtentAlongLine(p, {-0.25f, -0.75f}, {0.5f, 0.25f}, 5);
    EXPECT_FLOAT_EQ(across.left, 0.25f);
    EXPECT_FLOAT_EQ(across.up, 0.75f);
    EXPECT_FLOAT_EQ(across.right, 0.5f);
    EXPECT_FLOAT_EQ(across.down, 0.25f);

    // A single sample divides by zero: every direction is undefined and the
    // result stays at zero; no sample at all gives zero too.
    for (int count : {1, 0, -3}) {
        const FovTangents none = maxTanExtentAlongLine(p, {0.0f, 0.0f}, {1.0f, 1.0f}, count);
        EXPECT_EQ(none.up, 0.0f);
        EXPECT_EQ(none.down, 0.0f);
        EXPECT_EQ(none.left, 0.0f);
        EXPECT_EQ(none.right, 0.0f);
    }
}

TEST(EyeDistortion, PanelLimitOfAnIdentityLens)
{
    // With unit tangent scale and a centred lens, the panel edges at NDC -1 and 1 are one tangent
    // away on each side.
    const FovTangents fov = panelFovLimit(0, LVR::Test::identityLensParams());
    EXPECT_FLOAT_EQ(fov.up, 1.0f);
    EXPECT_FLOAT_EQ(fov.down, 1.0f);
    EXPECT_FLOAT_EQ(fov.left, 1.0f);
    EXPECT_FLOAT_EQ(fov.right, 1.0f);

    // Off-centre lens: the sweeps run from the centre to each edge.
    EyeDistortionParams p = LVR::Test::identityLensParams();
    p.lensCentre = {0.2f, -0.5f};
    p.tangentScale = {2.0f, 0.5f};
    const FovTangents off = panelFovLimit(1, p);
    // The left edge is 0.2 - (-1) = 1.2 NDC units from the lens centre, and the right edge 1 - 0.2
    // = 0.8. Each distance is then multiplied by the horizontal scale of 2.
    EXPECT_FLOAT_EQ(off.left, 1.2f * 2.0f);
    EXPECT_FLOAT_EQ(off.right, 0.8f * 2.0f);
    // The centre at y -0.5 is 0.5 below the top edge and 1.5 above the bottom one; the vertical
    // scale of 0.5 halves both.
    EXPECT_FLOAT_EQ(off.up, 0.5f * 0.5f);
    EXPECT_FLOAT_EQ(off.down, 1.5f * 0.5f);
}

TEST(EyeDistortion, LensRimFieldOfView)
{
    // The arguments are the relief, the horizontal and vertical offsets, the lens diameter and the
    // eye rotation. The radius is 0.04 / 2 = 0.02, and a positive offset widens left and up while
    // narrowing right and down: up is (0.02 + 0.002) / 0.01 = 2.2, down 1.8.
    const FovTangents base = fovFromLensRim(0.01f, 0.001f, 0.002f, 0.04f, 0.0f);
    EXPECT_FLOAT_EQ(base.up, 0.022f / 0.01f);
    EXPECT_FLOAT_EQ(base.down, 0.018f / 0.01f);
    EXPECT_FLOAT_EQ(base.left, 0.021f / 0.01f);
    EXPECT_FLOAT_EQ(base.right, 0.019f / 0.01f);

    // A negative rotation counts as none, so the results equal the base exactly.
    const FovTangents negative = fovFromLensRim(0.01f, 0.001f, 0.002f, 0.04f, -0.3f);
    EXPECT_EQ(negative.up, base.up);
    EXPECT_EQ(negative.right, base.right);

    // Turning the eye reaches further past the rim when the eye is close.
    const float a = 0.3f;
    const FovTangents turned = fovFromLensRim(0.01f, 0.001f, 0.002f, 0.04f, a);
    // For a rotation of 0.3 the shift is about 0.00456 and the depth about 0.0106, so up grows
    // from 2.2 to about 2.505 and right from 1.9 to about 2.222. The maximum with the unrotated
    // value keeps rotation from narrowing the field.
    const double shift = std::sin(0.3) * 0.0135 + (0.3 / 0.5235988) * 0.001;
    const double depth = (1 - std::cos(0.3)) * 0.0135 + 0.01;
    EXPECT_NEAR(turned.up, std::max(2.2, (0.022 + shift) / depth), 1e-5);
    EXPECT_NEAR(turned.right, std::max(1.9, (0.019 + shift) / depth), 1e-5);
    EXPECT_GT(turned.up, base.up);

    // Rotation is capped at pi / 6.
    const FovTangents capped = fovFromLensRim(0.01f, 0.001f, 0.002f, 0.04f, 1.0f);
    // The same float value as the cap is passed here, which is what allows exact equality with the
    // capped result.
    const FovTangents sixth = fovFromLensRim(0.01f, 0.001f, 0.002f, 0.04f, 0.5235988f);
    EXPECT_EQ(capped.up, sixth.up);
    EXPECT_EQ(capped.down, sixth.down);
    EXPECT_EQ(capped.left, sixth.left);
    EXPECT_EQ(capped.right, sixth.right);
}

TEST(EyeDistortion, RecommendedFovIsTheRimWithinThePanel)
{
    HmdOpticsLayout L = symmetricLayout();
    const EyeDistortionParams left = buildEyeDistortionParams(0, L);
    const FovTangents panel = panelFovLimit(0, left);
    // A positive offset widens the left side, so the sign depends on the eye. For the left eye,
    // sitting further from the nose than the lens centre means sitting further left, hence the
    // minus; the right eye below uses the difference as it is.
    const float o = -(L.leftEye.eyeToNose - L.lensSeparation * 0.5f);
    // The relief and diameter are repeated here as literals, while recommendedEyeFov works from
    // the layout. A change to either in the shared layout needs the same change here.
    const FovTangents rim = fovFromLensRim(0.01f, o, 0.0f, 0.04f, MaxEyeRotation);
    const FovTangents fov = recommendedEyeFov(0, left, L, MaxEyeRotation);
    // The limit is taken side by side, so one side can be set by the rim while another is set by
    // the panel.
    EXPECT_EQ(fov.up, std::min(rim.up, panel.up));
    EXPECT_EQ(fov.down, std::min(rim.down, panel.down));
    EXPECT_EQ(fov.left, std::min(rim.left, panel.left));
    EXPECT_EQ(fov.right, std::min(rim.right, panel.right));

    // A relief below 0.006 is raised to it for this estimate.
    L.leftEye.eyeRelief = 0.001f;
    // The distortion record is deliberately kept from before the relief change: the panel limit
    // stays the same, and only the rim estimate can differ between these calls.
    const FovTangents close = recommendedEyeFov(0, left, L, 0.0f);
    L.leftEye.eyeRelief = 0.006f;
    const FovTangents floor = recommendedEyeFov(0, left, L, 0.0f);
    EXPECT_EQ(close.up, floor.up);
    EXPECT_EQ(close.left, floor.left);
    EXPECT_EQ(close.right, floor.right);
    // Without the lower bound, a negative relief would turn the rim tangents negative; it must
    // give the same field as 0.006.
    L.leftEye.eyeRelief = -0.00057f;
    EXPECT_EQ(recommendedEyeFov(0, left, L, 0.0f).left, floor.left);

    // The right eye uses its own relief and eye-to-nose distance.
    L = symmetricLayout();
    // Only the right relief changes. Doubling it halves the rim's vertical tangent, 0.02 / 0.02 =
    // 1 instead of 0.02 / 0.01 = 2, so using the left eye's relief would ask for a wider rim.
    L.rightEye.eyeRelief = 0.02f;
    const EyeDistortionParams right = buildEyeDistortionParams(1, L);
    const FovTangents farther = recommendedEyeFov(1, right, L, 0.0f);
    const FovTangents rimRight = fovFromLensRim(0.02f, L.rightEye.eyeToNose - L.lensSeparation * 0.5f, 0.0f,
                                                0.04f, 0.0f);
    EXPECT_EQ(farther.up, std::min(rimRight.up, panelFovLimit(1, right).up));
    EXPECT_EQ(farther.left, std::min(rimRight.left, panelFovLimit(1, right).left));
}

TEST(EyeDistortion, TextureSizeRoundsHalfUp)
{
    EyeDistortionParams p = LVR::Test::identityLensParams();
    // Opposite tangents add up to 1 on both axes, so each size below is simply density times the
    // scale k, before rounding.
    const FovTangents unit = {0.5f, 0.5f, 0.5f, 0.5f};
    struct Case {
        float ppt, k;
        int32_t expected;
    } cases[] = {
        {639.5f, 1.0f, 640}, {639.49f, 1.0f, 639}, {500.0f, 2.0f, 1000}, {500.0f, 0.0f, 0}, {0.2f, 1.0f, 0},
        {500.0f, -1.0f, 0}, {500.0f, -0.0001f, 0}, {-500.0f, 1.0f, 0},
    };
    // Only the width is checked in this loop, as the height has half the density. For example
    // 639.5 + 0.5 gives 640, while 639.49 + 0.5 is cut down to 639.
    for (const Case& c : cases) {
        p.pixelsPerTangentAtCentre = {c.ppt, c.ppt * 0.5f};
        const PixelSize size = recommendedTextureSize(p, unit, c.k);
        EXPECT_EQ(size.width, c.expected) << c.ppt << " x " << c.k;
    }
    // Different densities on the two axes, and an uneven up/down split that still adds up to 1,
    // show that each axis uses its own density and the sum of its two tangents.
    p.pixelsPerTangentAtCentre = {639.5f, 639.49f};
    const PixelSize both = recommendedTextureSize(p, {0.25f, 0.75f, 0.5f, 0.5f}, 1.0f);
    EXPECT_EQ(both.width, 640);
    EXPECT_EQ(both.height, 639);
    // Products beyond the int32 range saturate, negative ones give 0, as an
    // undefined one does.
    p.pixelsPerTangentAtCentre = {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()};
    const PixelSize wild = recommendedTextureSize(p, unit, 1.0f);
    EXPECT_EQ(wild.width, INT32_MAX);
    EXPECT_EQ(wild.height, 0);
    // Both products lie outside the int32 range, where a plain float-to-int conversion is
    // undefined in C++. The size must be limited before it is converted.
    p.pixelsPerTangentAtCentre = {-1e12f, 3e9f};
    const PixelSize huge = recommendedTextureSize(p, unit, 1.0f);
    EXPECT_EQ(huge.width, 0);
    EXPECT_EQ(huge.height, INT32_MAX);
}

TEST(EyeDistortion, FovMapsOntoNdc)
{
    const FovTangents fov = {0.8f, 1.2f, 1.5f, 0.5f};
    const ScaleOffset2D m = fovToNdcMapping(fov);
    // Applies the mapping the way its users do: scale first, then add the offset.
    auto ndc = [&](Vec2f t) { return Vec2f{t.x * m.scale.x + m.offset.x, t.y * m.scale.y + m.offset.y}; };
    // Across, the scale is 2 / (1.5 + 0.5) = 1 and the offset (1.5 - 0.5) / 2 = 0.5, which takes
    // -1.5 to -1 and 0.5 to 1. Down, the offset is (0.8 - 1.2) / 2 = -0.2.
    EXPECT_FLOAT_EQ(ndc({-1.5f, -0.8f}).x, -1.0f); // left edge
    EXPECT_FLOAT_EQ(ndc({-1.5f, -0.8f}).y, -1.0f); // top edge (tan-angle y points down)
    EXPECT_FLOAT_EQ(ndc({0.5f, 1.2f}).x, 1.0f);
    EXPECT_FLOAT_EQ(ndc({0.5f, 1.2f}).y, 1.0f);

    // A zero-width field gives infinities.
    const ScaleOffset2D zero = fovToNdcMapping({0.0f, 0.0f, 0.0f, 0.0f});
    // The scale divides 2 by a total field of zero. The offset then combines zero with that
    // infinity, which is NaN.
    EXPECT_TRUE(std::isinf(zero.scale.x));
    EXPECT_TRUE(std::isinf(zero.scale.y));
    EXPECT_TRUE(std::isnan(zero.offset.x));
}

TEST(EyeDistortion, UvScaleOffsetOfTheRightHalfOfATexture)
{
    const UvScaleOffset uv = uvScaleOffset({1.0f, 1.0f, 1.0f, 1.0f}, {1000, 500}, {{500, 0}, {500, 500}});
    // The field spans 2 tangents over half the texture width, so one tangent is 0.25 in u.
    // Straight ahead falls in the middle of the viewport, at pixel 750 of 1000, which is 0.75.
    EXPECT_FLOAT_EQ(uv.scale.x, 0.25f);
    EXPECT_FLOAT_EQ(uv.scale.y, 0.5f);
    EXPECT_FLOAT_EQ(uv.offset.x, 0.75f);
    EXPECT_FLOAT_EQ(uv.offset.y, 0.5f);

    // The field's corners land on the viewport's corners.
    const FovTangents fov = {0.9f, 1.1f, 1.3f, 0.7f};
    const UvScaleOffset v = uvScaleOffset(fov, {2048, 1024}, {{1024, 100}, {1000, 800}});
    EXPECT_FLOAT_EQ(-1.3f * v.scale.x + v.offset.x, 1024.0f / 2048.0f);
    // The far edges are origin plus size: 1024 + 1000 = 2024 across and 100 + 800 = 900 down. The
    // field is lopsided so that exchanged sides would be noticed.
    EXPECT_FLOAT_EQ(0.7f * v.scale.x + v.offset.x, 2024.0f / 2048.0f);
    EXPECT_FLOAT_EQ(-0.9f * v.scale.y + v.offset.y, 100.0f / 1024.0f);
    EXPECT_FLOAT_EQ(1.1f * v.scale.y + v.offset.y, 900.0f / 1024.0f);

    // An empty texture with an empty viewport divides zero by zero; the NaN is passed on to the
    // caller, not replaced.
    const UvScaleOffset empty = uvScaleOffset({1.0f, 1.0f, 1.0f, 1.0f}, {0, 0}, {{0, 0}, {0, 0}});
    EXPECT_TRUE(std::isnan(empty.scale.x));
}

TEST(EyeDistortion, RenderParamsCarryTheLeftEyesPixelDensity)
{
    HmdOpticsLayout L = symmetricLayout();
    L.rightEye.lens = lensForRelief(0.01f, EyeCup_A); // a different lens: 0.0425 m per tangent
    const EyeDistortionParams left = buildEyeDistortionParams(0, L);
    const EyeDistortionParams right = buildEyeDistortionParams(1, L);
    // If both lenses had the same density, the checks below could not tell whose density was
    // returned.
    ASSERT_NE(left.pixelsPerTangentAtCentre.x, right.pixelsPerTangentAtCentre.x);

    const FovTangents fov = {1.1f, 1.2f, 1.3f, 0.9f};
    // The right eye is asked for with the left eye's distortion record. The density follows the
    // record passed in, while the viewport and the offset follow the eye number.
    const EyeRenderParams r = eyeRenderParams(1, fov, L, left);
    EXPECT_EQ(r.eye, 1);
    EXPECT_EQ(r.fov.up, 1.1f);
    EXPECT_EQ(r.fov.right, 0.9f);
    EXPECT_EQ(r.pixelsPerTangentAtCentre.x, left.pixelsPerTangentAtCentre.x);
    EXPECT_EQ(r.pixelsPerTangentAtCentre.y, left.pixelsPerTangentAtCentre.y);
    EXPECT_EQ(r.panelViewport.origin.x, 641);
    EXPECT_EQ(r.panelViewport.size.width, 640);
    EXPECT_FLOAT_EQ(r.eyeOffset.x, -0.033f);

    const EyeRenderParams l = eyeRenderParams(0, fov, L, left);
    EXPECT_EQ(l.eye, 0);
    EXPECT_EQ(l.panelViewport.origin.x, 0);
    EXPECT_FLOAT_EQ(l.eyeOffset.x, 0.033f);
}

TEST(EyeDistortion, DegeneratePanelGivesInfinitiesNotCrashes)
{
    HmdOpticsLayout L = symmetricLayout();
    L.screenSize = {0.0f, 0.0f};
    L.lensSeparation = 0.0f;
    const EyeDistortionParams p = buildEyeDistortionParams(0, L);
    // A nonzero pixel count over a zero panel size gives infinity under IEEE arithmetic, whereas
    // the tangent scale has the size in its numerator and becomes zero.
    EXPECT_TRUE(std::isinf(p.pixelsPerTangentAtCentre.x));
    EXPECT_TRUE(std::isinf(p.pixelsPerTangentAtCentre.y));
    EXPECT_EQ(p.tangentScale.x, 0.0f);
    // With no width and no lens separation, the centre's distance from the edge and the half width
    // are both zero, and 0 / 0 is NaN.
    EXPECT_TRUE(std::isnan(p.lensCentre.x));

    // Every panel sweep is undefined, so the panel limit stays at zero; with no
    // lens separation the eye sits outside the rim's left edge, a negative
    // tangent, which times the infinite density gives no size at all.
    const FovTangents panel = panelFovLimit(0, p);
    EXPECT_EQ(panel.up, 0.0f);
    EXPECT_EQ(panel.left, 0.0f);
    const FovTangents fov = recommendedEyeFov(0, p, L, MaxEyeRotation);
    // The rim's left reach is 0.02 - 0.033 = -0.013 m, and the largest rotation adds less than
    // 0.008 m, so it stays negative. Taking the smaller of this and the panel's zero keeps the
    // negative value.
    EXPECT_LT(fov.left, 0.0f);
    // The rim's right reach is positive, so the panel's zero wins on this side.
    EXPECT_EQ(fov.right, 0.0f);
    const PixelSize size = recommendedTextureSize(p, fov, 1.0f);
    // The width is a negative sum times infinity, and the height zero times infinity, which is
    // NaN. Both must come out as a size of 0.
    EXPECT_EQ(size.width, 0);
    EXPECT_EQ(size.height, 0);
    // A zero tangent scale leaves no screen point: the undefined lens centre
    // across, the infinite one down.
    const Vec2f nowhere = screenNdcFromTanAngle(p, {0.5f, 0.5f});
    EXPECT_TRUE(std::isnan(nowhere.x));
    EXPECT_EQ(nowhere.y, std::numeric_limits<float>::infinity());

    // A gap as wide as the panel divides by zero too.
    L = symmetricLayout();
    L.screenGap = L.screenSize.x;
    const EyeDistortionParams g = buildEyeDistortionParams(1, L);
    EXPECT_TRUE(std::isinf(g.pixelsPerTangentAtCentre.x));
    // Here the lens centre's distance from the edge is not zero, so dividing by the zero visible
    // width gives an infinity, not the NaN of the case above.
    EXPECT_TRUE(std::isinf(g.lensCentre.x));
}

} // namespace
} // namespace LVR
