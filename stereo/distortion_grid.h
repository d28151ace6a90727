// One eye's lens-distortion mesh: 65 x 65 vertices over the eye's half of the
// window, two triangles per cell, the cells visited in Z-order.
#pragma once

#include "lvr/visor.h"
#include "stereo/eye_distortion.h"
#include "stereo/optics_layout.h"

namespace LVR {

constexpr uint32_t DistortionGridSide = 65;
constexpr uint32_t DistortionGridVertexCount = DistortionGridSide * DistortionGridSide; // 4,225
constexpr uint32_t DistortionGridCells = DistortionGridSide - 1;                       // cells per row
constexpr uint32_t DistortionGridIndexCount = DistortionGridCells * DistortionGridCells * 6; // 24,576

// Fills `grid` for the eye's texture rendered with `fov`. The arrays come from
// the runtime allocator. False, with an empty grid, when an allocation fails
// or there is no grid record.
bool buildDistortionGrid(EyeIndex eye, const FovTangents& fov, const HmdOpticsLayout& layout,
                         const EyeDistortionParams& params, DistortionGrid* grid);

// Frees both arrays and zeroes the record; a freed or empty grid is left as is.
void freeDistortionGrid(DistortionGrid* grid);

} // namespace LVR
