#include "app/tervalen.h"

#include <memory>

#include <OgreLogManager.h>
#include <OgreMath.h>
#include <OgreRectangle2D.h>
#include <OgreRoot.h>
#include <OgreSceneNode.h>

#include <boost/date_time/posix_time/posix_time.hpp>

namespace {

// OIS key codes of the keys the demo reacts to on release.
constexpr int keyQ = 0x10;
constexpr int keyV = 0x2F;

const char* const rawViewNodeName = "renderRect2DSN";

// Holds "Tervalen.log". It is made before the Ogre root, so Ogre writes into
// it too, and closed at exit, after the root is gone.
std::unique_ptr<Ogre::LogManager> logManager;

}  // namespace

Tervalen::Tervalen()
    : rawViewRect(nullptr),
      renderTexture(nullptr),
      worldSceneManager(nullptr),
      visorReady(false),
      hmd(nullptr),
      eyeViewports{},
      eyeUvScaleOffset{},
      eyePoses{},
      bodyYaw(Ogre::Math::PI),
      bodyX(0.0f),
      eyeHeight(1.6f),
      bodyZ(-5.0f),
      lastMoveTime(boost::posix_time::not_a_date_time)
{
}

Tervalen::~Tervalen()
{
    // With an HMD session the runtime is shut down first, before any Ogre or
    // input object goes; the session does not exist yet, so visorReady stays
    // false.
    delete rawViewRect;
    rawViewRect = nullptr;
}

bool Tervalen::setup(int argc, char** argv)
{
    if (!logManager) {
        logManager = std::make_unique<Ogre::LogManager>();
        logManager->createLog("Tervalen.log", true, false, false);
    }

    if (!ApplicationBase::setup(argc, argv))
        return false;
    lastMoveTime = boost::posix_time::microsec_clock::universal_time();
    return true;
}

void Tervalen::captureInput()
{
    ApplicationBase::captureInput();
}

void Tervalen::windowClosed(Ogre::RenderWindow*)
{
    root->queueEndRendering(true);
}

bool Tervalen::keyReleased(const OIS::KeyEvent& event)
{
    if (event.key == keyQ)
        root->queueEndRendering(true);
    if (event.key == keyV)
        toggleRawView();
    return true;
}

void Tervalen::toggleRawView()
{
    static bool rawViewVisible = false;
    rawViewVisible = !rawViewVisible;
    if (sceneManager && sceneManager->hasSceneNode(rawViewNodeName))
        sceneManager->getSceneNode(rawViewNodeName)->setVisible(rawViewVisible, true);
}
