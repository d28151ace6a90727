// The compositor's matrices: rotations as row-major 3 x 3 matrices and
// rigid transforms as row-major 4 x 4 ones, acting on column vectors (what
// glUniformMatrix*fv takes with transpose set). Poses themselves are
// pose_math.h's.
#pragma once

#include "openxr/spaces/pose_math.h"

#include <algorithm>

namespace LVR::OpenXR::CompositorMath {

struct Mat3 {
    float m[3][3];
};

struct Mat4 {
    float m[4][4];
};

inline Mat3 identity()
{
    return {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
}

inline Mat3 rotation(const XrQuaternionf& q)
{
    const float x = q.x, y = q.y, z = q.z, w = q.w;
    return {{{1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)},
             {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)},
             {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)}}};
}

// The rotation that takes directions of frame `from` into frame `to`, both
// given by their orientation in a common frame.
inline Mat3 rotationBetween(const XrQuaternionf& from, const XrQuaternionf& to)
{
    return rotation(conjugate(to) * from);
}

// A direction (tangent x, tangent y down, 1) through the rotation part of
// `warp` (a row-major 4 x 4 time-warp matrix), then the flip to y up,
// looking down -z, then `toSource`.
inline Mat3 warpedInto(const Mat3& toSource, const float (&warp)[4][4])
{
    const float flip[3] = {1, -1, -1};
    Mat3 out{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                out.m[i][j] += toSource.m[i][k] * flip[k] * warp[k][j];
    return out;
}

// An image's texture coordinates as an affine function of the tangents of a
// direction in its frame (x right, y up): s = scale[0] x + offset[0],
// t = scale[1] y + offset[1]; and its region's bounds in them.
struct TextureMapping {
    float scale[2];
    float offset[2];
    float bounds[4];        // the region: low s, t, high s, t
    float sampleBounds[4];  // the region inset by half a texel
};

// `tangents`: the image's field of view (left, right, down, up, signed);
// the region (origin and extent in texels, row 0 at the bottom; a negative
// extent turns it over) of an image of `size` texels.
inline TextureMapping textureMapping(const float (&tangents)[4], const float (&regionOrigin)[2],
                                     const float (&regionExtent)[2], const float (&size)[2])
{
    TextureMapping m{};
    for (int axis = 0; axis < 2; ++axis) {
        const float low = tangents[2 * axis], high = tangents[2 * axis + 1];
        const float o = regionOrigin[axis], e = regionExtent[axis], n = size[axis];
        m.scale[axis] = e / ((high - low) * n);
        m.offset[axis] = (o - low * e / (high - low)) / n;
        const float edge = e < 0 ? -0.5f : 0.5f;
        m.bounds[axis] = std::min(o, o + e) / n;
        m.bounds[axis + 2] = std::max(o, o + e) / n;
        m.sampleBounds[axis] = std::min(o + edge, o + e - edge) / n;
        m.sampleBounds[axis + 2] = std::max(o + edge, o + e - edge) / n;
    }
    return m;
}

// A direction into an image's frame (y up, looking down -z; `toImage`),
// then into its homogeneous texture coordinates (s w, t w, w), w = -z being
// positive in front of the image's eye.
inline Mat3 toTextureCoordinates(const Mat3& toImage, const TextureMapping& mapping)
{
    Mat3 out{};
    for (int j = 0; j < 3; ++j) {
        for (int axis = 0; axis < 2; ++axis)
            out.m[axis][j] = mapping.scale[axis] * toImage.m[axis][j] - mapping.offset[axis] * toImage.m[2][j];
        out.m[2][j] = -toImage.m[2][j];
    }
    return out;
}

// Points of the frame `pose` into the frame `viewer` (both in one common frame).
inline Mat4 relativeTransform(const XrPosef& viewer, const XrPosef& pose)
{
    const XrPosef p = compose(inverse(viewer), pose);
    const Mat3 r = rotation(p.orientation);
    return {{{r.m[0][0], r.m[0][1], r.m[0][2], p.position.x},
             {r.m[1][0], r.m[1][1], r.m[1][2], p.position.y},
             {r.m[2][0], r.m[2][1], r.m[2][2], p.position.z},
             {0, 0, 0, 1}}};
}

} // namespace LVR::OpenXR::CompositorMath
