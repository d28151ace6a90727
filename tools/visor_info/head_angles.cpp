#include "tools/visor_info/head_angles.h"

#include "tools/visor_info/text_format.h"

#include <cmath>

namespace LVR::VisorInfo {

HeadAngles headAngles(const Quat4f& orientation)
{
    double x = orientation.x, y = orientation.y, z = orientation.z, w = orientation.w;
    const double length = std::sqrt(x * x + y * y + z * z + w * w);
    if (length > 0.0) {
        x /= length;
        y /= length;
        z /= length;
        w /= length;
    }
    // The rotation matrix entries that Ry(a) Rx(b) Rz(c) determines:
    // m12 = -sin b; m02 = sin a cos b, m22 = cos a cos b;
    // m10 = cos b sin c, m11 = cos b cos c.
    const double m12 = 2.0 * (y * z - x * w);
    const double m02 = 2.0 * (x * z + y * w);
    const double m22 = 1.0 - 2.0 * (x * x + y * y);
    const double m10 = 2.0 * (x * y + z * w);
    const double m11 = 1.0 - 2.0 * (x * x + z * z);

    HeadAngles angles;
    const double cosPitch = std::hypot(m02, m22);
    angles.pitch = std::atan2(-m12, cosPitch) * DegreesPerRadian;
    if (cosPitch > 1e-6) {
        angles.yaw = std::atan2(m02, m22) * DegreesPerRadian;
        angles.roll = std::atan2(m10, m11) * DegreesPerRadian;
    } else {
        // cos b = 0: with c = 0, m00 = cos a and m20 = -sin a.
        const double m00 = 1.0 - 2.0 * (y * y + z * z);
        const double m20 = 2.0 * (x * z - y * w);
        angles.yaw = std::atan2(-m20, m00) * DegreesPerRadian;
    }
    return angles;
}

} // namespace LVR::VisorInfo
