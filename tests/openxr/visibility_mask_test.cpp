// XR_KHR_visibility_mask through the loader: the masks of both eyes of
// both models against the eyes' distortion meshes as liblvr builds them.
#include "openxr/headless_session_fixture.h"
#include "openxr/mask_checks.h"

#include <algorithm>
#include <cmath>

namespace LVR::Test {
namespace {

using OpenXRVisibilityMaskTest = HeadlessSessionFixture;

class MaskReader {
public:
    explicit MaskReader(PFN_xrGetVisibilityMaskKHR get) : get(get) {}
    Mask read(XrSession session, uint32_t eye, XrVisibilityMaskTypeKHR type)
    {
        XrVisibilityMaskKHR mask{XR_TYPE_VISIBILITY_MASK_KHR};
        EXPECT_EQ(get(session, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, eye, type, &mask), XR_SUCCESS);
        Mask out;
        out.vertices.resize(mask.vertexCountOutput);
        out.indices.resize(mask.indexCountOutput);
        mask.vertexCapacityInput = mask.vertexCountOutput;
        mask.indexCapacityInput = mask.indexCountOutput;
        mask.vertices = out.vertices.data();
        mask.indices = out.indices.data();
        EXPECT_EQ(get(session, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, eye, type, &mask), XR_SUCCESS);
        return out;
    }
    PFN_xrGetVisibilityMaskKHR get;
};

TEST_F(OpenXRVisibilityMaskTest, TwoCallsAndArgumentChecks)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    auto get = function<PFN_xrGetVisibilityMaskKHR>(instance, "xrGetVisibilityMaskKHR");
    ASSERT_NE(get, nullptr);
    const XrViewConfigurationType stereo = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    const XrVisibilityMaskTypeKHR hidden = XR_VISIBILITY_MASK_TYPE_HIDDEN_TRIANGLE_MESH_KHR;
    XrVisibilityMaskKHR counts{XR_TYPE_VISIBILITY_MASK_KHR};
    ASSERT_EQ(get(session, stereo, 0, XR_VISIBILITY_MASK_TYPE_VISIBLE_TRIANGLE_MESH_KHR, &counts), XR_SUCCESS);
    ASSERT_GT(counts.vertexCountOutput, 3u);
    ASSERT_GT(counts.indexCountOutput, 3u);

    std::vector<XrVector2f> vertices(counts.vertexCountOutput);
    std::vector<uint32_t> indices(counts.indexCountOutput);
    struct Case {
        const char* what;
        XrStructureType structure;
        XrViewConfigurationType configuration;
        uint32_t eye;
        XrVisibilityMaskTypeKHR type;
        uint32_t vertexCapacity, indexCapacity;
        bool arrays;
        XrResult expected;
        bool countsWritten;
    };
    const uint32_t v = counts.vertexCountOutput, i = counts.indexCountOutput;
    const XrVisibilityMaskTypeKHR visible = XR_VISIBILITY_MASK_TYPE_VISIBLE_TRIANGLE_MESH_KHR;
    const Case cases[] = {
        {"enough room", XR_TYPE_VISIBILITY_MASK_KHR, stereo, 0, visible, v, i, true, XR_SUCCESS, true},
        {"no vertex room: a query", XR_TYPE_VISIBILITY_MASK_KHR, stereo, 0, visible, 0, i, true, XR_SUCCESS, true},
        {"no index room: a query", XR_TYPE_VISIBILITY_MASK_KHR, stereo, 0, visible, v, 0, true, XR_SUCCESS, true},
        {"a vertex short", XR_TYPE_VISIBILITY_MASK_KHR, stereo, 0, visible, v - 1, i, true,
         XR_ERROR_SIZE_INSUFFICIENT, true},
        {"an index short", XR_TYPE_VISIBILITY_MASK_KHR, stereo, 0, visible, v, i - 1, true,
         XR_ERROR_SIZE_INSUFFICIENT, true},
        {"room but no arrays", XR_TYPE_VISIBILITY_MASK_KHR, stereo, 0, visible, v, i, false,
         XR_ERROR_VALIDATION_FAILURE, false},
        {"a third view", XR_TYPE_VISIBILITY_MASK_KHR, stereo, 2, hidden, v, i, true, XR_ERROR_VALIDATION_FAILURE,
         false},
        {"no mask type", XR_TYPE_VISIBILITY_MASK_KHR, stereo, 0, XrVisibilityMaskTypeKHR(0), v, i, true,
         XR_ERROR_VALIDATION_FAILURE, false},
        {"mask type 4", XR_TYPE_VISIBILITY_MASK_KHR, stereo, 1, XrVisibilityMaskTypeKHR(4), v, i, true,
         XR_ERROR_VALIDATION_FAILURE, false},
        {"mono", XR_TYPE_VISIBILITY_MASK_KHR, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_MONO, 0, hidden, v, i, true,
         XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED, false},
        {"the wrong structure type", XR_TYPE_VIEW, stereo, 0, hidden, v, i, true, XR_ERROR_VALIDATION_FAILURE, false},
    };
    for (const Case& c : cases) {
        XrVisibilityMaskKHR mask{c.structure};
        mask.vertexCapacityInput = c.vertexCapacity;
        mask.indexCapacityInput = c.indexCapacity;
        mask.vertices = c.arrays ? vertices.data() : nullptr;
        mask.indices = c.arrays ? indices.data() : nullptr;
        std::fill(indices.begin(), indices.end(), 0xdeadu);
        EXPECT_EQ(get(session, c.configuration, c.eye, c.type, &mask), c.expected) << c.what;
        EXPECT_EQ(mask.vertexCountOutput, c.countsWritten ? v : 0u) << c.what;
        EXPECT_EQ(mask.indexCountOutput, c.countsWritten ? i : 0u) << c.what;
        const bool written = c.expected == XR_SUCCESS && c.vertexCapacity && c.indexCapacity;
        EXPECT_EQ(indices[0] != 0xdeadu, written) << c.what;
    }
}

// For each eye of each model: the visible and hidden meshes tile the eye's
// image; the line loop is their common border; a direction the distortion
// mesh shows at its own place in the image is not hidden, one it cannot show
// there (the panel ends first) is not visible.
TEST_F(OpenXRVisibilityMaskTest, MasksTileTheImageAlongTheLensOutline)
{
    for (const char* model : {"hx2", "hx1"}) {
        SCOPED_TRACE(model);
        ASSERT_NO_FATAL_FAILURE(openSession({"--model", model}));
        MaskReader reader(function<PFN_xrGetVisibilityMaskKHR>(instance, "xrGetVisibilityMaskKHR"));
        ASSERT_NE(reader.get, nullptr);
        for (uint32_t eye = 0; eye < 2; ++eye) {
            SCOPED_TRACE(eye);
            const FovTangents& fov = reference->recommendedFov[eye];
            const Image image{-fov.left, fov.right, -fov.down, fov.up};
            const Mask visible = reader.read(session, eye, XR_VISIBILITY_MASK_TYPE_VISIBLE_TRIANGLE_MESH_KHR);
            const Mask hidden = reader.read(session, eye, XR_VISIBILITY_MASK_TYPE_HIDDEN_TRIANGLE_MESH_KHR);
            const Mask loop = reader.read(session, eye, XR_VISIBILITY_MASK_TYPE_LINE_LOOP_KHR);
            expectTiling(visible, hidden, image);
            expectBorderLoop(loop, visible, hidden, image);

            // The distortion mesh is a lattice over the image. Where a
            // lattice point's direction is its own place (within a pixel),
            // the panel shows that place; where the panel ends first, the
            // direction is moved to the panel's edge.
            const PixelSize pixels = visorRecommendedEyeTextureSize(reference, EyeIndex(eye), fov, 1.0f);
            const double pixel = (fov.left + fov.right) / pixels.width;
            DistortionGrid grid{};
            ASSERT_TRUE(visorBuildDistortionGrid(reference, EyeIndex(eye), fov, 0, &grid));
            int shownHidden = 0, unshownVisible = 0, unshown = 0;
            const int side = 65;
            ASSERT_EQ(grid.vertexCount, uint32_t(side * side));
            for (int j = 0; j < side; ++j)
                for (int i = 0; i < side; ++i) {
                    const Vec2f d = grid.vertices[j * side + i].greenDirection;
                    const P place{image.left + (image.right - image.left) * i / (side - 1),
                                  image.top - (image.top - image.bottom) * j / (side - 1)};
                    const double moved = std::hypot(d.x - place.x, -d.y - place.y);
                    if (moved < pixel) {
                        shownHidden += trianglesHolding(hidden, place, 1e-3) > 0;
                    } else if (moved > 1e-2) {
                        ++unshown;
                        unshownVisible += trianglesHolding(visible, place, 1e-3) > 0;
                    }
                }
            visorFreeDistortionGrid(&grid);
            EXPECT_EQ(shownHidden, 0);
            EXPECT_EQ(unshownVisible, 0);
            if (unshown == 0) {
                // The panel shows the whole image: nothing is hidden and
                // the loop is the image's border.
                EXPECT_TRUE(hidden.vertices.empty());
                EXPECT_TRUE(hidden.indices.empty());
                EXPECT_EQ(loop.vertices.size(), 4u);
            }
        }
        TearDown();
    }
}

} // namespace
} // namespace LVR::Test
