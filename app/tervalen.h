#pragma once

#include <OgreRenderTargetListener.h>
#include <OgreSceneManager.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "app/application_base.h"
#include "lvr/visor.h"

namespace Ogre {
class Rectangle2D;
class RenderTarget;
}  // namespace Ogre

// The demo: the application frame plus what showing the scene on the HMD
// needs (the HMD session, the eye render texture, the distortion meshes and
// the per-frame pose update).
class Tervalen : public ApplicationBase,
                 public Ogre::RenderTargetListener,
                 public Ogre::SceneManager::Listener {
public:
    Tervalen();
    ~Tervalen() override;

    bool setup(int argc, char** argv) override;
    void captureInput() override;

    void windowClosed(Ogre::RenderWindow* renderWindow) override;
    bool keyReleased(const OIS::KeyEvent& event) override;

private:
    // Shows or hides the full-screen rectangle with the undistorted eye
    // texture; each call flips the one process-wide flag first.
    void toggleRawView();

    Ogre::Rectangle2D* rawViewRect;
    Ogre::RenderTarget* renderTexture;
    Ogre::SceneManager* worldSceneManager;
    bool visorReady;
    HmdDescriptor* hmd;
    PixelRect eyeViewports[2];
    UvScaleOffset eyeUvScaleOffset[2];
    RigidPose eyePoses[2];
    float bodyYaw;
    float bodyX;
    float eyeHeight;
    float bodyZ;
    boost::posix_time::ptime lastMoveTime;
};
