// The little pose algebra of the compositor: rotations as row-major 3 x 3
// matrices acting on column vectors, rigid transforms as row-major 4 x 4
// ones (what glUniformMatrix*fv takes with transpose set).
#pragma once

#include <openxr/openxr.h>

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

inline Mat3 transposed(const Mat3& a)
{
    Mat3 t{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            t.m[r][c] = a.m[c][r];
    return t;
}

inline Mat3 operator*(const Mat3& a, const Mat3& b)
{
    Mat3 p{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            p.m[r][c] = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c];
    return p;
}

inline XrVector3f operator*(const Mat3& a, const XrVector3f& v)
{
    return {a.m[0][0] * v.x + a.m[0][1] * v.y + a.m[0][2] * v.z,
            a.m[1][0] * v.x + a.m[1][1] * v.y + a.m[1][2] * v.z,
            a.m[2][0] * v.x + a.m[2][1] * v.y + a.m[2][2] * v.z};
}

// The rotation that takes directions of frame `from` into frame `to`, both
// given by their orientation in a common frame.
inline Mat3 rotationBetween(const XrQuaternionf& from, const XrQuaternionf& to)
{
    return transposed(rotation(to)) * rotation(from);
}

// Points of the frame `pose` into the frame `viewer` (both in one common frame).
inline Mat4 relativeTransform(const XrPosef& viewer, const XrPosef& pose)
{
    const Mat3 toViewer = transposed(rotation(viewer.orientation));
    const Mat3 r = toViewer * rotation(pose.orientation);
    const XrVector3f d = {pose.position.x - viewer.position.x, pose.position.y - viewer.position.y,
                          pose.position.z - viewer.position.z};
    const XrVector3f t = toViewer * d;
    return {{{r.m[0][0], r.m[0][1], r.m[0][2], t.x},
             {r.m[1][0], r.m[1][1], r.m[1][2], t.y},
             {r.m[2][0], r.m[2][1], r.m[2][2], t.z},
             {0, 0, 0, 1}}};
}

inline XrQuaternionf operator*(const XrQuaternionf& a, const XrQuaternionf& b)
{
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

// The pose `inner`, given in the frame `outer`, in the frame `outer` is given in.
inline XrPosef compose(const XrPosef& outer, const XrPosef& inner)
{
    const XrVector3f p = rotation(outer.orientation) * inner.position;
    return {outer.orientation * inner.orientation,
            {outer.position.x + p.x, outer.position.y + p.y, outer.position.z + p.z}};
}

} // namespace LVR::OpenXR::CompositorMath
