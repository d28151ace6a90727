/*
 * Runs the demo from start to shutdown. setup() opens the HMD, then the window, the eye texture
 * and the scene, in that order because later steps read what earlier ones made. In each frame
 * frameStarted() moves the body, checks tracking and sets the eye cameras and the distortion
 * shader constants; the world is then drawn into the eye texture, and postFindVisibleObjects()
 * queues the meshes that bring this texture to the window. frameRenderingQueued() ends the timing
 * that frameStarted() began. When the HMD is lost, resumeWith() swaps in another and keeps the eye
 * texture.
 */
#include "app/tervalen.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <OgreCamera.h>
#include <OgreEntity.h>
#include <OgreException.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreLogManager.h>
#include <OgreMaterialManager.h>
#include <OgreMath.h>
#include <OgreMeshManager.h>
#include <OgrePass.h>
#include <OgreRectangle2D.h>
#include <OgreRenderQueue.h>
#include <OgreRenderTexture.h>
#include <OgreRenderWindow.h>
#include <OgreResourceGroupManager.h>
#include <OgreRoot.h>
#include <OgreSceneNode.h>
#include <OgreSubEntity.h>
#include <OgreTechnique.h>
#include <OgreTextureManager.h>
#include <OgreViewport.h>
#include <RTShaderSystem/OgreRTShaderSystem.h>

#include <OISKeyboard.h>
#include <OISMouse.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "app/body_motion.h"
#include "app/demo_scene.h"
#include "app/distortion_mesh.h"
#include "app/eye_view.h"
#include "app/render_schemes.h"
#include "app/x11_desktop.h"

namespace {

// OIS key codes of the keys the demo reacts to on release.
constexpr int keyQ = 0x10;
constexpr int keyV = 0x2F;

const char* const rawViewNodeName = "renderRect2DSN";
const char* const renderTextureName = "RttTex";
const char* const skyMaterialName = "Examples/CloudySky";

// HMD capabilities the demo enables, and the tracking it asks for.
constexpr uint32_t demoHmdCaps = 0x0280;
constexpr uint32_t demoTrackingSupported = 0x0070;
constexpr uint32_t demoTrackingRequired = 0x0000;
constexpr uint32_t distortionGridCaps = 3;

// Holds "Tervalen.log". It is made before the Ogre root, so Ogre writes into
// it too, and closed at exit, after the root is gone.
std::unique_ptr<Ogre::LogManager> logManager;

void logCritical(const std::string& text)
{
    // Critical messages are logged whatever detail level the log is set to.
    Ogre::LogManager::getSingleton().logMessage(text, Ogre::LML_CRITICAL);
}

// The suffix, 0 or 1, of per-eye names such as "camera0" and "distMesh1", by which later code
// finds the objects again.
std::string eyeDigit(EyeIndex eye)
{
    return std::to_string(eye);
}

}  // namespace

// Tracking starts as true so that a first frame without it is logged as a loss. The walk clock has
// no valid time until setup() sets it at its end.
Tervalen::Tervalen()
    : rawViewRect(nullptr),
      renderTexture(nullptr),
      worldSceneManager(nullptr),
      visorReady(false),
      hmd(nullptr),
      eyeViewports{},
      eyeTextureSize{},
      eyeParams{},
      eyeUvScaleOffset{},
      eyePoses{},
      bodyYaw(Ogre::Math::PI),
      bodyX(0.0f),
      eyeHeight(1.6f),
      bodyZ(-5.0f),
      lastMoveTime(boost::posix_time::not_a_date_time),
      eyeOffsets{},
      tracking(true)
{
}

Tervalen::~Tervalen()
{
    // The runtime goes first, before any Ogre or input object; the HMD is not
    // closed on its own.
    if (visorReady) {
        if (statistics.frameCount() > 0)
            logCritical(statistics.summary());
        // The reopener's own destructor runs after this body, which is too late: an attempt still
        // running must be settled while the runtime is up.
        reopener.finish();
        visorCleanup();
        visorReady = false;
        hmd = nullptr;
    }
    // The rectangle was made with new, not through a scene manager, so it is freed here. It is
    // null when set-up stopped early, and deleting null does nothing.
    delete rawViewRect;
    rawViewRect = nullptr;
}

// The first step that fails ends set-up, and the destructor then takes down what exists. The HMD
// comes before Ogre because openWindow() reads its position and resolution, and createScene()
// comes after setupVisorRendering() because it fills the world scene manager made there.
bool Tervalen::setup(int, char**)
{
    // Ogre allows one LogManager at a time, hence the check. The flags make this the default log,
    // written to the file but not to the debugger output.
    if (!logManager) {
        logManager = std::make_unique<Ogre::LogManager>();
        logManager->createLog("Tervalen.log", true, false, false);
    }

    if (!initialiseVisor())
        return false;
    if (!setupOgre())
        return false;
    if (!setupVisorRendering())
        return false;
    if (!setupInput())
        return false;
    if (!createScene())
        return false;
    // Set last, so that the time spent loading does not count towards the first walk step.
    lastMoveTime = boost::posix_time::microsec_clock::universal_time();
    return true;
}

bool Tervalen::initialiseVisor()
{
    if (!visorStartup()) {
        reportSetupFailure("Initalization for LibLVR is failed.");
        return false;
    }
    // From here on the runtime is up and is shut down with the demo.
    visorReady = true;
    hmd = visorOpenHmd(0);
    if (!hmd) {
        reportSetupFailure("HMD is not found.");
        return false;
    }
    return true;
}

bool Tervalen::setupOgre()
{
    if (!createRootAndConfigure())
        return false;
    if (!openWindow())
        return false;
    // The window must exist by now, since it is what gets listened to.
    listenToWindowAndFrames();

    if (!mediaFolderPresent())
        return false;
    Ogre::ResourceGroupManager& resources = Ogre::ResourceGroupManager::getSingleton();
    resources.addResourceLocation("./media", "FileSystem", Ogre::RGN_DEFAULT);
    // When the generator does not start, set-up goes on without its library and listener, and
    // addToShaderGenerator() later does nothing.
    if (Ogre::RTShader::ShaderGenerator::initialize()) {
        resources.addResourceLocation("./media/RTShaderLib.zip", "Zip", Ogre::RGN_DEFAULT);
        resources.addResourceLocation("./media/RTShaderCache", "FileSystem", Ogre::RGN_DEFAULT);
        Ogre::RTShader::ShaderGenerator::getSingleton().setShaderCachePath("./media/RTShaderCache");
        // Every scheme: the window's and the eyes' are named after their
        // scene managers.
        Ogre::MaterialManager::getSingleton().addListener(this);
    }
    // This parses the material scripts, so the window's render system, the resource locations and
    // the scheme listener have to be in place first.
    resources.initialiseAllResourceGroups();
    return true;
}

// An ordinary window is chosen for an HMD without a product name, for a forced configuration
// dialog, or when the debug file exists in the working directory. The tests run in that order and
// the first match decides.
bool Tervalen::useOrdinaryWindow()
{
    if (!hmd || !hmd->productName || hmd->productName[0] == '\0')
        return true;
    if (isConfigDialogForced())
        return true;
    // With an error code the file test does not throw; if it fails, the answer is false and the
    // window goes to the HMD's panel.
    std::error_code error;
    return std::filesystem::exists(debugStartupFilePath(), error);
}

bool Tervalen::openWindow()
{
    try {
        if (useOrdinaryWindow()) {
            window = root->initialise(true, "OGRE Render Window", "");
        } else {
            // Passing false keeps Ogre from making its own window, so that a borderless one of the
            // panel's resolution can be placed where the HMD lies on the desktop. It is not a
            // full-screen window.
            root->initialise(false, "OGRE Render Window", "");
            Ogre::NameValuePairList parameters;
            parameters["top"] = std::to_string(hmd->desktopPosition.y);
            parameters["left"] = std::to_string(hmd->desktopPosition.x);
            parameters["border"] = "none";
            window = root->createRenderWindow("Tervalen Test", unsigned(hmd->resolution.width),
                                              unsigned(hmd->resolution.height), false, &parameters);
            X11Desktop::removeWindowDecorations(windowHandle());
        }
    } catch (const Ogre::Exception& error) {
        // An Ogre failure becomes a false result here, so setup() stops in the normal way instead
        // of by an exception.
        reportSetupFailure("The render system could not open its window: " + error.getDescription());
        window = nullptr;
    }
    return window != nullptr;
}

unsigned long Tervalen::windowHandle() const
{
    // Ogre writes the X11 window id through the pointer; the handle stays 0 if nothing is written.
    // The window must be open before this is called.
    unsigned long handle = 0;
    window->getCustomAttribute("WINDOW", &handle);
    return handle;
}

std::string Tervalen::debugStartupFilePath()
{
    return "debug_startup.txt";
}

// Three scene managers share the work: sceneManager draws the window, worldSceneManager draws the
// eyes into the texture, and an empty one clears that texture. The steps depend on each other: the
// texture size feeds the optics, and the optics feed the eye frusta.
bool Tervalen::setupVisorRendering()
{
    visorBindWindow(hmd, windowHandle(), nullptr, nullptr);

    PixelSize eyeTextureSizes[2];
    for (EyeIndex eye = 0; eye < 2; ++eye)
        eyeTextureSizes[eye] = visorRecommendedEyeTextureSize(hmd, eye, hmd->recommendedFov[eye], 1.0f);
    // The eyes lie side by side in one texture, each getting half the summed width and the larger
    // height. Widths of 1000 and 1001 give 2001: both viewports are 1000 wide, the second starts
    // at 1001 and column 1000 stays unused.
    const int textureWidth = eyeTextureSizes[0].width + eyeTextureSizes[1].width;
    const int textureHeight = std::max(eyeTextureSizes[0].height, eyeTextureSizes[1].height);
    eyeViewports[0] = {{0, 0}, {textureWidth / 2, textureHeight}};
    eyeViewports[1] = {{(textureWidth + 1) / 2, 0}, {textureWidth / 2, textureHeight}};

    try {
        // Thrown into the handler below, so an empty size is reported with the same message as a
        // failed texture.
        if (textureWidth <= 0 || textureHeight <= 0)
            throw std::runtime_error("the HMD recommends an empty eye texture");
        Ogre::TexturePtr texture = Ogre::TextureManager::getSingleton().createManual(
            renderTextureName, Ogre::RGN_DEFAULT, Ogre::TEX_TYPE_2D, unsigned(textureWidth),
            unsigned(textureHeight), 0, Ogre::PF_R8G8B8, Ogre::TU_RENDERTARGET, nullptr, false, 0);
        renderTexture = texture->getBuffer(0, 0)->getRenderTarget(0);
        renderTexture->setAutoUpdated(true);
        // The size is read back from the texture rather than taken from the request, because the
        // texture coordinate scale must match what was really made.
        eyeTextureSize = {int32_t(texture->getWidth()), int32_t(texture->getHeight())};
    } catch (const std::exception& error) {
        reportSetupFailure("The eye render texture \"" + std::string(renderTextureName) + "\" (" +
                           std::to_string(textureWidth) + " x " + std::to_string(textureHeight) +
                           ") could not be made: " + error.what());
        return false;
    }

    sceneManager =
        root->createSceneManager(Ogre::DefaultSceneManagerFactory::FACTORY_TYPE_NAME, "defaultSceneManager");
    addToShaderGenerator(sceneManager);

    // The materials come before buildEyeOptics(), which looks them up by name to give them to the
    // mesh entities.
    for (EyeIndex eye = 0; eye < 2; ++eye) {
        if (!prepareDistortionMaterial(eye, renderTextureName))
            return false;
    }
    buildEyeOptics();

    visorSetHmdCaps(hmd, demoHmdCaps);
    visorStartTracking(hmd, demoTrackingSupported, demoTrackingRequired);

    Ogre::Camera* windowCamera = sceneManager->createCamera("defaultCamera");
    // The listener is registered on the window's scene manager and not on the world's, so the
    // distortion meshes are queued for the window and not drawn into the eye texture.
    sceneManager->addListener(this);
    Ogre::Viewport* windowViewport = window->addViewport(windowCamera, 0, 0.0f, 0.0f, 1.0f, 1.0f);
    windowViewport->setBackgroundColour(Ogre::ColourValue(0.0f, 0.0f, 0.0f, 1.0f));
    windowViewport->setMaterialScheme(rtssSchemeName(sceneManager));
    windowCamera->setNearClipDistance(0.0001f);
    windowCamera->setFarClipDistance(100000.0f);

    worldSceneManager =
        root->createSceneManager(Ogre::DefaultSceneManagerFactory::FACTORY_TYPE_NAME, "actualSceneManager");
    addToShaderGenerator(worldSceneManager);
    // Checked before use so that the message can name the material and the folder it belongs in.
    if (!Ogre::MaterialManager::getSingleton().resourceExists(skyMaterialName, Ogre::RGN_DEFAULT)) {
        reportSetupFailure(std::string("The sky material \"") + skyMaterialName + "\" is missing from ./media.");
        return false;
    }
    // Curvature 5, 8 texture repeats, 4000 units away in 16 x 16 segments. The dome is drawn
    // first, so scene objects appear in front of it.
    worldSceneManager->setSkyDome(true, skyMaterialName, 5.0f, 8.0f, 4000.0f, true, Ogre::Quaternion::IDENTITY, 16,
                                  16, -1, Ogre::RGN_DEFAULT);

    // The empty scene's viewport covers the whole texture at z-order 0 and clears it once per
    // frame. The eye viewports follow at 1 and 2 and do not clear, so neither needs a background
    // of its own.
    Ogre::SceneManager* dummySceneManager =
        root->createSceneManager(Ogre::DefaultSceneManagerFactory::FACTORY_TYPE_NAME, "dummySceneManager");
    Ogre::Camera* dummyCamera = dummySceneManager->createCamera("dummyCamera");
    renderTexture->addViewport(dummyCamera, 0)->setAutoUpdated(true);

    for (EyeIndex eye = 0; eye < 2; ++eye) {
        Ogre::Camera* camera = worldSceneManager->createCamera("camera" + eyeDigit(eye));
        // Each camera hangs on its own node, because frameStarted() moves the parent node and not
        // the camera.
        worldSceneManager->getRootSceneNode()->createChildSceneNode()->attachObject(camera);
        // The left edge is eye * 0.5, so eye 0 gets the left half and eye 1 the right. Z-orders
        // must differ within a render target, hence eye + 1.
        Ogre::Viewport* viewport = renderTexture->addViewport(camera, eye + 1, float(eye) * 0.5f, 0.0f, 0.5f, 1.0f);
        viewport->setClearEveryFrame(false);
        viewport->setOverlaysEnabled(false);
        viewport->setMaterialScheme(rtssSchemeName(worldSceneManager));
        camera->setAspectRatio(float(viewport->getActualWidth()) / float(viewport->getActualHeight()));
    }
    setEyeFrusta();

    delete rawViewRect;
    rawViewRect = new Ogre::Rectangle2D(true, Ogre::HardwareBuffer::HBU_DYNAMIC_WRITE_ONLY);
    // The corners are in screen coordinates from -1 to 1 and so span the full window, whatever its
    // camera does.
    rawViewRect->setCorners(-1.0f, 1.0f, 1.0f, -1.0f);
    // An infinite box keeps the rectangle from being culled.
    rawViewRect->setBoundingBox(Ogre::AxisAlignedBox::BOX_INFINITE);
    Ogre::MaterialPtr rawViewMaterial = Ogre::MaterialManager::getSingleton().create("RttMat", Ogre::RGN_DEFAULT);
    Ogre::Pass* rawViewPass = rawViewMaterial->getTechnique(0)->getPass(0);
    rawViewPass->setLightingEnabled(false);
    rawViewPass->createTextureUnitState(renderTextureName, 0);
    rawViewRect->setMaterial(rawViewMaterial);
    Ogre::SceneNode* rawViewNode = sceneManager->getRootSceneNode()->createChildSceneNode(
        rawViewNodeName, Ogre::Vector3::ZERO, Ogre::Quaternion::IDENTITY);
    rawViewNode->attachObject(rawViewRect);
    // Hidden at first, in step with the flag in toggleRawView() that starts as false.
    rawViewNode->setVisible(false, true);
    return true;
}

// Runs at set-up and again when a reopened HMD has other optics. It needs the eye texture size,
// the eye viewports and the distortion materials; setEyeFrusta() must follow, as it reads the
// parameters filled in here.
void Tervalen::buildEyeOptics()
{
    for (EyeIndex eye = 0; eye < 2; ++eye) {
        const std::string entityName = "distEnt" + eyeDigit(eye);
        const std::string meshName = "distMesh" + eyeDigit(eye);
        // Names must be unique within Ogre, so a rebuild removes the old pair first: the entity
        // before the mesh it uses.
        if (sceneManager->hasEntity(entityName)) {
            sceneManager->destroyEntity(entityName);
            Ogre::MeshManager::getSingleton().remove(meshName, Ogre::RGN_DEFAULT);
        }
        const FovTangents fov = hmd->recommendedFov[eye];
        DistortionGrid grid = {};
        visorBuildDistortionGrid(hmd, eye, fov, distortionGridCaps, &grid);
        Ogre::MeshPtr mesh = meshFromGrid(meshName, grid);
        // The runtime's grid is released as soon as the mesh has been made from it; the mesh is
        // what the entity draws.
        visorFreeDistortionGrid(&grid);
        eyeParams[eye] = visorEyeRenderParams(hmd, eye, fov);
        eyeOffsets[eye] = eyeParams[eye].eyeOffset;
        visorEyeUvScaleOffset(fov, eyeTextureSize, eyeViewports[eye], &eyeUvScaleOffset[eye]);
        Ogre::Entity* entity = sceneManager->createEntity(entityName, mesh->getName(), Ogre::RGN_AUTODETECT);
        entity->setMaterial(
            Ogre::MaterialManager::getSingleton().getByName(distortionMaterialName(eye), Ogre::RGN_AUTODETECT));
    }
}

void Tervalen::setEyeFrusta()
{
    for (EyeIndex eye = 0; eye < 2; ++eye)
        setEyeFrustum(worldSceneManager->getCamera("camera" + eyeDigit(eye)), eyeParams[eye].fov);
}

bool Tervalen::createScene()
{
    return createDemoScene(worldSceneManager);
}

void Tervalen::captureInput()
{
    ApplicationBase::captureInput();
}

// Input and movement come first so that this frame's cameras use them. The timing begun here is
// ended in frameRenderingQueued(), and returning true keeps the render loop going.
bool Tervalen::frameStarted(const Ogre::FrameEvent&)
{
    statistics.frameStarted();
    captureInput();
    updateMovement();
    statistics.runtimeCallsBegin();
    // Before the frame's timing begins: it may put another HMD in place.
    watchTracking();
    visorFrameTimingBegin(hmd, 0);
    visorHealthWarningState(hmd, nullptr);
    // The height as changed by updateMovement() goes in as the last argument, and the result
    // replaces it.
    eyeHeight = visorGetFloatProperty(hmd, "EyeHeight", eyeHeight);
    statistics.runtimeCallsEnd();

    // Taken once before the loop, so both eyes are placed from the same body position.
    const Ogre::Vector3 body(bodyX, eyeHeight, bodyZ);
    for (EyeIndex eye : hmd->eyeDrawOrder) {
        // The draw order supplies array indices, so a value other than 0 or 1 is skipped rather
        // than used outside the two-element arrays.
        if (eye != 0 && eye != 1)
            continue;
        statistics.runtimeCallsBegin();
        // One pose serves both the timewarp matrices and the camera placement; with two different
        // poses the correction would not fit the picture drawn.
        eyePoses[eye] = visorPredictedEyePose(hmd, eye);
        Mat4f rotations[2] = {};
        visorEyeTimewarpMatrices(hmd, eye, eyePoses[eye], rotations);
        statistics.runtimeCallsEnd();
        Ogre::Camera* camera = worldSceneManager->getCamera("camera" + eyeDigit(eye));
        const EyeCameraPlacement placement = placeEyeCamera(bodyYaw, body, eyePoses[eye], eyeOffsets[eye]);
        Ogre::SceneNode* cameraNode = camera->getParentSceneNode();
        cameraNode->setPosition(placement.position);
        cameraNode->setOrientation(placement.orientation);

        Ogre::MaterialPtr material =
            Ogre::MaterialManager::getSingleton().getByName(distortionMaterialName(eye), Ogre::RGN_AUTODETECT);
        // The constants belong to the material, so setting them before rendering is enough for the
        // mesh queued later in this frame.
        Ogre::GpuProgramParametersSharedPtr parameters =
            material->getTechnique(0)->getPass(0)->getVertexProgramParameters();
        const UvScaleOffset& uv = eyeUvScaleOffset[eye];
        parameters->setNamedConstant("eyeToSourceUVScale", Ogre::Vector2(uv.scale.x, uv.scale.y));
        parameters->setNamedConstant("eyeToSourceUVOffset", Ogre::Vector2(uv.offset.x, uv.offset.y));
        parameters->setNamedConstant("eyeRotationStart", toOgreMatrix(rotations[0]));
        parameters->setNamedConstant("eyeRotationEnd", toOgreMatrix(rotations[1]));
    }
    return true;
}

// Ogre calls this once the frame's rendering commands are issued but before the window's buffers
// are swapped, so the timing ends after the distortion meshes have been submitted.
bool Tervalen::frameRenderingQueued(const Ogre::FrameEvent&)
{
    statistics.runtimeCallsBegin();
    visorFrameTimingEnd(hmd);
    statistics.runtimeCallsEnd();
    return true;
}

void Tervalen::watchTracking()
{
    // This status is read before any swap, so the tests below still speak of the old HMD; a
    // reopened one can count as tracked from the next frame on.
    const uint32_t status = visorTrackingSnapshot(hmd, visorTimeSeconds()).trackingStatus;
    if (status & TrackingStatus_HmdLost) {
        if (HmdDescriptor* opened = reopener.poll())
            resumeWith(opened);
    }
    // One tracked bit is enough. Comparing with the last frame's state logs a change once instead
    // of repeating it in each frame.
    const bool now = (status & TrackingStatus_AnyTracked) != 0;
    if (now == tracking)
        return;
    tracking = now;
    if (now)
        logCritical("Head tracking resumed.");
    else if (status & TrackingStatus_HmdLost)
        logCritical("Head tracking lost: the tracking service is not connected; the view keeps the last head pose "
                    "until the service is back.");
    else
        logCritical("Head tracking lost: the headset reports no tracked pose; the view keeps the last head pose.");
}

void Tervalen::resumeWith(HmdDescriptor* opened)
{
    // Compared while both HMDs are open, since sameOptics() queries each of them; the old one is
    // closed only afterwards.
    const bool sameView = sameOptics(hmd, opened);
    visorCloseHmd(hmd);
    hmd = opened;
    // The window binding, capabilities and tracking were set on the old HMD, so they are set again
    // on the new one with the values used at set-up.
    visorBindWindow(hmd, windowHandle(), nullptr, nullptr);
    // The meshes are rebuilt before the frusta, which read the new eye parameters.
    if (!sameView) {
        buildEyeOptics();
        setEyeFrusta();
    }
    visorSetHmdCaps(hmd, demoHmdCaps);
    visorStartTracking(hmd, demoTrackingSupported, demoTrackingRequired);
    logCritical(sameView ? "Reopened the HMD on the tracking service; its optics are unchanged."
                         : "Reopened the HMD on the tracking service; its optics changed, the distortion meshes and "
                           "eye cameras were rebuilt.");
}

void Tervalen::updateMovement()
{
    // The relative motion covers just the latest capture, so the turn is applied in each frame,
    // ahead of the early return below; otherwise motion in frames without a walk step would be
    // lost.
    if (mouse) {
        const OIS::MouseState& state = mouse->getMouseState();
        bodyYaw = turnedYaw(bodyYaw, state.X.rel, state.width);
    }

    const boost::posix_time::ptime now = boost::posix_time::microsec_clock::universal_time();
    if (!walkStepDue(lastMoveTime, now))
        return;
    if (keyboard) {
        WalkKeys keys;
        keys.forward = keyboard->isKeyDown(OIS::KC_W) || keyboard->isKeyDown(OIS::KC_UP);
        keys.back = keyboard->isKeyDown(OIS::KC_S) || keyboard->isKeyDown(OIS::KC_DOWN);
        keys.right = keyboard->isKeyDown(OIS::KC_D) || keyboard->isKeyDown(OIS::KC_RIGHT);
        keys.left = keyboard->isKeyDown(OIS::KC_A) || keyboard->isKeyDown(OIS::KC_LEFT);
        // The step follows the current yaw, including this frame's mouse turn.
        const Ogre::Vector3 step = walkStep(keys, bodyYaw);
        bodyX += step.x;
        eyeHeight += step.y;
        bodyZ += step.z;
    }
    // Moved on only when a step was due, so the time of short frames adds up until the next step.
    // This also happens without a keyboard.
    lastMoveTime = now;
}

void Tervalen::postFindVisibleObjects(Ogre::SceneManager* source, Ogre::SceneManager::IlluminationRenderStage,
                                      Ogre::Viewport*)
{
    // Ogre refills the render queue for each render, so the meshes are added each time. The
    // background group is drawn before the default one, where the raw-view rectangle stays.
    for (EyeIndex eye = 0; eye < 2; ++eye) {
        const std::string name = "distEnt" + eyeDigit(eye);
        if (!sceneManager->hasEntity(name))
            continue;
        source->getRenderQueue()->addRenderable(sceneManager->getEntity(name)->getSubEntity(0),
                                                Ogre::RENDER_QUEUE_BACKGROUND,
                                                OGRE_RENDERABLE_DEFAULT_PRIORITY);
    }
}

void Tervalen::windowClosed(Ogre::RenderWindow*)
{
    // Rendering ends through the loop rather than at once, so run() can return and the destructor
    // does the shutdown.
    root->queueEndRendering(true);
}

bool Tervalen::keyReleased(const OIS::KeyEvent& event)
{
    if (event.key == keyQ)
        root->queueEndRendering(true);
    if (event.key == keyV)
        toggleRawView();
    // Returning true lets OIS go on delivering the remaining buffered events.
    return true;
}

void Tervalen::toggleRawView()
{
    // The first call shows the rectangle and the second hides it. The flag flips even when the
    // node does not exist yet.
    static bool rawViewVisible = false;
    rawViewVisible = !rawViewVisible;
    if (sceneManager && sceneManager->hasSceneNode(rawViewNodeName))
        sceneManager->getSceneNode(rawViewNodeName)->setVisible(rawViewVisible, true);
}
