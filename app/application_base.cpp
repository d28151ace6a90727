/*
 * Brings up an Ogre window with one camera, a shader-based material scheme and OIS input, then
 * hands control to Ogre's render loop. Setup runs graphics first, since input needs the window's
 * handle, and stops at the first step that fails. While rendering, Ogre calls back at each frame
 * start, where the devices are captured and window messages are pumped. The root owns the window
 * and scene manager, so everything that refers to them is released before the root is deleted.
 */
#include "app/application_base.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <OgreBitesConfigDialog.h>
#include <OgreCamera.h>
#include <OgreException.h>
#include <OgreLogManager.h>
#include <OgreRenderWindow.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>
#include <OgreTechnique.h>
#include <OgreViewport.h>
#include <RTShaderSystem/OgreRTShaderSystem.h>

#include <OISException.h>
#include <OISInputManager.h>

#include "app/x11_desktop.h"

namespace {

// Relative to the working directory, so the same program finds or misses its resources depending
// on where it is started.
const char* const mediaFolder = "./media";

// Creates one buffered input object of the given type, or null when OIS has
// no such device.
OIS::Object* createDevice(OIS::InputManager* manager, OIS::Type type)
{
    try {
        return manager->createInputObject(type, true, "");
    } catch (const OIS::Exception&) {
        // Null instead of an exception makes each device optional: setupInput skips it and carries
        // on.
        return nullptr;
    }
}

}  // namespace

void reportSetupFailure(const std::string& text)
{
    // The log manager normally comes into being with the root, so a failure reported earlier, such
    // as an unreachable display, reaches standard error only.
    if (Ogre::LogManager* logs = Ogre::LogManager::getSingletonPtr())
        logs->logMessage(text, Ogre::LML_CRITICAL);
    std::fprintf(stderr, "tervalen: %s\n", text.c_str());
}

ApplicationBase::ApplicationBase()
    : root(nullptr),
      window(nullptr),
      sceneManager(nullptr),
      inputManager(nullptr),
      keyboard(nullptr),
      mouse(nullptr),
      listenedWindow(nullptr)
{
}

// Releases in reverse order of dependence: devices before their input manager, and the shader
// generator and window registration before the root. It also copes with a setup that stopped
// early, because null members are skipped.
ApplicationBase::~ApplicationBase()
{
    if (inputManager) {
        // Keyboard, mouse and joysticks are all in inputDevices, so this loop destroys each
        // exactly once; the typed members are only aliases.
        for (OIS::Object* device : inputDevices)
            inputManager->destroyInputObject(device);
        OIS::InputManager::destroyInputSystem(inputManager);
        inputManager = nullptr;
        keyboard = nullptr;
        mouse = nullptr;
    }
    Ogre::RTShader::ShaderGenerator::destroy();
    joysticks.clear();
    joysticks.shrink_to_fit();
    inputDevices.clear();
    inputDevices.shrink_to_fit();
    // Must precede the deletion of the root, which destroys the window that the registry still
    // points to.
    stopListeningToWindow();
    delete root;
    root = nullptr;
}

bool ApplicationBase::frameStarted(const Ogre::FrameEvent&)
{
    captureInput();
    // A false result from a frame listener would end the rendering loop.
    return true;
}

bool ApplicationBase::frameRenderingQueued(const Ogre::FrameEvent&)
{
    return true;
}

bool ApplicationBase::setup(int, char**)
{
    return setupOgre() && setupInput() && createScene();
}

int ApplicationBase::run()
{
    // Blocks until rendering ends, and needs the root that a successful setup leaves behind.
    root->startRendering();
    return 0;
}

bool ApplicationBase::createRootAndConfigure()
{
    // A repeated call starts afresh: the old window is unregistered while it still exists, then
    // the root goes, and the pointers to objects it owned are cleared.
    stopListeningToWindow();
    delete root;
    root = nullptr;
    window = nullptr;
    sceneManager = nullptr;

    // Ogre's GL render system, its window and its configuration dialog all
    // need an X display.
    if (!X11Desktop::displayReachable()) {
        const char* name = std::getenv("DISPLAY");
        reportSetupFailure(std::string("No X display could be opened (DISPLAY is ") +
                           (name ? std::string("\"") + name + "\"" : std::string("not set")) +
                           "); the render window and Ogre's configuration dialog need one.");
        return false;
    }
    {
        // The inner block limits the guard to the root's construction, which loads the plugins;
        // the dialog and the window creation run after it has ended.
        X11Desktop::CloseProtocolGuard closeProtocol;
        root = new Ogre::Root("plugins.cfg", "ogre.cfg", "Ogre.log");
    }
    if (root->getAvailableRenderers().empty()) {
        reportSetupFailure("No Ogre render system is available: plugins.cfg is missing or names none that loads.");
        return false;
    }

    // The stored configuration is read first even when the dialog is forced, so the dialog can
    // open with the stored values.
    if (root->restoreConfig() && !isConfigDialogForced())
        return true;
    Ogre::ConfigDialog* dialog = OgreBites::getNativeConfigDialog();
    if (!dialog) {
        reportSetupFailure("Ogre's configuration dialog is not available.");
        return false;
    }
    return root->showConfigDialog(dialog);
}

void ApplicationBase::listenToWindowAndFrames()
{
    // The message pump serves only windows in this registry, so the window must exist and be added
    // before the first frame.
    OgreBites::WindowEventUtilities::_addRenderWindow(window);
    listenToWindow();
    root->addFrameListener(this);
    root->addFrameListener(&messagePump);
}

void ApplicationBase::listenToWindow()
{
    // Both setupOgre and setupInput lead here; without this check the listener would be registered
    // twice and receive each event twice.
    if (listenedWindow == window)
        return;
    OgreBites::WindowEventUtilities::addWindowEventListener(window, this);
    listenedWindow = window;
}

void ApplicationBase::stopListeningToWindow()
{
    if (!listenedWindow)
        return;
    OgreBites::WindowEventUtilities::removeWindowEventListener(listenedWindow, this);
    OgreBites::WindowEventUtilities::_removeRenderWindow(listenedWindow);
    listenedWindow = nullptr;
}

bool ApplicationBase::mediaFolderPresent()
{
    // With an error code the check does not throw; a path that cannot be examined counts as
    // missing.
    std::error_code error;
    if (std::filesystem::is_directory(mediaFolder, error))
        return true;
    reportSetupFailure(std::string("The resource folder ") + mediaFolder +
                       " is missing; run tervalen from its run folder.");
    return false;
}

bool ApplicationBase::setupOgre()
{
    if (!createRootAndConfigure())
        return false;

    try {
        window = root->initialise(true, "OGRE Render Window", "");
    } catch (const Ogre::Exception& error) {
        // A failure thrown as an exception becomes a null window, so both kinds of failure leave
        // through the check below.
        reportSetupFailure("The render system could not open its window: " + error.getDescription());
        window = nullptr;
    }
    if (!window)
        return false;
    listenToWindowAndFrames();

    sceneManager = root->createSceneManager(Ogre::DefaultSceneManagerFactory::FACTORY_TYPE_NAME, "");
    Ogre::Camera* camera = sceneManager->createCamera("defaultCamera");
    camera->setNearClipDistance(0.1f);
    camera->setFarClipDistance(100.0f);

    Ogre::Viewport* viewport = window->addViewport(camera, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    viewport->setBackgroundColour(Ogre::ColourValue::White);
    // Converting before dividing keeps the fraction: 1280 by 720 gives about 1.78, where integer
    // division would give 1.
    camera->setAspectRatio(Ogre::Real(viewport->getActualWidth()) / Ogre::Real(viewport->getActualHeight()));

    if (!mediaFolderPresent())
        return false;
    Ogre::ResourceGroupManager& resources = Ogre::ResourceGroupManager::getSingleton();
    resources.addResourceLocation(mediaFolder, "FileSystem", Ogre::RGN_DEFAULT);

    // When the generator cannot be initialised, setup continues without the scheme. The scene
    // manager must already exist, because it is registered here.
    if (Ogre::RTShader::ShaderGenerator::initialize()) {
        resources.addResourceLocation("./media/RTShaderLib.zip", "Zip", Ogre::RGN_DEFAULT);
        resources.addResourceLocation("./media/RTShaderCache", "FileSystem", Ogre::RGN_DEFAULT);
        Ogre::RTShader::ShaderGenerator& generator = Ogre::RTShader::ShaderGenerator::getSingleton();
        generator.setShaderCachePath("./media/RTShaderCache");
        generator.addSceneManager(sceneManager);

        const Ogre::String& scheme = Ogre::RTShader::ShaderGenerator::DEFAULT_SCHEME_NAME;
        generator.createOrRetrieveRenderState(scheme).first->reset();
        // With this scheme active, a material lacking a technique for it makes Ogre call
        // handleSchemeNotFound on this object.
        Ogre::MaterialManager::getSingleton().setActiveScheme(scheme);
        Ogre::MaterialManager::getSingleton().addListener(this, scheme);
    }

    // Comes after all locations are added, because this parses the scripts found in them.
    resources.initialiseAllResourceGroups();
    return true;
}

bool ApplicationBase::setupInput()
{
    unsigned long handle = 0;
    window->getCustomAttribute("WINDOW", &handle);

    // The X11 counterparts of a shared, non-exclusive mouse: neither mouse nor
    // keyboard is grabbed and the pointer stays visible.
    OIS::ParamList parameters;
    // OIS takes its parameters as text, so the X window id is passed in decimal.
    parameters.insert({"WINDOW", std::to_string(handle)});
    parameters.insert({"x11_mouse_grab", "false"});
    parameters.insert({"x11_mouse_hide", "false"});
    parameters.insert({"x11_keyboard_grab", "false"});
    inputManager = OIS::InputManager::createInputSystem(parameters);

    keyboard = dynamic_cast<OIS::Keyboard*>(createDevice(inputManager, OIS::OISKeyboard));
    if (keyboard) {
        keyboard->setEventCallback(this);
        // Membership in this list is what gets a device captured every frame and destroyed at the
        // end.
        inputDevices.push_back(keyboard);
    }

    mouse = dynamic_cast<OIS::Mouse*>(createDevice(inputManager, OIS::OISMouse));
    if (mouse) {
        mouse->setEventCallback(this);
        inputDevices.push_back(mouse);
        // OIS keeps width and height mutable in its otherwise constant state; they bound the
        // absolute pointer position, so they are set to the window's size.
        const OIS::MouseState& state = mouse->getMouseState();
        state.width = int(window->getWidth());
        state.height = int(window->getHeight());
    }

    int joystickCount = inputManager->getNumberOfDevices(OIS::OISJoyStick);
    for (int i = 0; i < joystickCount; ++i) {
        OIS::Object* device = createDevice(inputManager, OIS::OISJoyStick);
        if (auto* joystick = dynamic_cast<OIS::JoyStick*>(device)) {
            joystick->setEventCallback(this);
            inputDevices.push_back(joystick);
            joysticks.push_back(joystick);
        } else if (device) {
            // An object of another type would be in no list, so nothing would destroy it later.
            inputManager->destroyInputObject(device);
        }
    }

    // Changes nothing after the setupOgre above; it serves an override that has not registered the
    // window.
    listenToWindow();
    return true;
}

void ApplicationBase::captureInput()
{
    if (!inputManager)
        return;
    // The devices are buffered, so capturing them is what triggers the key, mouse and joystick
    // callbacks.
    for (OIS::Object* device : inputDevices)
        device->capture();
}

bool ApplicationBase::createScene()
{
    return true;
}

bool ApplicationBase::isConfigDialogForced()
{
    return X11Desktop::controlKeyHeld();
}

bool ApplicationBase::keyPressed(const OIS::KeyEvent&)
{
    return true;
}

bool ApplicationBase::keyReleased(const OIS::KeyEvent&)
{
    return true;
}

bool ApplicationBase::mouseMoved(const OIS::MouseEvent&)
{
    return true;
}

bool ApplicationBase::mousePressed(const OIS::MouseEvent&, OIS::MouseButtonID)
{
    return true;
}

bool ApplicationBase::mouseReleased(const OIS::MouseEvent&, OIS::MouseButtonID)
{
    return true;
}

bool ApplicationBase::buttonPressed(const OIS::JoyStickEvent&, int)
{
    return true;
}

bool ApplicationBase::buttonReleased(const OIS::JoyStickEvent&, int)
{
    return true;
}

bool ApplicationBase::axisMoved(const OIS::JoyStickEvent&, int)
{
    return true;
}

bool ApplicationBase::sliderMoved(const OIS::JoyStickEvent&, int)
{
    return true;
}

bool ApplicationBase::povMoved(const OIS::JoyStickEvent&, int)
{
    return true;
}

bool ApplicationBase::vector3Moved(const OIS::JoyStickEvent&, int)
{
    return true;
}

// Builds a technique for the missing scheme from the material's default one, has its shaders
// generated, then finds it by scheme name among the material's techniques. Null leaves Ogre to
// fall back on a technique the material already has.
Ogre::Technique* ApplicationBase::handleSchemeNotFound(unsigned short, const Ogre::String& schemeName,
                                                       Ogre::Material* originalMaterial, unsigned short,
                                                       const Ogre::Renderable*)
{
    Ogre::RTShader::ShaderGenerator& generator = Ogre::RTShader::ShaderGenerator::getSingleton();
    if (!generator.createShaderBasedTechnique(*originalMaterial, Ogre::MaterialManager::DEFAULT_SCHEME_NAME,
                                              schemeName, false))
        return nullptr;
    generator.validateMaterial(schemeName, originalMaterial->getName(),
                               Ogre::ResourceGroupManager::AUTODETECT_RESOURCE_GROUP_NAME);
    for (Ogre::Technique* technique : originalMaterial->getTechniques()) {
        if (technique->getSchemeName() == schemeName)
            return technique;
    }
    return nullptr;
}

bool ApplicationBase::WindowMessagePump::frameStarted(const Ogre::FrameEvent&)
{
    OgreBites::WindowEventUtilities::messagePump();
    return true;
}
