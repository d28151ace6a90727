#pragma once

#include <string>

#include <OgreRenderTargetListener.h>
#include <OgreSceneManager.h>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "app/application_base.h"
#include "app/frame_statistics.h"
#include "app/hmd_reopener.h"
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

    bool frameStarted(const Ogre::FrameEvent& event) override;
    bool frameRenderingQueued(const Ogre::FrameEvent& event) override;

    bool setup(int argc, char** argv) override;
    bool setupOgre() override;
    void captureInput() override;
    bool createScene() override;

    void windowClosed(Ogre::RenderWindow* renderWindow) override;
    bool keyReleased(const OIS::KeyEvent& event) override;

    // Puts the two distortion meshes into the window's render queue (they
    // hang on no scene node).
    void postFindVisibleObjects(Ogre::SceneManager* source, Ogre::SceneManager::IlluminationRenderStage stage,
                                Ogre::Viewport* viewport) override;

private:
    // Starts the HMD runtime and opens the first HMD; false (with the reason
    // in the log) when there is none.
    bool initialiseVisor();
    // The render texture with both eyes, the eye cameras and viewports, the
    // distortion meshes and the raw-view rectangle; false (with a message)
    // when a material, the render texture or the sky cannot be had.
    bool setupVisorRendering();
    // The window: on the HMD's panel, or an ordinary one when asked for.
    bool openWindow();
    bool useOrdinaryWindow();
    unsigned long windowHandle() const;
    static std::string debugStartupFilePath();
    // Mouse turn and keyboard walk.
    void updateMovement();
    // Says in the log when head tracking stops (the service is gone) and
    // when it comes back; while the HMD is lost, opens it again and resumes
    // with the new one.
    void watchTracking();
    // Takes over a newly opened HMD from the lost one: closes the old,
    // binds the window, asks for the capabilities and tracking, and rebuilds
    // the eye set-up when the optics differ.
    void resumeWith(HmdDescriptor* opened);
    // Per eye from the HMD: the distortion mesh and its entity (replacing
    // any earlier ones), the eye render parameters, offsets and texture
    // coordinate scale; the eye texture and its viewports stay.
    void buildEyeOptics();
    // The eye cameras' frusta from the eye render parameters.
    void setEyeFrusta();

    // Shows or hides the full-screen rectangle with the undistorted eye
    // texture; each call flips the one process-wide flag first.
    void toggleRawView();

    Ogre::Rectangle2D* rawViewRect;
    Ogre::RenderTarget* renderTexture;
    Ogre::SceneManager* worldSceneManager;
    bool visorReady;
    HmdDescriptor* hmd;
    PixelRect eyeViewports[2];
    PixelSize eyeTextureSize;
    EyeRenderParams eyeParams[2];
    UvScaleOffset eyeUvScaleOffset[2];
    RigidPose eyePoses[2];
    float bodyYaw;
    float bodyX;
    float eyeHeight;
    float bodyZ;
    boost::posix_time::ptime lastMoveTime;
    // Each eye's offset of its view from the head centre (runtime's eye
    // render parameters).
    Vec3f eyeOffsets[2];
    // Whether the last frame had head tracking.
    bool tracking;
    HmdReopener reopener;
    FrameStatistics statistics;
};
