// The geometry of a visibility mask on a view's plane z = -1 (x right, y
// up): from the outline of what the lens shows to the line loop, the visible
// triangles and the hidden ones. Pure math.
#pragma once

#include <cstdint>
#include <vector>

#include "openxr/xr_headers.h"

namespace LVR::OpenXR {

struct MaskPoint {
    double x, y;
};

// The image a view is rendered into: its tangents on the plane z = -1, the
// view axis (0, 0) inside.
struct ImageRect {
    double left, right, bottom, top;
};

// Vertices and the indices of counter-clockwise triangles, or of one
// counter-clockwise line loop.
struct MaskGeometry {
    std::vector<XrVector2f> vertices;
    std::vector<uint32_t> indices;
};

// The outline of what is shown: `ring` (points going once counter-clockwise
// round the view axis) kept within the image, points nearer an image side
// than `snap` (per axis) put on it, without repeated points, points on the
// straight line between their neighbours, or points that turn back.
std::vector<MaskPoint> visibleOutline(const ImageRect& image, const std::vector<MaskPoint>& ring, MaskPoint snap);

MaskGeometry lineLoop(const std::vector<MaskPoint>& outline);
// A fan from the view axis over the outline.
MaskGeometry visibleMesh(const std::vector<MaskPoint>& outline);
// The image less the outline's inside; empty when the outline is the image.
MaskGeometry hiddenMesh(const ImageRect& image, const std::vector<MaskPoint>& outline);

// The mask of one kind (hidden mesh, visible mesh or line loop). OpenXR wants
// all three kinds with vertices or none: when the outline is the image's
// border (nothing hidden) there is nothing to mask and every kind is empty.
MaskGeometry maskOfType(const ImageRect& image, const std::vector<MaskPoint>& outline, XrVisibilityMaskTypeKHR type);

} // namespace LVR::OpenXR
