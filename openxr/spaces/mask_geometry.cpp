#include "openxr/spaces/mask_geometry.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace LVR::OpenXR {

namespace {

constexpr double Pi = 3.14159265358979323846;
// Distances and doubled areas below these (tangent units) are no geometry.
constexpr double SamePoint = 1e-6;
constexpr double NoArea = 1e-9;

MaskPoint operator-(MaskPoint a, MaskPoint b) { return {a.x - b.x, a.y - b.y}; }
double distance(MaskPoint a, MaskPoint b) { return std::hypot(a.x - b.x, a.y - b.y); }
double twiceArea(MaskPoint a, MaskPoint b, MaskPoint c)
{
    const MaskPoint u = b - a, v = c - a;
    return u.x * v.y - u.y * v.x;
}

// Angle from `from` to `to` round the view axis, counter-clockwise, in
// [0, 2 pi).
double turn(MaskPoint from, MaskPoint to)
{
    double a = std::atan2(to.y, to.x) - std::atan2(from.y, from.x);
    while (a < 0.0)
        a += 2.0 * Pi;
    while (a >= 2.0 * Pi)
        a -= 2.0 * Pi;
    return a;
}

// Where the ray from the view axis through `p` leaves the image.
MaskPoint edgeAlong(const ImageRect& image, MaskPoint p)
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

// The point within the image, on a side it is within `snap` of.
MaskPoint withinImage(const ImageRect& image, MaskPoint p, MaskPoint snap)
{
    const MaskPoint edge = edgeAlong(image, p);
    if (std::hypot(p.x, p.y) > std::hypot(edge.x, edge.y))
        p = edge;
    for (double side : {image.left, image.right})
        if (std::fabs(p.x - side) < snap.x)
            p.x = side;
    for (double side : {image.bottom, image.top})
        if (std::fabs(p.y - side) < snap.y)
            p.y = side;
    return p;
}

class MeshBuilder {
public:
    uint32_t vertex(MaskPoint p)
    {
        geometry.vertices.push_back({float(p.x), float(p.y)});
        return uint32_t(geometry.vertices.size() - 1);
    }
    // A counter-clockwise triangle; none when it has no area. Triangles
    // share their corners.
    void triangle(MaskPoint a, MaskPoint b, MaskPoint c)
    {
        if (twiceArea(a, b, c) <= NoArea)
            return;
        for (MaskPoint p : {a, b, c})
            geometry.indices.push_back(shared(p));
    }
    MaskGeometry geometry;

private:
    uint32_t shared(MaskPoint p)
    {
        const auto [at, added] = known.try_emplace({float(p.x), float(p.y)}, 0u);
        if (added)
            at->second = vertex(p);
        return at->second;
    }
    std::map<std::pair<float, float>, uint32_t> known;
};

} // namespace

std::vector<MaskPoint> visibleOutline(const ImageRect& image, const std::vector<MaskPoint>& ring, MaskPoint snap)
{
    std::vector<MaskPoint> kept;
    for (MaskPoint p : ring) {
        p = withinImage(image, p, snap);
        if (kept.empty() || (distance(p, kept.back()) > SamePoint && turn(kept.back(), p) < Pi))
            kept.push_back(p);
    }
    while (kept.size() > 1 && distance(kept.front(), kept.back()) <= SamePoint)
        kept.pop_back();
    std::vector<MaskPoint> outline;
    for (size_t i = 0; i < kept.size(); ++i) {
        const MaskPoint before = kept[(i + kept.size() - 1) % kept.size()];
        const MaskPoint after = kept[(i + 1) % kept.size()];
        if (std::fabs(twiceArea(before, kept[i], after)) > NoArea)
            outline.push_back(kept[i]);
    }
    return outline;
}

MaskGeometry lineLoop(const std::vector<MaskPoint>& outline)
{
    MeshBuilder mesh;
    for (MaskPoint p : outline)
        mesh.geometry.indices.push_back(mesh.vertex(p));
    return mesh.geometry;
}

MaskGeometry visibleMesh(const std::vector<MaskPoint>& outline)
{
    MeshBuilder mesh;
    for (size_t i = 0; i < outline.size(); ++i)
        mesh.triangle({0.0, 0.0}, outline[i], outline[(i + 1) % outline.size()]);
    return mesh.geometry;
}

// Sector by sector round the view axis: between an outline edge and the
// image's border. That region is convex (the sector's part of the image less
// the triangle at its apex), so a fan from the edge's first point covers it.
MaskGeometry hiddenMesh(const ImageRect& image, const std::vector<MaskPoint>& outline)
{
    const MaskPoint corners[4] = {
        {image.right, image.top}, {image.left, image.top}, {image.left, image.bottom}, {image.right, image.bottom}};
    MeshBuilder mesh;
    for (size_t i = 0; i < outline.size(); ++i) {
        const MaskPoint from = outline[i];
        const MaskPoint to = outline[(i + 1) % outline.size()];
        const double sector = turn(from, to);
        std::vector<std::pair<double, MaskPoint>> within;
        for (MaskPoint c : corners)
            if (const double a = turn(from, c); a > 0.0 && a < sector)
                within.push_back({a, c});
        std::sort(within.begin(), within.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<MaskPoint> border{edgeAlong(image, from)};
        for (const auto& corner : within)
            border.push_back(corner.second);
        border.push_back(edgeAlong(image, to));
        for (size_t k = 0; k + 1 < border.size(); ++k)
            mesh.triangle(from, border[k], border[k + 1]);
        mesh.triangle(from, border.back(), to);
    }
    return mesh.geometry;
}

MaskGeometry maskOfType(const ImageRect& image, const std::vector<MaskPoint>& outline, XrVisibilityMaskTypeKHR type)
{
    MaskGeometry hidden = hiddenMesh(image, outline);
    if (hidden.indices.empty())
        return {};
    switch (type) {
    case XR_VISIBILITY_MASK_TYPE_HIDDEN_TRIANGLE_MESH_KHR:
        return hidden;
    case XR_VISIBILITY_MASK_TYPE_VISIBLE_TRIANGLE_MESH_KHR:
        return visibleMesh(outline);
    default:
        return lineLoop(outline);
    }
}

} // namespace LVR::OpenXR
