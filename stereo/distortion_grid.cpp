#include "stereo/distortion_grid.h"

#include "kernel/allocator.h"

#include <algorithm>
#include <cmath>

namespace LVR {

namespace {

// Not below 1 (NaN included) -> 1; below -1 -> -1.
float clampToScreen(float x)
{
    if (!(x < 1.0f))
        return 1.0f;
    if (x < -1.0f)
        return -1.0f;
    return x;
}

// Not below 1 (NaN included) -> 1; below 0 -> 0.
float clampUnit(float x)
{
    if (!(x < 1.0f))
        return 1.0f;
    if (x < 0.0f)
        return 0.0f;
    return x;
}

float warpLerpFor(int32_t shutterKind, EyeIndex eye, Vec2f p)
{
    switch (shutterKind) {
    case ShutterKind_Global:
        return 0.0f;
    case ShutterKind_RollingTopToBottom:
        return p.y * 0.5f + 0.5f;
    case ShutterKind_RollingLeftToRight: {
        const float lerp = p.x * 0.25f + 0.25f;
        return eye == 1 ? lerp + 0.5f : lerp;
    }
    case ShutterKind_RollingRightToLeft: {
        const float lerp = 0.75f - p.x * 0.25f;
        return eye == 1 ? lerp - 0.5f : lerp;
    }
    default: // unset or unknown: no time-warp interpolation
        return 0.0f;
    }
}

// The even bits of k (bit 0 first) packed together.
uint32_t evenBits(uint32_t k)
{
    uint32_t out = 0;
    for (uint32_t bit = 0; bit < 6; ++bit)
        out |= ((k >> (2 * bit)) & 1u) << bit;
    return out;
}

} // namespace

bool buildDistortionGrid(EyeIndex eye, const FovTangents& fov, const HmdOpticsLayout& layout,
                         const EyeDistortionParams& params, DistortionGrid* grid)
{
    if (!grid)
        return false;
    const ScaleOffset2D m = fovToNdcMapping(fov);
    const Vec2f S = m.scale;
    const Vec2f O = m.offset;

    auto* vertices = static_cast<DistortionGridVertex*>(
        memAlloc(sizeof(DistortionGridVertex) * DistortionGridVertexCount));
    auto* indices = static_cast<uint16_t*>(memAlloc(sizeof(uint16_t) * DistortionGridIndexCount));
    if (!vertices || !indices) {
        memFree(vertices);
        memFree(indices);
        *grid = DistortionGrid{nullptr, nullptr, 0, 0};
        return false;
    }

    const bool rightEye = eye == 1;
    for (uint32_t j = 0; j < DistortionGridSide; ++j) {
        for (uint32_t i = 0; i < DistortionGridSide; ++i) {
            DistortionGridVertex& vertex = vertices[j * DistortionGridSide + i];
            const Vec2f n = {static_cast<float>(i) * 0.015625f * 2.0f - 1.0f,
                             static_cast<float>(j) * 0.015625f * 2.0f - 1.0f};
            const Vec2f t = {(n.x - O.x) / S.x, (n.y - O.y) / S.y};
            Vec2f p = screenNdcFromTanAngle(params, t);
            p.x = clampToScreen(p.x);
            p.y = clampToScreen(p.y);

            const ChannelTanAngles directions = tanAnglesFromScreenNdc(params, p);
            vertex.redDirection = directions.red;
            vertex.greenDirection = directions.green;
            vertex.blueDirection = directions.blue;

            vertex.warpLerp = warpLerpFor(layout.shutter.kind, eye, p);

            const Vec2f q = {directions.blue.x * S.x + O.x, directions.blue.y * S.y + O.y};
            // fmax and fmin pass over a NaN operand, so a clamped edge vertex
            // keeps its 0 even where the direction is undefined.
            const float a = (1.0f - std::fmax(std::fabs(q.x), std::fabs(q.y))) * 13.333333f;
            const float b = (1.0f - std::fmax(std::fabs(p.x), std::fabs(p.y))) * 26.666666f;
            vertex.vignette = clampUnit(std::fmin(a, b));

            vertex.screenPos.x = rightEye ? p.x * 0.5f - 0.5f + 1.0f : p.x * 0.5f - 0.5f;
            vertex.screenPos.y = -p.y;
        }
    }

    // Quads in Z-order: the even bits of k give the row, the odd bits the
    // column. A quad's two triangles share the diagonal from its top-right to
    // its bottom-left corner in the top-left and bottom-right quadrants of the
    // grid, and the other diagonal in the other two.
    uint16_t* out = indices;
    constexpr uint32_t half = DistortionGridCells / 2;
    for (uint32_t k = 0; k < DistortionGridCells * DistortionGridCells; ++k) {
        const uint32_t r = evenBits(k);
        const uint32_t c = evenBits(k >> 1);
        const auto g = static_cast<uint16_t>(r * DistortionGridSide + c);
        const auto right = uint16_t(g + 1);
        const auto below = uint16_t(g + DistortionGridSide);
        const auto belowRight = uint16_t(below + 1);
        if ((c < half) == (r < half)) {
            const uint16_t tri[6] = {g, right, below, right, belowRight, below};
            std::copy(tri, tri + 6, out);
        } else {
            const uint16_t tri[6] = {g, right, belowRight, belowRight, below, g};
            std::copy(tri, tri + 6, out);
        }
        out += 6;
    }

    grid->vertices = vertices;
    grid->indices = indices;
    grid->vertexCount = DistortionGridVertexCount;
    grid->indexCount = DistortionGridIndexCount;
    return true;
}

void freeDistortionGrid(DistortionGrid* grid)
{
    if (!grid)
        return;
    memFree(grid->vertices);
    memFree(grid->indices);
    *grid = DistortionGrid{nullptr, nullptr, 0, 0};
}

} // namespace LVR
