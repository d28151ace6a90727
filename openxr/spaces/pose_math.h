// Rigid transforms on OpenXR's records: a pose carries points of its own
// frame into the frame it is expressed in (rotation first, then the
// translation).
#pragma once

#include <cmath>

#include "openxr/xr_headers.h"

namespace LVR::OpenXR {

constexpr XrPosef IdentityPose = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}};

inline XrVector3f operator+(XrVector3f a, XrVector3f b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline XrVector3f operator-(XrVector3f a, XrVector3f b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline XrVector3f operator-(XrVector3f a) { return {-a.x, -a.y, -a.z}; }

inline XrVector3f cross(XrVector3f a, XrVector3f b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline XrQuaternionf operator*(XrQuaternionf a, XrQuaternionf b)
{
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

inline XrQuaternionf conjugate(XrQuaternionf q) { return {-q.x, -q.y, -q.z, q.w}; }

inline XrVector3f rotate(XrQuaternionf q, XrVector3f v)
{
    // v + 2w (u x v) + 2 u x (u x v), u the vector part.
    const XrVector3f u{q.x, q.y, q.z};
    const XrVector3f t = cross(u, v);
    const XrVector3f t2{2.0f * t.x, 2.0f * t.y, 2.0f * t.z};
    return v + XrVector3f{q.w * t2.x, q.w * t2.y, q.w * t2.z} + cross(u, t2);
}

// `inner` expressed in the frame `outer` is expressed in.
inline XrPosef compose(const XrPosef& outer, const XrPosef& inner)
{
    return {outer.orientation * inner.orientation, outer.position + rotate(outer.orientation, inner.position)};
}

inline XrPosef inverse(const XrPosef& pose)
{
    const XrQuaternionf back = conjugate(pose.orientation);
    return {back, rotate(back, -pose.position)};
}

inline float quaternionNorm(XrQuaternionf q) { return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w); }

// OpenXR requires an orientation within 1% of unit length and finite
// numbers throughout.
inline bool isValidPose(const XrPosef& pose)
{
    const XrVector3f& p = pose.position;
    const float norm = quaternionNorm(pose.orientation);
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z) && std::fabs(norm - 1.0f) <= 0.01f;
}

inline XrPosef normalized(const XrPosef& pose)
{
    const float n = quaternionNorm(pose.orientation);
    const XrQuaternionf& q = pose.orientation;
    return {{q.x / n, q.y / n, q.z / n, q.w / n}, pose.position};
}

} // namespace LVR::OpenXR
