#pragma once

#include <OgreVector.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

// The viewer's walk and turn, apart from the input devices that drive them.

// Which walking keys are held (W/Up, S/Down, D/Right, A/Left).
struct WalkKeys {
    bool forward = false;
    bool back = false;
    bool right = false;
    bool left = false;
};

// One walk step of 0.1 units for the held keys (opposite keys cancel, two
// directions add), turned by the heading bodyYaw about +y.
Ogre::Vector3 walkStep(const WalkKeys& keys, float bodyYaw);

// The heading after the mouse moved relativeX pixels across a window
// `width` pixels wide: a full width to the right turns by pi to the right
// (the yaw decreases). A width of 0 or less turns nothing.
float turnedYaw(float bodyYaw, int relativeX, int width);

// True when a walk step is due: at least a sixtieth of a second in whole
// milliseconds (17 ms) since the last step. A last step that never happened
// (not a date-time) makes one due.
bool walkStepDue(boost::posix_time::ptime lastStep, boost::posix_time::ptime now);
