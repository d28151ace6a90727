#pragma once

#include <string>
#include <vector>

#include <OgreFrameListener.h>
#include <OgreMaterialManager.h>
#include <OgreWindowEventUtilities.h>

#include <OISJoyStick.h>
#include <OISKeyboard.h>
#include <OISMouse.h>

namespace Ogre {
class Root;
class RenderWindow;
class SceneManager;
}  // namespace Ogre

namespace OIS {
class InputManager;
class Object;
}  // namespace OIS

// Writes a set-up failure into the demo's log at the critical level (when a
// log manager exists) and onto standard error.
void reportSetupFailure(const std::string& text);

// The reusable application frame: owns the Ogre root, the render window, the
// scene manager that draws into the window and the OIS input devices, and
// listens to frames, window events, keyboard, mouse, joysticks and missing
// material schemes.
class ApplicationBase : public Ogre::FrameListener,
                        public OgreBites::WindowEventListener,
                        public OIS::KeyListener,
                        public OIS::MouseListener,
                        public OIS::JoyStickListener,
                        public Ogre::MaterialManager::Listener {
public:
    ApplicationBase();

    bool frameStarted(const Ogre::FrameEvent& event) override;
    bool frameRenderingQueued(const Ogre::FrameEvent& event) override;
    ~ApplicationBase() override;

    virtual bool setup(int argc, char** argv);
    virtual int run();
    virtual bool setupOgre();
    virtual bool setupInput();
    virtual void captureInput();
    virtual bool createScene();
    virtual bool isConfigDialogForced();

    bool keyPressed(const OIS::KeyEvent& event) override;
    bool keyReleased(const OIS::KeyEvent& event) override;

    bool mouseMoved(const OIS::MouseEvent& event) override;
    bool mousePressed(const OIS::MouseEvent& event, OIS::MouseButtonID id) override;
    bool mouseReleased(const OIS::MouseEvent& event, OIS::MouseButtonID id) override;

    bool buttonPressed(const OIS::JoyStickEvent& event, int button) override;
    bool buttonReleased(const OIS::JoyStickEvent& event, int button) override;
    bool axisMoved(const OIS::JoyStickEvent& event, int axis) override;
    bool sliderMoved(const OIS::JoyStickEvent& event, int index) override;
    bool povMoved(const OIS::JoyStickEvent& event, int index) override;
    bool vector3Moved(const OIS::JoyStickEvent& event, int index) override;

    Ogre::Technique* handleSchemeNotFound(unsigned short schemeIndex, const Ogre::String& schemeName,
                                          Ogre::Material* originalMaterial, unsigned short lodIndex,
                                          const Ogre::Renderable* renderable) override;

    ApplicationBase(const ApplicationBase&) = delete;
    ApplicationBase& operator=(const ApplicationBase&) = delete;

protected:
    // The first steps of every Ogre set-up: a new root over "plugins.cfg",
    // "ogre.cfg" and "Ogre.log", then the stored configuration or, when there
    // is none or Control is held, Ogre's configuration dialog. False when the
    // configuration cannot be had (the dialog cancelled, no render system, no
    // display for the dialog).
    bool createRootAndConfigure();

    // Listens to the window's events and to every frame, and has the window's
    // messages pumped once per frame.
    void listenToWindowAndFrames();

    // Listens to the window's events; a repeated call changes nothing.
    void listenToWindow();

    // Takes the window out of the window-event registry (before its root
    // goes).
    void stopListeningToWindow();

    // True when the resource folder "./media" exists; otherwise says so.
    static bool mediaFolderPresent();

    Ogre::Root* root;
    Ogre::RenderWindow* window;
    Ogre::SceneManager* sceneManager;
    OIS::InputManager* inputManager;
    OIS::Keyboard* keyboard;
    OIS::Mouse* mouse;
    std::vector<OIS::JoyStick*> joysticks;
    std::vector<OIS::Object*> inputDevices;

private:
    // Ogre's rendering loop does not dispatch the window system's messages
    // here, so this listener does it at the start of every frame; that is how
    // a close request from the window manager reaches windowClosed.
    class WindowMessagePump : public Ogre::FrameListener {
    public:
        bool frameStarted(const Ogre::FrameEvent& event) override;
    };

    WindowMessagePump messagePump;
    Ogre::RenderWindow* listenedWindow;
};
