// Quaternion products shared by the pose types (Quat4f, Quatd): vector part
// x, y, z and scalar part w.
#pragma once

namespace LVR {

template <class Q>
Q quatMultiply(const Q& a, const Q& b)
{
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

template <class Q>
Q quatConjugate(const Q& q)
{
    return {-q.x, -q.y, -q.z, q.w};
}

} // namespace LVR
