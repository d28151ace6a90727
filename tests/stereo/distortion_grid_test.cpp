// The distortion mesh: allocation through the runtime allocator, vertex order
// and contents, clamping and vignette at the screen edge, time-warp factors by
// shutter kind, the Z-order index list, failures and degenerate input.
#include "stereo/distortion_grid.h"

#include "optics_fixtures.h"
#include "support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <vector>

namespace LVR {
namespace {

HmdOpticsLayout hx2LikeLayout(int32_t shutterKind)
{
    HmdOpticsLayout L = LVR::Test::hx2Optics({1920, 1080}, 0.032f);
    L.shutter.kind = shutterKind;
    return L;
}

// Owns a built grid for one test and frees it through the runtime.
struct BuiltGrid {
    DistortionGrid grid{};
    bool ok = false;
    BuiltGrid(EyeIndex eye, const FovTangents& fov, const HmdOpticsLayout& layout, const EyeDistortionParams& params)
    {
        ok = buildDistortionGrid(eye, fov, layout, params, &grid);
    }
    ~BuiltGrid() { freeDistortionGrid(&grid); }
    const DistortionGridVertex& operator[](uint32_t i) const { return grid.vertices[i]; }
};

class DistortionGridTest : public Test::RuntimeTest {};

TEST_F(DistortionGridTest, SizesAndRuntimeAllocation)
{
    const HmdOpticsLayout L = hx2LikeLayout(ShutterKind_Global);
    const EyeDistortionParams params = buildEyeDistortionParams(0, L);
    const long before = allocator.live.load();
    DistortionGrid grid{};
    ASSERT_TRUE(buildDistortionGrid(0, {1.0f, 1.0f, 1.0f, 1.0f}, L, params, &grid));
    EXPECT_EQ(grid.vertexCount, 4225u);
    EXPECT_EQ(grid.indexCount, 24576u);
    EXPECT_NE(grid.vertices, nullptr);
    EXPECT_NE(grid.indices, nullptr);
    EXPECT_EQ(allocator.live.load(), before + 2); // both arrays come from the runtime allocator

    freeDistortionGrid(&grid);
    EXPECT_EQ(allocator.live.load(), before);
    EXPECT_EQ(grid.vertices, nullptr);
    EXPECT_EQ(grid.indices, nullptr);
    EXPECT_EQ(grid.vertexCount, 0u);
    EXPECT_EQ(grid.indexCount, 0u);
    freeDistortionGrid(&grid); // a second free finds null pointers
    freeDistortionGrid(nullptr);
    EXPECT_EQ(allocator.live.load(), before);
}

TEST_F(DistortionGridTest, VerticesRunRowMajorOverTheTexture)
{
    // A field well inside the panel, so no vertex is clamped.
    const HmdOpticsLayout L = hx2LikeLayout(ShutterKind_Global);
    const FovTangents fov = {0.6f, 0.7f, 0.8f, 0.5f};
    const ScaleOffset2D m = fovToNdcMapping(fov);
    for (EyeIndex eye : {0, 1}) {
        const EyeDistortionParams params = buildEyeDistortionParams(eye, L);
        BuiltGrid g(eye, fov, L, params);
        ASSERT_TRUE(g.ok);
        struct Case {
            uint32_t vertex;
            Vec2f textureNdc;
        } cases[] = {{0, {-1.0f, -1.0f}},    {2112, {0.0f, 0.0f}},         {4224, {1.0f, 1.0f}},
                     {64, {1.0f, -1.0f}},    {65, {-1.0f, -0.96875f}},     {4160, {-1.0f, 1.0f}},
                     {1, {-0.96875f, -1.0f}}};
        for (const Case& c : cases) {
            const DistortionGridVertex& v = g[c.vertex];
            // The green direction is the direction rendered at that texture point.
            EXPECT_NEAR(v.greenDirection.x * m.scale.x + m.offset.x, c.textureNdc.x, 2e-4f)
                << "eye " << eye << " vertex " << c.vertex;
            EXPECT_NEAR(v.greenDirection.y * m.scale.y + m.offset.y, c.textureNdc.y, 2e-4f)
                << "eye " << eye << " vertex " << c.vertex;
            // It sits where the lens shows that direction.
            const Vec2f p = {eye == 1 ? (v.screenPos.x - 1.0f + 0.5f) * 2.0f : (v.screenPos.x + 0.5f) * 2.0f,
                             -v.screenPos.y};
            const ChannelTanAngles seen = tanAnglesFromScreenNdc(params, p);
            EXPECT_NEAR(seen.green.x, v.greenDirection.x, 1e-5f);
            EXPECT_NEAR(seen.red.y, v.redDirection.y, 1e-5f);
            EXPECT_NEAR(seen.blue.x, v.blueDirection.x, 1e-5f);
        }
        // The centre of the texture is where the lens shows the centre of the field.
        const Vec2f centre = screenNdcFromTanAngle(params, {(0.0f - m.offset.x) / m.scale.x, (0.0f - m.offset.y) / m.scale.y});
        const float x = eye == 1 ? centre.x * 0.5f - 0.5f + 1.0f : centre.x * 0.5f - 0.5f;
        EXPECT_FLOAT_EQ(g[2112].screenPos.x, x);
        EXPECT_FLOAT_EQ(g[2112].screenPos.y, -centre.y);

        for (uint32_t i = 0; i < g.grid.vertexCount; ++i) {
            const DistortionGridVertex& v = g[i];
            if (eye == 0) {
                ASSERT_GE(v.screenPos.x, -1.0f);
                ASSERT_LE(v.screenPos.x, 0.0f);
            } else {
                ASSERT_GE(v.screenPos.x, 0.0f);
                ASSERT_LE(v.screenPos.x, 1.0f);
            }
            ASSERT_GE(v.vignette, 0.0f);
            ASSERT_LE(v.vignette, 1.0f);
        }
        // Rows go down the window (y up), columns across it.
        EXPECT_GT(g[0].screenPos.y, g[4160].screenPos.y);
        EXPECT_LT(g[0].screenPos.x, g[64].screenPos.x);
    }
}

TEST_F(DistortionGridTest, WideFieldClampsToTheEdgeWithNoVignette)
{
    const HmdOpticsLayout L = hx2LikeLayout(ShutterKind_Global);
    const EyeDistortionParams params = LVR::Test::identityLensParams();
    // Tan-angles up to 2 with one tan-angle per NDC unit: the outer ring
    // falls outside the screen.
    BuiltGrid g(0, {2.0f, 2.0f, 2.0f, 2.0f}, L, params);
    ASSERT_TRUE(g.ok);

    EXPECT_EQ(g[0].screenPos.x, -1.0f);
    EXPECT_EQ(g[0].screenPos.y, 1.0f);
    EXPECT_EQ(g[4224].screenPos.x, 0.0f);
    EXPECT_EQ(g[4224].screenPos.y, -1.0f);
    for (uint32_t i = 0; i < 65; ++i) {
        // Top row and left column sit on the edge and are dark.
        EXPECT_EQ(g[i].screenPos.y, 1.0f) << i;
        EXPECT_EQ(g[i].vignette, 0.0f) << i;
        EXPECT_EQ(g[i * 65].screenPos.x, -1.0f) << i;
        EXPECT_EQ(g[i * 65].vignette, 0.0f) << i;
    }
    // A clamped vertex samples the direction of the edge it was moved to.
    EXPECT_FLOAT_EQ(g[0].greenDirection.x, -1.0f);
    EXPECT_FLOAT_EQ(g[0].greenDirection.y, -1.0f);
    // The centre is fully lit.
    EXPECT_EQ(g[2112].vignette, 1.0f);
    EXPECT_FLOAT_EQ(g[2112].screenPos.x, -0.5f);
}

TEST_F(DistortionGridTest, VignetteFadesOverTheTextureAndScreenRims)
{
    const HmdOpticsLayout L = hx2LikeLayout(ShutterKind_Global);
    const EyeDistortionParams params = LVR::Test::identityLensParams();
    // Field 0.9 inside a screen of tan-angle 1: nothing clamps, the texture's
    // rim sets the fade: (1 - |q|) * 13.333333.
    BuiltGrid g(0, {0.9f, 0.9f, 0.9f, 0.9f}, L, params);
    ASSERT_TRUE(g.ok);
    EXPECT_NEAR(g[0].vignette, 0.0f, 1e-5f);
    const uint32_t oneIn = 65 + 1; // texture NDC -0.96875 on both axes
    EXPECT_NEAR(g[oneIn].vignette, (1.0f - 0.96875f) * 13.333333f, 1e-4f);
    const uint32_t twoIn = 2 * 65 + 32; // texture NDC (0, -0.9375)
    EXPECT_NEAR(g[twoIn].vignette, (1.0f - 0.9375f) * 13.333333f, 1e-4f);
    EXPECT_EQ(g[2112].vignette, 1.0f);

    // Field 1.2 over a screen of tan-angle 1: the texture reaches past the
    // screen, whose rim sets the fade: (1 - |p|) * 26.666666, twice as steep.
    BuiltGrid wide(0, {1.2f, 1.2f, 1.2f, 1.2f}, L, params);
    ASSERT_TRUE(wide.ok);
    const uint32_t middleRow = 32 * 65; // texture NDC y 0
    struct Case {
        uint32_t column;
        float vignette;
    } cases[] = {
        {57, 1.0f},                           // tan-angle 0.9375: (1 - 0.9375) * 26.67 > 1
        {58, (1.0f - 0.975f) * 26.666666f},   // tan-angle 0.975; the texture's rim term is 2.5
        {6, (1.0f - 0.975f) * 26.666666f},    // the same on the left
        {60, 0.0f},                           // tan-angle 1.05: on the screen's edge
    };
    for (const Case& c : cases) {
        const DistortionGridVertex& v = wide[middleRow + c.column];
        EXPECT_NEAR(v.vignette, c.vignette, 1e-4f) << "column " << c.column;
    }
}

TEST_F(DistortionGridTest, WarpLerpByShutterKind)
{
    struct Case {
        int32_t kind;
        EyeIndex eye;
        float low, high;
    } cases[] = {
        {ShutterKind_Global, 0, 0.0f, 0.0f},           {ShutterKind_Global, 1, 0.0f, 0.0f},
        {ShutterKind_RollingTopToBottom, 0, 0.0f, 1.0f}, {ShutterKind_RollingTopToBottom, 1, 0.0f, 1.0f},
        {ShutterKind_RollingLeftToRight, 0, 0.0f, 0.5f}, {ShutterKind_RollingLeftToRight, 1, 0.5f, 1.0f},
        {ShutterKind_RollingRightToLeft, 0, 0.5f, 1.0f}, {ShutterKind_RollingRightToLeft, 1, 0.0f, 0.5f},
        {ShutterKind_Unset, 0, 0.0f, 0.0f},            {ShutterKind_Unset, 1, 0.0f, 0.0f},
        {99, 1, 0.0f, 0.0f},                           {-1, 0, 0.0f, 0.0f},
    };
    const EyeDistortionParams params = LVR::Test::identityLensParams();
    for (const Case& c : cases) {
        const HmdOpticsLayout L = hx2LikeLayout(c.kind);
        // Wider than the panel so the edges are reached exactly.
        BuiltGrid g(c.eye, {1.5f, 1.5f, 1.5f, 1.5f}, L, params);
        ASSERT_TRUE(g.ok);
        float lo = 2.0f, hi = -2.0f;
        for (uint32_t i = 0; i < g.grid.vertexCount; ++i) {
            const DistortionGridVertex& v = g[i];
            lo = std::min(lo, v.warpLerp);
            hi = std::max(hi, v.warpLerp);
            // The factor follows the vertex's place in the scan.
            const float px = (v.screenPos.x + (c.eye == 1 ? -1.0f : 0.0f) + 0.5f) * 2.0f;
            const float py = -v.screenPos.y;
            float expected = 0.0f;
            if (c.kind == ShutterKind_RollingTopToBottom)
                expected = py * 0.5f + 0.5f;
            else if (c.kind == ShutterKind_RollingLeftToRight)
                expected = px * 0.25f + 0.25f + (c.eye == 1 ? 0.5f : 0.0f);
            else if (c.kind == ShutterKind_RollingRightToLeft)
                expected = 0.75f - px * 0.25f - (c.eye == 1 ? 0.5f : 0.0f);
            ASSERT_NEAR(v.warpLerp, expected, 1e-6f) << "kind " << c.kind << " eye " << c.eye << " vertex " << i;
        }
        EXPECT_FLOAT_EQ(lo, c.low) << "kind " << c.kind << " eye " << c.eye;
        EXPECT_FLOAT_EQ(hi, c.high) << "kind " << c.kind << " eye " << c.eye;
    }
}

// The top-left vertex of quad k: even bits give the row, odd bits the column.
TEST_F(DistortionGridTest, QuadsInZOrderWithTheirDiagonals)
{
    const HmdOpticsLayout L = hx2LikeLayout(ShutterKind_Global);
    BuiltGrid g(0, {1.0f, 1.0f, 1.0f, 1.0f}, L, buildEyeDistortionParams(0, L));
    ASSERT_TRUE(g.ok);
    auto quad = [&](uint32_t k) { return std::vector<uint16_t>(g.grid.indices + 6 * k, g.grid.indices + 6 * k + 6); };
    auto first = [](uint16_t t) { return std::vector<uint16_t>{t, uint16_t(t + 1), uint16_t(t + 65), uint16_t(t + 1),
                                                               uint16_t(t + 66), uint16_t(t + 65)}; };
    auto second = [](uint16_t t) { return std::vector<uint16_t>{t, uint16_t(t + 1), uint16_t(t + 66), uint16_t(t + 66),
                                                                uint16_t(t + 65), t}; };
    struct Case {
        uint32_t k;
        std::vector<uint16_t> indices;
    } cases[] = {
        {0, {0, 1, 65, 1, 66, 65}},
        {1, first(65)},                 // row 1, column 0
        {2, first(1)},                  // row 0, column 1
        {3, first(66)},                 // row 1, column 1
        {1023, first(31 * 65 + 31)},    // row 31, column 31: still the top-left quadrant
        {1024, second(32 * 65)},        // row 32, column 0: bottom-left quadrant
        {2048, second(32)},             // row 0, column 32: top-right quadrant
        {3072, first(32 * 65 + 32)},    // row 32, column 32: bottom-right quadrant
        {4095, first(63 * 65 + 63)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quad(c.k), c.indices) << "quad " << c.k;

    // Every cell of the grid is covered exactly once and every index is valid.
    std::set<uint16_t> corners;
    for (uint32_t k = 0; k < 4096; ++k) {
        const std::vector<uint16_t> q = quad(k);
        for (uint16_t i : q)
            ASSERT_LT(i, 4225u);
        corners.insert(q[0]);
    }
    EXPECT_EQ(corners.size(), 4096u);
    for (uint16_t c : corners) {
        EXPECT_LT(c % 65, 64);
        EXPECT_LT(c / 65, 64);
    }
}

TEST_F(DistortionGridTest, FailedAllocationGivesAnEmptyGridAndNoLeak)
{
    const HmdOpticsLayout L = hx2LikeLayout(ShutterKind_Global);
    const EyeDistortionParams params = buildEyeDistortionParams(0, L);
    for (long succeeding : {0L, 1L}) {
        const long live = allocator.live.load();
        allocator.failAfter = allocator.allocations.load() + succeeding;
        DistortionGrid grid{reinterpret_cast<DistortionGridVertex*>(0x10), reinterpret_cast<uint16_t*>(0x20), 7, 9};
        EXPECT_FALSE(buildDistortionGrid(0, {1.0f, 1.0f, 1.0f, 1.0f}, L, params, &grid))
            << succeeding << " allocation(s) succeed";
        allocator.failAfter = -1;
        EXPECT_EQ(grid.vertices, nullptr);
        EXPECT_EQ(grid.indices, nullptr);
        EXPECT_EQ(grid.vertexCount, 0u);
        EXPECT_EQ(grid.indexCount, 0u);
        EXPECT_EQ(allocator.live.load(), live) << "the array that was allocated is freed again";
    }
    EXPECT_FALSE(buildDistortionGrid(0, {1.0f, 1.0f, 1.0f, 1.0f}, L, params, nullptr));
}

TEST_F(DistortionGridTest, ZeroFieldOfViewAndZeroScreenClampToTheEdge)
{
    const HmdOpticsLayout L = hx2LikeLayout(ShutterKind_RollingLeftToRight);
    BuiltGrid zeroFov(1, {0.0f, 0.0f, 0.0f, 0.0f}, L, buildEyeDistortionParams(1, L));
    ASSERT_TRUE(zeroFov.ok);
    for (uint32_t i = 0; i < zeroFov.grid.vertexCount; ++i) {
        // Every direction is undefined; the clamp puts the vertex on the edge.
        ASSERT_EQ(zeroFov[i].screenPos.x, 1.0f) << i;
        ASSERT_EQ(zeroFov[i].screenPos.y, -1.0f) << i;
        ASSERT_EQ(zeroFov[i].vignette, 0.0f) << i;
        ASSERT_FLOAT_EQ(zeroFov[i].warpLerp, 1.0f) << i;
    }

    HmdOpticsLayout flat = L;
    flat.screenSize = {0.0f, 0.0f};
    BuiltGrid zeroScreen(0, {1.0f, 1.0f, 1.0f, 1.0f}, flat, buildEyeDistortionParams(0, flat));
    ASSERT_TRUE(zeroScreen.ok);
    for (uint32_t i = 0; i < zeroScreen.grid.vertexCount; ++i) {
        const DistortionGridVertex& v = zeroScreen[i];
        ASSERT_GE(v.screenPos.x, -1.0f);
        ASSERT_LE(v.screenPos.x, 0.0f);
        ASSERT_GE(v.screenPos.y, -1.0f);
        ASSERT_LE(v.screenPos.y, 1.0f);
        ASSERT_GE(v.vignette, 0.0f);
        ASSERT_LE(v.vignette, 1.0f);
    }
}

} // namespace
} // namespace LVR
