// The visibility mask from the lens model. The eye's distortion mesh is a
// lattice over its image; each vertex carries the direction (tangents, y
// down) the panel shows there: the image's own direction where the panel
// reaches it, a direction on the panel's edge where it does not. The
// lattice's outer ring therefore runs round everything the panel shows of
// the image; turned to y up it is the outline of the visible part.
#include "openxr/spaces/visibility_mask.h"

#include <algorithm>
#include <cmath>

#include "openxr/entry_points.h"
#include "openxr/spaces/mask_geometry.h"
#include "openxr/runtime_call.h"
#include "openxr/runtime_objects.h"
#include "openxr/session/session_state.h"
#include "openxr/validation.h"
#include "openxr/spaces/views.h"

namespace LVR::OpenXR {

namespace {

// The lattice's outer ring, counter-clockwise on the view plane (the
// lattice's rows run top to bottom, its columns left to right).
std::vector<MaskPoint> outerRing(const DistortionGrid& grid)
{
    const uint32_t side = uint32_t(std::lround(std::sqrt(double(grid.vertexCount))));
    std::vector<uint32_t> ring;
    const uint32_t last = side - 1;
    for (uint32_t i = 0; i < last; ++i) // bottom row, left to right
        ring.push_back(last * side + i);
    for (uint32_t j = last; j > 0; --j) // right column, upwards
        ring.push_back(j * side + last);
    for (uint32_t i = last; i > 0; --i) // top row, right to left
        ring.push_back(i);
    for (uint32_t j = 0; j < last; ++j) // left column, downwards
        ring.push_back(j * side);
    std::vector<MaskPoint> points;
    for (uint32_t index : ring) {
        const Vec2f d = grid.vertices[index].greenDirection;
        if (std::isfinite(d.x) && std::isfinite(d.y))
            points.push_back({d.x, -d.y});
    }
    return points;
}

} // namespace

MaskGeometry maskGeometry(HmdDescriptor* hmd, EyeIndex eye, XrVisibilityMaskTypeKHR type)
{
    const FovTangents& fov = hmd->recommendedFov[eye];
    DistortionGrid grid{};
    if (!visorBuildDistortionGrid(hmd, eye, fov, 0, &grid))
        return {};
    const std::vector<MaskPoint> ring = outerRing(grid);
    visorFreeDistortionGrid(&grid);

    // Differences under an image pixel are the lens math's rounding (its
    // inverse is least exact at the wide edges of a HX1's field).
    const PixelSize pixels = visorRecommendedEyeTextureSize(hmd, eye, fov, 1.0f);
    if (pixels.width <= 0 || pixels.height <= 0)
        return {};
    const MaskPoint snap{(fov.left + fov.right) / pixels.width, (fov.up + fov.down) / pixels.height};
    const ImageRect image{-fov.left, fov.right, -fov.down, fov.up};
    const std::vector<MaskPoint> outline = visibleOutline(image, ring, snap);
    if (outline.size() < 3)
        return {};
    return maskOfType(image, outline, type);
}

XrResult xrGetVisibilityMaskKHR(XrSession session, XrViewConfigurationType viewConfigurationType, uint32_t viewIndex,
                                XrVisibilityMaskTypeKHR visibilityMaskType, XrVisibilityMaskKHR* visibilityMask)
{
    return runtimeCall([&] {
        const SessionCall call = findSession(session);
        if (XR_FAILED(call.result))
            return call.result;
        const Session* owner = call.session;
        if (!hasType(visibilityMask, XR_TYPE_VISIBILITY_MASK_KHR))
            return XR_ERROR_VALIDATION_FAILURE;
        if (XrResult r = checkViewConfigurationType(viewConfigurationType); XR_FAILED(r))
            return r;
        if (viewIndex >= StereoViewCount)
            return XR_ERROR_VALIDATION_FAILURE;
        if (visibilityMaskType != XR_VISIBILITY_MASK_TYPE_HIDDEN_TRIANGLE_MESH_KHR &&
            visibilityMaskType != XR_VISIBILITY_MASK_TYPE_VISIBLE_TRIANGLE_MESH_KHR &&
            visibilityMaskType != XR_VISIBILITY_MASK_TYPE_LINE_LOOP_KHR)
            return XR_ERROR_VALIDATION_FAILURE;
        XrVisibilityMaskKHR& mask = *visibilityMask;
        const bool query = mask.vertexCapacityInput == 0 || mask.indexCapacityInput == 0;
        if (!query && (!mask.vertices || !mask.indices))
            return XR_ERROR_VALIDATION_FAILURE;

        // The lens and the profile are fixed while the HMD is open, so the
        // mask never changes (no XrEventDataVisibilityMaskChangedKHR).
        const MaskGeometry geometry = maskGeometry(owner->hmd, EyeIndex(viewIndex), visibilityMaskType);
        mask.vertexCountOutput = uint32_t(geometry.vertices.size());
        mask.indexCountOutput = uint32_t(geometry.indices.size());
        if (query)
            return XR_SUCCESS;
        if (mask.vertexCapacityInput < mask.vertexCountOutput || mask.indexCapacityInput < mask.indexCountOutput)
            return XR_ERROR_SIZE_INSUFFICIENT;
        std::copy(geometry.vertices.begin(), geometry.vertices.end(), mask.vertices);
        std::copy(geometry.indices.begin(), geometry.indices.end(), mask.indices);
        return XR_SUCCESS;
    });
}

} // namespace LVR::OpenXR
