// The whole stereo chain for a Lentis Visor HX2 with the built-in profile:
// hardware description -> optics layout -> eye distortion parameters ->
// recommended field of view -> texture size -> UV mapping -> distortion mesh.
// Expected figures are recomputed here in double precision from the panel
// facts and the lens table, independently of the single-precision code.
#include "stereo/distortion_grid.h"
#include "stereo/eye_distortion.h"
#include "stereo/optics_layout.h"

#include "profile/profile.h"
#include "profile/profile_manager.h"
#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace LVR {
namespace {

// The lens of the HX2's eye cups (codes 3 and 7).
const double hx2Knots[11] = {1.003, 1.02, 1.042, 1.066, 1.094, 1.126, 1.162, 1.203, 1.25, 1.31, 1.38};

// The lens spline in double precision, for t in 0 ... 10.
double referenceSpline(const double* K, double t)
{
    const int k = std::min(10, static_cast<int>(std::floor(t)));
    const double u = t - k;
    double p0, p1, m0, m1;
    if (k == 0) {
        p0 = 1.0, p1 = K[1], m0 = K[1] - K[0], m1 = (K[2] - K[0]) * 0.5;
    } else if (k == 9) {
        p0 = K[9], p1 = K[10], m0 = (K[10] - K[9]) * 0.5, m1 = K[10] - K[9];
    } else if (k == 10) {
        p0 = K[10], p1 = 2 * K[10] - K[9], m0 = m1 = K[10] - K[9];
    } else {
        p0 = K[k], p1 = K[k + 1], m0 = (K[k + 1] - K[k - 1]) * 0.5, m1 = (K[k + 2] - K[k]) * 0.5;
    }
    const double h00 = (1 + 2 * u) * (1 - u) * (1 - u), h10 = u * (1 - u) * (1 - u);
    const double h01 = u * u * (3 - 2 * u), h11 = u * u * (u - 1);
    return h00 * p0 + h10 * m0 + h01 * p1 + h11 * m1;
}

// The tan-angle seen at a panel point v tan-angle units (undistorted) from
// the lens centre; the lens radius is 1.
double seenTangent(double v) { return v * referenceSpline(hx2Knots, v * v * 10.0); }

class Hx2ChainTest : public Test::RuntimeTest {
protected:
    void SetUp() override
    {
        // A data folder without a "Lentis" folder: the store has no files,
        // so the HMD gets the built-in profile for its hardware type.
        ASSERT_FALSE(dataHome.path().empty());
        setenv("XDG_DATA_HOME", dataHome.path().c_str(), 1);
        LVR::Test::RuntimeTest::SetUp();
    }

    static HmdHardwareInfo hx2()
    {
        HmdHardwareInfo info;
        info.productName = String("Lentis Visor HX2");
        info.manufacturer = String("Lentis");
        info.hardwareType = 6;
        info.resolution = {1920, 1080};
        info.screenSize = {0.12576f, 0.07074f};
        info.screenGap = 0.0f;
        info.lensHeightFromTop = 0.03537f;
        info.lensSeparation = 0.0635f;
        info.shutter = {ShutterKind_RollingRightToLeft, 0.013333f, 0.0f, 0.0133f, 0.0f, 0.002f};
        info.serialNumber = String("HX2-SIM-0001");
        info.productId = 0x0021;
        return info;
    }

    LVR::Test::TempFolder dataHome{"lvr-stereo-"};
};

TEST_F(Hx2ChainTest, ProfileToMesh)
{
    const HmdHardwareInfo info = hx2();
    Profile* profile = ProfileManager::instance()->profileForHmd(
        ProfileLookupKey::make(info.hardwareType, info.productName.c_str(), info.serialNumber.c_str(),
                               info.productId));
    ASSERT_NE(profile, nullptr);
    ASSERT_FLOAT_EQ(profile->floatValue("IPD", 0.0f), 0.064f) << "the built-in profile";
    const HmdOpticsLayout L = buildOpticsLayout(info, profile);
    profile->release();

    // Layout: the HX2 fits the wide "Pink A" cups whatever the profile says;
    // relief = 0.03665 - 0.01965 - (10 - 3) * 0.001.
    EXPECT_EQ(L.eyeCup, EyeCup_PinkA);
    EXPECT_EQ(L.lensDiameter, 0.04f);
    EXPECT_EQ(L.lensToPlate, 0.01965f);
    EXPECT_NEAR(L.leftEye.eyeRelief, 0.01f, 1e-8f);
    EXPECT_NEAR(L.rightEye.eyeRelief, 0.01f, 1e-8f);
    EXPECT_FLOAT_EQ(L.leftEye.eyeToNose, 0.032f);
    EXPECT_FLOAT_EQ(L.rightEye.eyeToNose, 0.032f);
    EXPECT_EQ(L.shutter.kind, ShutterKind_RollingRightToLeft);
    EXPECT_NEAR(centerPupilDepth(L), 0.01965 + 0.02733 + 0.01, 1e-7);

    // Panel and lens, in double: 0.036 m per tangent at the lens centre.
    const double W = 0.12576, H = 0.07074, sep = 0.0635, m = 0.036;
    const double pixelsPerTangent = 1920 / W * m; // = 1080 / H * m
    const double scaleX = W / m * 0.25, scaleY = H / m * 0.5;
    const double centreX = (W - sep) * 0.5 / (W * 0.5) * 2 - 1; // left eye; the right eye's is negated
    const double centreY = 0.03537 / H * 2 - 1;

    const double wideLeft = seenTangent((1 + centreX) * scaleX);  // towards the nose for the right eye
    const double wideRight = seenTangent((1 - centreX) * scaleX);
    const double wideUp = seenTangent((1 + centreY) * scaleY);
    const double wideDown = seenTangent((1 - centreY) * scaleY);
    const int expectedWidth = static_cast<int>((wideLeft + wideRight) * pixelsPerTangent + 0.5);
    const int expectedHeight = static_cast<int>((wideUp + wideDown) * pixelsPerTangent + 0.5);

    FovTangents fovs[2];
    PixelSize sizes[2];
    for (EyeIndex eye : {0, 1}) {
        SCOPED_TRACE(eye == 0 ? "left eye" : "right eye");
        const EyeDistortionParams params = buildEyeDistortionParams(eye, L);
        EXPECT_NEAR(params.lensCentre.x, eye == 0 ? centreX : -centreX, 1e-6);
        EXPECT_NEAR(params.lensCentre.y, centreY, 1e-6);
        EXPECT_NEAR(params.pixelsPerTangentAtCentre.x, pixelsPerTangent, 1e-3);
        EXPECT_NEAR(params.pixelsPerTangentAtCentre.y, pixelsPerTangent, 1e-3);

        // The rim of the 40 mm lens, with the eye turned by up to pi / 6, is
        // wider than the panel: the panel limits the field.
        const FovTangents widest = panelFovLimit(eye, params);
        const FovTangents fov = recommendedEyeFov(eye, params, L, MaxEyeRotation);
        EXPECT_NEAR(fov.up, wideUp, 2e-5);
        EXPECT_NEAR(fov.down, wideDown, 2e-5);
        EXPECT_NEAR(fov.left, eye == 0 ? wideLeft : wideRight, 2e-5);
        EXPECT_NEAR(fov.right, eye == 0 ? wideRight : wideLeft, 2e-5);
        EXPECT_EQ(fov.left, widest.left);
        EXPECT_EQ(fov.up, widest.up);
        const FovTangents rim = fovFromLensRim(L.leftEye.eyeRelief, 0.0f, 0.0f, 0.04f, MaxEyeRotation);
        EXPECT_GT(rim.left, widest.left + 1.0f);

        const PixelSize size = recommendedTextureSize(params, fov, 1.0f);
        EXPECT_EQ(size.width, expectedWidth);
        EXPECT_EQ(size.height, expectedHeight);
        fovs[eye] = fov;
        sizes[eye] = size;

        // Both eyes share one texture, side by side.
        const PixelSize texture = {2 * size.width, size.height};
        const PixelRect viewport = {{eye * size.width, 0}, size};
        const UvScaleOffset uv = uvScaleOffset(fov, texture, viewport);
        EXPECT_NEAR(-fov.left * uv.scale.x + uv.offset.x, eye * 0.5, 1e-6);
        EXPECT_NEAR(fov.right * uv.scale.x + uv.offset.x, eye * 0.5 + 0.5, 1e-6);
        EXPECT_NEAR(-fov.up * uv.scale.y + uv.offset.y, 0.0, 1e-6);
        EXPECT_NEAR(fov.down * uv.scale.y + uv.offset.y, 1.0, 1e-6);

        const EyeRenderParams render = eyeRenderParams(eye, fov, L, buildEyeDistortionParams(0, L));
        EXPECT_EQ(render.panelViewport.origin.x, eye * 960);
        EXPECT_EQ(render.panelViewport.size.width, 960);
        EXPECT_EQ(render.panelViewport.size.height, 1080);
        EXPECT_FLOAT_EQ(render.eyeOffset.x, eye == 0 ? 0.032f : -0.032f);
        EXPECT_EQ(render.eyeOffset.z, 0.0f);

        // The mesh for that field.
        DistortionGrid grid{};
        ASSERT_TRUE(buildDistortionGrid(eye, fov, L, params, &grid));
        const float offsetX = eye == 0 ? -0.5f : 0.5f;
        // Middle of the texture's left and right edges: the panel's edges.
        const DistortionGridVertex& leftEdge = grid.vertices[32 * 65];
        const DistortionGridVertex& rightEdge = grid.vertices[32 * 65 + 64];
        EXPECT_NEAR(leftEdge.screenPos.x, offsetX - 0.5f, 1e-3f);
        EXPECT_NEAR(rightEdge.screenPos.x, offsetX + 0.5f, 1e-3f);
        EXPECT_NEAR(leftEdge.screenPos.y, -centreY, 1e-3f);
        EXPECT_NEAR(leftEdge.vignette, 0.0f, 0.02f);
        // The lens magnifies more towards its rim, so the texture's corners
        // are seen inside the panel; they are dark because the texture ends
        // there.
        for (uint32_t corner : {0u, 64u, 4160u, 4224u}) {
            const Vec2f p = {(grid.vertices[corner].screenPos.x - offsetX) * 2.0f, -grid.vertices[corner].screenPos.y};
            EXPECT_LT(std::fabs(p.x), 0.9f) << corner;
            EXPECT_LT(std::fabs(p.y), 0.95f) << corner;
            EXPECT_EQ(grid.vertices[corner].vignette, 0.0f) << corner;
        }
        EXPECT_EQ(grid.vertices[2112].vignette, 1.0f);
        // Rolling right to left: the right eye is scanned first.
        float low = 2.0f, high = -2.0f;
        for (uint32_t i = 0; i < grid.vertexCount; ++i) {
            low = std::min(low, grid.vertices[i].warpLerp);
            high = std::max(high, grid.vertices[i].warpLerp);
        }
        EXPECT_FLOAT_EQ(low, eye == 0 ? 0.5f : 0.0f);
        EXPECT_FLOAT_EQ(high, eye == 0 ? 1.0f : 0.5f);
        freeDistortionGrid(&grid);
    }

    std::cout << "HX2 recommended field of view (tangents up, down, left, right):\n";
    for (EyeIndex eye : {0, 1})
        std::cout << "  " << (eye == 0 ? "left " : "right") << ' ' << fovs[eye].up << ' ' << fovs[eye].down << ' '
                  << fovs[eye].left << ' ' << fovs[eye].right << "; texture " << sizes[eye].width << " x "
                  << sizes[eye].height << '\n';
}

} // namespace
} // namespace LVR
