// The visibility mask from the lens model. The eye's distortion mesh is a
// lattice over its image; each vertex carries the direction (tangents, y
// down) the panel shows there, the image's own direction where the panel
// reaches it and a direction on the panel's edge where it does not. The
// lattice's outer ring therefore runs around everything the panel shows:
// that outline, turned to y up, is the line loop; the visible mesh is a fan
// from the view axis over it; the hidden mesh fills the rest of the image
// rectangle sector by sector.
#include "openxr/visibility_mask.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "openxr/entry_points.h"
#include "openxr/runtime_call.h"
#include "openxr/runtime_objects.h"
#include "openxr/validation.h"
#include "openxr/views.h"

namespace LVR::OpenXR {

namespace {

constexpr double Pi = 3.14159265358979323846;
// Lengths and areas below these (tangent units) are no geometry.
constexpr double SamePoint = 1e-6;
constexpr double NoArea = 1e-9;

struct Point {
    double x, y;
};

Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
double cross(Point a, Point b) { return a.x * b.y - a.y * b.x; }
double twiceArea(Point a, Point b, Point c) { return cross(b - a, c - a); }

// The image: its tangents left, right, down, up on the plane z = -1.
struct Image {
    double left, right, bottom, top;
};

// Angle from `from` to `to`, counter-clockwise, in [0, 2 pi).
double turn(Point from, Point to)
{
    double a = std::atan2(to.y, to.x) - std::atan2(from.y, from.x);
    while (a < 0.0)
        a += 2.0 * Pi;
    while (a >= 2.0 * Pi)
        a -= 2.0 * Pi;
    return a;
}

// Where the ray from the view axis through `p` leaves the image.
Point edgeAlong(const Image& image, Point p)
{
    double s = INFINITY;
    if (p.x > 0.0)
        s = std::min(s, image.right / p.x);
    if (p.x < 0.0)
        s = std::min(s, image.left / p.x);
    if (p.y > 0.0)
        s = std::min(s, image.top / p.y);
    if (p.y < 0.0)
        s = std::min(s, image.bottom / p.y);
    return {p.x * s, p.y * s};
}

// The lattice's outer ring, counter-clockwise on the view plane (the
// lattice's rows run top to bottom, its columns left to right).
std::vector<Point> outerRing(const DistortionGrid& grid)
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
    std::vector<Point> points;
    for (uint32_t index : ring) {
        const Vec2f d = grid.vertices[index].greenDirection;
        if (std::isfinite(d.x) && std::isfinite(d.y))
            points.push_back({d.x, -d.y});
    }
    return points;
}

// The outline of what the panel shows within the image: the ring kept within
// the image, as a polygon around the view axis whose every vertex turns
// further counter-clockwise, without repeated or straight-through vertices.
std::vector<Point> visibleOutline(const Image& image, const std::vector<Point>& ring)
{
    std::vector<Point> kept;
    for (Point p : ring) {
        const Point edge = edgeAlong(image, p);
        if (std::hypot(p.x, p.y) > std::hypot(edge.x, edge.y))
            p = edge;
        if (kept.empty() || (std::hypot(p.x - kept.back().x, p.y - kept.back().y) > SamePoint &&
                             turn(kept.back(), p) < Pi && turn(kept.back(), p) > 0.0))
            kept.push_back(p);
    }
    while (kept.size() > 1 && std::hypot(kept.front().x - kept.back().x, kept.front().y - kept.back().y) <= SamePoint)
        kept.pop_back();
    // Drop vertices on the straight line between their neighbours.
    std::vector<Point> outline;
    for (size_t i = 0; i < kept.size(); ++i) {
        const Point before = kept[(i + kept.size() - 1) % kept.size()];
        const Point after = kept[(i + 1) % kept.size()];
        if (std::fabs(twiceArea(before, kept[i], after)) > NoArea)
            outline.push_back(kept[i]);
    }
    return outline;
}

class MeshBuilder {
public:
    uint32_t vertex(Point p)
    {
        geometry.vertices.push_back({float(p.x), float(p.y)});
        return uint32_t(geometry.vertices.size() - 1);
    }
    // A triangle counter-clockwise; none when it has no area.
    void triangle(Point a, Point b, Point c)
    {
        const double area = twiceArea(a, b, c);
        if (std::fabs(area) <= NoArea)
            return;
        if (area < 0.0)
            std::swap(b, c);
        for (Point p : {a, b, c})
            geometry.indices.push_back(shared(p));
    }
    MaskGeometry geometry;

private:
    // Triangles share their corners' vertices.
    uint32_t shared(Point p)
    {
        const auto [at, added] = known.try_emplace({float(p.x), float(p.y)}, 0u);
        if (added)
            at->second = vertex(p);
        return at->second;
    }
    std::map<std::pair<float, float>, uint32_t> known;
};

MaskGeometry lineLoop(const std::vector<Point>& outline)
{
    MeshBuilder mesh;
    for (Point p : outline)
        mesh.geometry.indices.push_back(mesh.vertex(p));
    return mesh.geometry;
}

// A fan from the view axis: the outline goes round it.
MaskGeometry visibleMesh(const std::vector<Point>& outline)
{
    MeshBuilder mesh;
    for (size_t i = 0; i < outline.size(); ++i)
        mesh.triangle({0.0, 0.0}, outline[i], outline[(i + 1) % outline.size()]);
    return mesh.geometry;
}

// Between each outline edge and the image's border in the same sector
// around the view axis. That region is convex (the sector's part of the
// image less a triangle at its apex), so a fan from the edge's first point
// covers it.
MaskGeometry hiddenMesh(const Image& image, const std::vector<Point>& outline)
{
    const Point corners[4] = {
        {image.right, image.top}, {image.left, image.top}, {image.left, image.bottom}, {image.right, image.bottom}};
    MeshBuilder mesh;
    for (size_t i = 0; i < outline.size(); ++i) {
        const Point from = outline[i];
        const Point to = outline[(i + 1) % outline.size()];
        const double sector = turn(from, to);
        std::vector<std::pair<double, Point>> within;
        for (Point c : corners)
            if (const double a = turn(from, c); a > 0.0 && a < sector)
                within.push_back({a, c});
        std::sort(within.begin(), within.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<Point> border{edgeAlong(image, from)};
        for (const auto& [angle, c] : within)
            border.push_back(c);
        border.push_back(edgeAlong(image, to));
        for (size_t k = 0; k + 1 < border.size(); ++k)
            mesh.triangle(from, border[k], border[k + 1]);
        mesh.triangle(from, border.back(), to);
    }
    return mesh.geometry;
}

} // namespace

MaskGeometry maskGeometry(HmdDescriptor* hmd, EyeIndex eye, XrVisibilityMaskTypeKHR type)
{
    const FovTangents& fov = hmd->recommendedFov[eye];
    DistortionGrid grid{};
    if (!visorBuildDistortionGrid(hmd, eye, fov, 0, &grid))
        return {};
    const std::vector<Point> ring = outerRing(grid);
    visorFreeDistortionGrid(&grid);

    const Image image{-fov.left, fov.right, -fov.down, fov.up};
    const std::vector<Point> outline = visibleOutline(image, ring);
    if (outline.size() < 3)
        return {};
    switch (type) {
    case XR_VISIBILITY_MASK_TYPE_HIDDEN_TRIANGLE_MESH_KHR:
        return hiddenMesh(image, outline);
    case XR_VISIBILITY_MASK_TYPE_VISIBLE_TRIANGLE_MESH_KHR:
        return visibleMesh(outline);
    default:
        return lineLoop(outline);
    }
}

XrResult xrGetVisibilityMaskKHR(XrSession session, XrViewConfigurationType viewConfigurationType, uint32_t viewIndex,
                                XrVisibilityMaskTypeKHR visibilityMaskType, XrVisibilityMaskKHR* visibilityMask)
{
    return runtimeCall([&] {
        const Session* owner = lookup<Session>(session);
        if (!owner)
            return XR_ERROR_HANDLE_INVALID;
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
