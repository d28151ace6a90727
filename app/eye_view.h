#pragma once

#include <OgreMatrix4.h>
#include <OgreQuaternion.h>
#include <OgreVector.h>

#include "lvr/visor.h"

namespace Ogre {
class Camera;
}  // namespace Ogre

// Where an eye camera sits and which way it looks.
struct EyeCameraPlacement {
    Ogre::Vector3 position;
    Ogre::Quaternion orientation;
};

// The eye camera for a head pose in tracking space, carried by the viewer's
// body at `body` with heading `bodyYaw` (radians about +y): the orientation
// is the body's heading applied after the head's rotation; the position is
// the body point plus the head position turned by the heading, plus the eye's
// place in the head turned by the whole orientation. `eyeOffset` is the
// runtime's per-eye translation of the head-centred view, so the eye itself
// sits at its negation (the left eye's offset points right, the eye left).
EyeCameraPlacement placeEyeCamera(float bodyYaw, const Ogre::Vector3& body, const RigidPose& head,
                                  const Vec3f& eyeOffset);

// Sets the camera's clip distances (0.001 and 100000) and its frustum to the
// eye's field of view: from -left to +right and from -down to +up tangents,
// which is off-centre whenever the tangents differ.
void setEyeFrustum(Ogre::Camera* camera, const FovTangents& fov);

// The runtime's row-major matrix as an Ogre matrix (also row-major).
Ogre::Matrix4 toOgreMatrix(const Mat4f& m);
