// Where a direction of an eye shows on the panel, found as the compositor's
// distortion mesh puts it (the green channel's directions), in window
// pixels with row 0 at the top. Lets the OpenXR tests predict the panel
// picture from the HMD's optics alone.
#pragma once

#include "lvr/visor.h"
#include "openxr/window_shot.h"

#include <cmath>
#include <optional>

namespace LVR::Test {

struct PanelPoint {
    double x = 0, y = 0;
};

// `tangent`: the direction's tangents, x right and y up. Empty when the
// mesh does not reach it.
inline std::optional<PanelPoint> panelPointOf(HmdDescriptor* hmd, EyeIndex eye, double tangentX, double tangentY)
{
    DistortionGrid grid = {};
    if (!visorBuildDistortionGrid(hmd, eye, hmd->recommendedFov[eye], 0, &grid))
        return std::nullopt;
    // The mesh's directions have y down.
    const double px = tangentX, py = -tangentY;
    std::optional<PanelPoint> found;
    for (uint32_t i = 0; i + 2 < grid.indexCount && !found; i += 3) {
        const DistortionGridVertex* v[3] = {&grid.vertices[grid.indices[i]], &grid.vertices[grid.indices[i + 1]],
                                            &grid.vertices[grid.indices[i + 2]]};
        const double x0 = v[0]->greenDirection.x, y0 = v[0]->greenDirection.y;
        const double x1 = v[1]->greenDirection.x - x0, y1 = v[1]->greenDirection.y - y0;
        const double x2 = v[2]->greenDirection.x - x0, y2 = v[2]->greenDirection.y - y0;
        const double det = x1 * y2 - x2 * y1;
        if (std::fabs(det) < 1e-12)
            continue;
        const double b1 = ((px - x0) * y2 - x2 * (py - y0)) / det;
        const double b2 = (x1 * (py - y0) - (px - x0) * y1) / det;
        if (b1 < -1e-6 || b2 < -1e-6 || b1 + b2 > 1 + 1e-6)
            continue;
        const double b0 = 1 - b1 - b2;
        const double sx = b0 * v[0]->screenPos.x + b1 * v[1]->screenPos.x + b2 * v[2]->screenPos.x;
        const double sy = b0 * v[0]->screenPos.y + b1 * v[1]->screenPos.y + b2 * v[2]->screenPos.y;
        found = PanelPoint{(sx + 1) * 0.5 * hmd->resolution.width, (1 - sy) * 0.5 * hmd->resolution.height};
    }
    visorFreeDistortionGrid(&grid);
    return found;
}

// The centre of what lights the green channel (above a quarter) in the
// eye's half of the panel's picture, weighted by it; empty when nothing does.
inline std::optional<PanelPoint> litCentre(const WindowShot& shot, EyeIndex eye)
{
    double sum = 0, sx = 0, sy = 0;
    for (int py = 0; py < shot.height; ++py)
        for (int px = eye * shot.width / 2; px < (eye + 1) * shot.width / 2; ++px)
            if (const int g = shot.at(px, py).g; g > 64) {
                sum += g;
                sx += g * (px + 0.5);
                sy += g * (py + 0.5);
            }
    if (sum <= 0)
        return std::nullopt;
    return PanelPoint{sx / sum, sy / sum};
}

} // namespace LVR::Test
