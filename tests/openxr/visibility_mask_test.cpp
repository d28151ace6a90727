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

// OpenXR: either every kind of mask has vertices or none has. Both models'
// panels show the whole image, so there is nothing to mask for either eye.
TEST_F(OpenXRVisibilityMaskTest, EveryKindHasVerticesOrNoneHas)
{
    for (const char* model : {"hx2", "hx1"}) {
        SCOPED_TRACE(model);
        ASSERT_NO_FATAL_FAILURE(openSession({"--model", model}));
        auto get = function<PFN_xrGetVisibilityMaskKHR>(instance, "xrGetVisibilityMaskKHR");
        ASSERT_NE(get, nullptr);
        for (uint32_t eye = 0; eye < 2; ++eye)
            for (const XrVisibilityMaskTypeKHR type :
                 {XR_VISIBILITY_MASK_TYPE_HIDDEN_TRIANGLE_MESH_KHR, XR_VISIBILITY_MASK_TYPE_VISIBLE_TRIANGLE_MESH_KHR,
                  XR_VISIBILITY_MASK_TYPE_LINE_LOOP_KHR}) {
                XrVisibilityMaskKHR counts{XR_TYPE_VISIBILITY_MASK_KHR};
                counts.vertexCountOutput = counts.indexCountOutput = 99;
                ASSERT_EQ(get(session, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, eye, type, &counts), XR_SUCCESS);
                EXPECT_EQ(counts.vertexCountOutput, 0u) << "eye " << eye << ", kind " << type;
                EXPECT_EQ(counts.indexCountOutput, 0u) << "eye " << eye << ", kind " << type;
            }
        TearDown();
    }
}

TEST_F(OpenXRVisibilityMaskTest, ArgumentChecks)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    auto get = function<PFN_xrGetVisibilityMaskKHR>(instance, "xrGetVisibilityMaskKHR");
    ASSERT_NE(get, nullptr);
    const XrViewConfigurationType stereo = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    const XrVisibilityMaskTypeKHR hidden = XR_VISIBILITY_MASK_TYPE_HIDDEN_TRIANGLE_MESH_KHR;
    // The masks are empty (above): room for a few of each is enough.
    std::vector<XrVector2f> vertices(4);
    std::vector<uint32_t> indices(6);
    struct Case {
        const char* what;
        XrStructureType structure;
        XrViewConfigurationType configuration;
        uint32_t eye;
        XrVisibilityMaskTypeKHR type;
        bool arrays;
        XrResult expected;
    };
    const XrVisibilityMaskTypeKHR visible = XR_VISIBILITY_MASK_TYPE_VISIBLE_TRIANGLE_MESH_KHR;
    const Case cases[] = {
        {"room and arrays", XR_TYPE_VISIBILITY_MASK_KHR, stereo, 0, visible, true, XR_SUCCESS},
        {"room but no arrays", XR_TYPE_VISIBILITY_MASK_KHR, stereo, 0, visible, false, XR_ERROR_VALIDATION_FAILURE},
        {"a third view", XR_TYPE_VISIBILITY_MASK_KHR, stereo, 2, hidden, true, XR_ERROR_VALIDATION_FAILURE},
        {"no mask type", XR_TYPE_VISIBILITY_MASK_KHR, stereo, 0, XrVisibilityMaskTypeKHR(0), true,
         XR_ERROR_VALIDATION_FAILURE},
        {"mask type 4", XR_TYPE_VISIBILITY_MASK_KHR, stereo, 1, XrVisibilityMaskTypeKHR(4), true,
         XR_ERROR_VALIDATION_FAILURE},
        {"mono", XR_TYPE_VISIBILITY_MASK_KHR, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_MONO, 0, hidden, true,
         XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED},
        {"the wrong structure type", XR_TYPE_VIEW, stereo, 0, hidden, true, XR_ERROR_VALIDATION_FAILURE},
    };
    for (const Case& c : cases) {
        XrVisibilityMaskKHR mask{c.structure};
        mask.vertexCapacityInput = uint32_t(vertices.size());
        mask.indexCapacityInput = uint32_t(indices.size());
        mask.vertices = c.arrays ? vertices.data() : nullptr;
        mask.indices = c.arrays ? indices.data() : nullptr;
        EXPECT_EQ(get(session, c.configuration, c.eye, c.type, &mask), c.expected) << c.what;
        EXPECT_EQ(mask.vertexCountOutput, 0u) << c.what;
        EXPECT_EQ(mask.indexCountOutput, 0u) << c.what;
    }
}

// For each eye of each model, against the eye's distortion mesh: where the
// panel shows the whole image, every mask is empty (nothing to mask);
// otherwise the visible and hidden meshes tile the image, the line loop is
// their common border, a direction the distortion mesh shows at its own
// place in the image is not hidden, one it cannot show there (the panel ends
// first) is not visible.
TEST_F(OpenXRVisibilityMaskTest, MasksFollowTheLensOutline)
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

            // The distortion mesh is a lattice over the image. Where a
            // lattice point's direction is its own place (within a pixel),
            // the panel shows that place; where the panel ends first, the
            // direction is moved to the panel's edge.
            const PixelSize pixels = visorRecommendedEyeTextureSize(reference, EyeIndex(eye), fov, 1.0f);
            const double pixel = (fov.left + fov.right) / pixels.width;
            DistortionGrid grid{};
            ASSERT_TRUE(visorBuildDistortionGrid(reference, EyeIndex(eye), fov, 0, &grid));
            std::vector<P> shown, unshown;
            const int side = 65;
            ASSERT_EQ(grid.vertexCount, uint32_t(side * side));
            for (int j = 0; j < side; ++j)
                for (int i = 0; i < side; ++i) {
                    const Vec2f d = grid.vertices[j * side + i].greenDirection;
                    const P place{image.left + (image.right - image.left) * i / (side - 1),
                                  image.top - (image.top - image.bottom) * j / (side - 1)};
                    const double moved = std::hypot(d.x - place.x, -d.y - place.y);
                    if (moved < pixel)
                        shown.push_back(place);
                    else if (moved > 1e-2)
                        unshown.push_back(place);
                }
            visorFreeDistortionGrid(&grid);
            if (unshown.empty()) {
                EXPECT_TRUE(visible.vertices.empty() && hidden.vertices.empty() && loop.vertices.empty());
                EXPECT_TRUE(visible.indices.empty() && hidden.indices.empty() && loop.indices.empty());
                continue;
            }
            expectTiling(visible, hidden, image);
            expectBorderLoop(loop, visible, hidden, image);
            EXPECT_EQ(std::count_if(shown.begin(), shown.end(),
                                    [&](P p) { return trianglesHolding(hidden, p, 1e-3) > 0; }),
                      0);
            EXPECT_EQ(std::count_if(unshown.begin(), unshown.end(),
                                    [&](P p) { return trianglesHolding(visible, p, 1e-3) > 0; }),
                      0);
        }
        TearDown();
    }
}

} // namespace
} // namespace LVR::Test
