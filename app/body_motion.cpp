/*
 * Turns held keys, mouse movement and elapsed time into walking steps and a heading, without
 * keeping any state.
 */
#include "app/body_motion.h"

#include <OgreMath.h>
#include <OgreQuaternion.h>

Ogre::Vector3 walkStep(const WalkKeys& keys, float bodyYaw)
{
    Ogre::Vector3 step(0.0f, 0.0f, 0.0f);
    if (keys.forward)
        step.z -= 1.0f;
    if (keys.back)
        step.z += 1.0f;
    if (keys.right)
        step.x += 1.0f;
    if (keys.left)
        step.x -= 1.0f;
    // Diagonals are not normalised: forward and right give (0.1, 0, -0.1), about 0.14 long.
    step *= 0.1f;
    return Ogre::Quaternion(Ogre::Radian(bodyYaw), Ogre::Vector3::UNIT_Y) * step;
}

float turnedYaw(float bodyYaw, int relativeX, int width)
{
    if (width <= 0)
        return bodyYaw;
    return bodyYaw - float(relativeX) / float(width) * Ogre::Math::PI;
}

bool walkStepDue(boost::posix_time::ptime lastStep, boost::posix_time::ptime now)
{
    if (lastStep.is_special())
        return true;
    // The division drops fractions, so 16.9 ms counts as 16 and is not yet due.
    const long long elapsedMilliseconds = (now - lastStep).total_microseconds() / 1000;
    return !(float(elapsedMilliseconds) < 16.666666f);
}
