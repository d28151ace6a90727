// Checks of visibility-mask geometry on a view's plane z = -1: triangle
// meshes that tile an image between them, and a line loop on their border.
#pragma once

#include <openxr/openxr.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace LVR::Test {

struct Mask {
    std::vector<XrVector2f> vertices;
    std::vector<uint32_t> indices;
};

struct Image {
    double left, right, bottom, top;
    double area() const { return (right - left) * (top - bottom); }
};

struct P {
    double x, y;
};

inline double cross(P a, P b, P c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }

// Inside the counter-clockwise triangle by at least `margin` (negative:
// within -margin of it).
inline bool inside(P a, P b, P c, P p, double margin)
{
    const auto edge = [&](P u, P v) { return cross(u, v, p) / std::hypot(v.x - u.x, v.y - u.y) >= margin; };
    return edge(a, b) && edge(b, c) && edge(c, a);
}

// How many of the mesh's triangles hold `p` (by `margin`).
inline int trianglesHolding(const Mask& mesh, P p, double margin)
{
    int n = 0;
    for (size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        const XrVector2f& a = mesh.vertices[mesh.indices[i]];
        const XrVector2f& b = mesh.vertices[mesh.indices[i + 1]];
        const XrVector2f& c = mesh.vertices[mesh.indices[i + 2]];
        n += inside({a.x, a.y}, {b.x, b.y}, {c.x, c.y}, p, margin);
    }
    return n;
}

inline bool segmentsCross(P a, P b, P c, P d)
{
    return cross(a, b, c) * cross(a, b, d) < 0 && cross(c, d, a) * cross(c, d, b) < 0;
}

// Counter-clockwise triangles within the image whose areas add up to the
// image's, every point of the image in exactly one of them.
inline void expectTiling(const Mask& visible, const Mask& hidden, const Image& image)
{
    double area = 0;
    for (const Mask* mesh : {&visible, &hidden}) {
        ASSERT_EQ(mesh->indices.size() % 3, 0u);
        for (uint32_t index : mesh->indices)
            ASSERT_LT(index, mesh->vertices.size());
        for (const XrVector2f& p : mesh->vertices) {
            EXPECT_GE(p.x, image.left - 1e-5);
            EXPECT_LE(p.x, image.right + 1e-5);
            EXPECT_GE(p.y, image.bottom - 1e-5);
            EXPECT_LE(p.y, image.top + 1e-5);
        }
        for (size_t i = 0; i < mesh->indices.size(); i += 3) {
            const XrVector2f& a = mesh->vertices[mesh->indices[i]];
            const XrVector2f& b = mesh->vertices[mesh->indices[i + 1]];
            const XrVector2f& c = mesh->vertices[mesh->indices[i + 2]];
            const double twice = cross({a.x, a.y}, {b.x, b.y}, {c.x, c.y});
            EXPECT_GT(twice, 0.0) << "triangle " << i / 3 << " is not counter-clockwise";
            area += twice / 2;
        }
    }
    EXPECT_NEAR(area, image.area(), 1e-4 * image.area());
    int uncovered = 0, overlapped = 0;
    for (int i = 0; i < 60; ++i)
        for (int j = 0; j < 60; ++j) {
            const P p{image.left + (image.right - image.left) * (i + 0.5137) / 60,
                      image.bottom + (image.top - image.bottom) * (j + 0.4713) / 60};
            uncovered += trianglesHolding(visible, p, -1e-6) + trianglesHolding(hidden, p, -1e-6) == 0;
            overlapped += trianglesHolding(visible, p, 1e-6) + trianglesHolding(hidden, p, 1e-6) > 1;
        }
    EXPECT_EQ(uncovered, 0);
    EXPECT_EQ(overlapped, 0);
}

// One index per vertex in order, counter-clockwise, never crossing itself,
// with the visible mesh just inside each edge and the hidden one (or the
// image's border) just outside.
inline void expectBorderLoop(const Mask& loop, const Mask& visible, const Mask& hidden, const Image& image)
{
    const size_t n = loop.vertices.size();
    ASSERT_GE(n, 3u);
    ASSERT_EQ(loop.indices.size(), n);
    for (uint32_t i = 0; i < n; ++i)
        EXPECT_EQ(loop.indices[i], i);
    double area = 0;
    int crossings = 0, notBorder = 0;
    for (size_t i = 0; i < n; ++i) {
        const P a{loop.vertices[i].x, loop.vertices[i].y};
        const P b{loop.vertices[(i + 1) % n].x, loop.vertices[(i + 1) % n].y};
        area += (a.x * b.y - b.x * a.y) / 2;
        for (size_t k = i + 2; k < n; ++k) {
            const P c{loop.vertices[k].x, loop.vertices[k].y};
            const P d{loop.vertices[(k + 1) % n].x, loop.vertices[(k + 1) % n].y};
            crossings += (k + 1) % n != i && segmentsCross(a, b, c, d);
        }
        const double length = std::hypot(b.x - a.x, b.y - a.y);
        const P outward{(b.y - a.y) / length * 1e-4, -(b.x - a.x) / length * 1e-4};
        const P mid{(a.x + b.x) / 2, (a.y + b.y) / 2};
        const P in{mid.x - outward.x, mid.y - outward.y}, out{mid.x + outward.x, mid.y + outward.y};
        const bool outOfImage = out.x < image.left || out.x > image.right || out.y < image.bottom || out.y > image.top;
        notBorder += trianglesHolding(visible, in, 0) != 1 || trianglesHolding(visible, out, 0) != 0 ||
                     (!outOfImage && trianglesHolding(hidden, out, 0) != 1);
    }
    EXPECT_GT(area, 0.0);
    EXPECT_EQ(crossings, 0);
    EXPECT_EQ(notBorder, 0);
}

} // namespace LVR::Test
