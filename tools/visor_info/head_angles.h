// Yaw, pitch and roll of a head orientation, in the order tracking-service's
// "pose Y P R" composes them: the orientation is the rotation by yaw about y,
// then by pitch about the turned x axis, then by roll about the turned z axis
// (q = yaw(y) * pitch(x) * roll(z)). Yaw is positive to the left, pitch
// upwards, roll counter-clockwise as the wearer sees it.
#pragma once

#include "lvr/visor.h"

namespace LVR::VisorInfo {

struct HeadAngles {
    double yaw = 0.0;   // degrees, -180 ... 180
    double pitch = 0.0; // degrees, -90 ... 90
    double roll = 0.0;  // degrees, -180 ... 180
};

// The orientation need not be exactly of unit length. Looking straight up or
// down (pitch ±90°) yaw and roll turn about the same axis; all of that turn is
// then given as yaw and roll is 0.
HeadAngles headAngles(const Quat4f& orientation);

} // namespace LVR::VisorInfo
