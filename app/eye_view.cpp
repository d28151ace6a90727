/*
 * Converts the runtime's poses, field-of-view tangents and matrices into Ogre's camera terms,
 * keeping no state of its own.
 */
#include "app/eye_view.h"

#include <OgreCamera.h>

namespace {

constexpr float eyeNearClip = 0.001f;
constexpr float eyeFarClip = 100000.0f;

}  // namespace

EyeCameraPlacement placeEyeCamera(float bodyYaw, const Ogre::Vector3& body, const RigidPose& head,
                                  const Vec3f& eyeOffset)
{
    const Ogre::Quaternion heading(Ogre::Radian(bodyYaw), Ogre::Vector3::UNIT_Y);
    // Ogre's quaternion constructor takes w first.
    const Ogre::Quaternion headTurn(head.orientation.w, head.orientation.x, head.orientation.y,
                                    head.orientation.z);
    const Ogre::Quaternion orientation = heading * headTurn;
    const Ogre::Vector3 headPosition(head.position.x, head.position.y, head.position.z);
    const Ogre::Vector3 eyeInHead(-eyeOffset.x, -eyeOffset.y, -eyeOffset.z);
    // With no rotation, a body at (0, 0, 5), a head at (0, 1.5, 0) and an offset of (0.03, 0, 0)
    // put the eye at (-0.03, 1.5, 5).
    return {body + heading * headPosition + orientation * eyeInHead, orientation};
}

void setEyeFrustum(Ogre::Camera* camera, const FovTangents& fov)
{
    camera->setNearClipDistance(eyeNearClip);
    camera->setFarClipDistance(eyeFarClip);
    // Extents on the near plane, in view space (y up).
    camera->setFrustumExtents(-fov.left * eyeNearClip, fov.right * eyeNearClip, fov.up * eyeNearClip,
                              -fov.down * eyeNearClip);
}

Ogre::Matrix4 toOgreMatrix(const Mat4f& m)
{
    return Ogre::Matrix4(m.m[0][0], m.m[0][1], m.m[0][2], m.m[0][3], m.m[1][0], m.m[1][1], m.m[1][2], m.m[1][3],
                         m.m[2][0], m.m[2][1], m.m[2][2], m.m[2][3], m.m[3][0], m.m[3][1], m.m[3][2], m.m[3][3]);
}
