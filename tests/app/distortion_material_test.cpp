// The distortion materials from media/, run in-process on a private Xvfb
// server the way the demo draws them: a mesh made from a grid by
// meshFromGrid, queued into the window's background group, under the window's
// shader-generator scheme (whose scheme-not-found handler must leave the
// materials' own programs in place), sampling "RttTex". Here "RttTex" holds a
// known picture instead of a rendered scene: per eye four coloured quadrants.
// Hand-made grids then check the programs' contract pixel by pixel: the
// direction-to-texture mapping, one direction per colour, the vignette and
// the time-warp between the start and end rotations.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include <OgreEntity.h>
#include <OgreHardwarePixelBuffer.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreRenderQueue.h>
#include <OgreRenderWindow.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>
#include <OgreSubEntity.h>
#include <OgreSubMesh.h>
#include <OgreTechnique.h>
#include <OgreTextureManager.h>
#include <OgreViewport.h>
#include <RTShaderSystem/OgreRTShaderSystem.h>

#include "app/application_base.h"
#include "app/distortion_mesh.h"
#include "app/eye_view.h"
#include "app/render_schemes.h"
#include "app/in_process_fixture.h"
#include "support/x_session.h"
#include "stereo/eye_distortion.h"

namespace {

constexpr int eyeTexels = 128;  // each eye's square area of the texture

// Quadrant colours of each eye's area: top left, top right, bottom left,
// bottom right.
const unsigned char quadrants[2][4][3] = {
    {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}},
    {{255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {128, 128, 128}},
};

// The frame with the window's scheme set up as the demo does it: every
// scheme's missing techniques go to the shader generator, the window
// viewport draws black with its scene manager's scheme, and whatever is in
// `queued` is added to the background group of every visible-object pass.
class DistortionApplication : public ApplicationBase, public Ogre::SceneManager::Listener {
public:
    using ApplicationBase::root;
    using ApplicationBase::sceneManager;
    using ApplicationBase::window;

    bool createScene() override
    {
        Ogre::MaterialManager::getSingleton().addListener(this);
        addToShaderGenerator(sceneManager);
        Ogre::Viewport* viewport = window->getViewport(0);
        viewport->setBackgroundColour(Ogre::ColourValue(0.0f, 0.0f, 0.0f, 1.0f));
        viewport->setMaterialScheme(rtssSchemeName(sceneManager));
        sceneManager->addListener(this);
        return true;
    }

    void postFindVisibleObjects(Ogre::SceneManager* source, Ogre::SceneManager::IlluminationRenderStage,
                                Ogre::Viewport*) override
    {
        for (Ogre::Entity* entity : queued)
            source->getRenderQueue()->addRenderable(entity->getSubEntity(0), Ogre::RENDER_QUEUE_BACKGROUND,
                                                    OGRE_RENDERABLE_DEFAULT_PRIORITY);
    }

    std::vector<Ogre::Entity*> queued;
};

// A grid of side x side vertices over one eye's half of the window, its
// directions spanning the tangents -1 ... 1 both ways (y down), two
// triangles per cell. The callback may change each vertex.
struct TestGrid {
    std::vector<DistortionGridVertex> vertices;
    std::vector<uint16_t> indices;
    DistortionGrid record()
    {
        return {vertices.data(), indices.data(), uint32_t(vertices.size()), uint32_t(indices.size())};
    }
};

TestGrid makeGrid(EyeIndex eye, int side, const std::function<void(DistortionGridVertex&, int, int)>& adjust)
{
    TestGrid g;
    for (int j = 0; j < side; ++j) {
        for (int i = 0; i < side; ++i) {
            const float tx = float(i) / float(side - 1) * 2.0f - 1.0f;
            const float ty = float(j) / float(side - 1) * 2.0f - 1.0f;
            DistortionGridVertex v = {};
            v.screenPos = {tx * 0.5f - 0.5f + float(eye), -ty};
            v.warpLerp = 0.0f;
            v.vignette = 1.0f;
            v.redDirection = v.greenDirection = v.blueDirection = {tx, ty};
            adjust(v, i, j);
            g.vertices.push_back(v);
        }
    }
    for (int j = 0; j + 1 < side; ++j) {
        for (int i = 0; i + 1 < side; ++i) {
            const uint16_t a = uint16_t(j * side + i);
            for (uint16_t k : {a, uint16_t(a + 1), uint16_t(a + side), uint16_t(a + 1), uint16_t(a + side + 1),
                               uint16_t(a + side)})
                g.indices.push_back(k);
        }
    }
    return g;
}

Mat4f identity()
{
    Mat4f m = {};
    for (int i = 0; i < 4; ++i)
        m.m[i][i] = 1.0f;
    return m;
}

// Turns directions to the right (+x) by the angle: the centre direction
// (0, 0, 1) goes to (sin a, 0, cos a).
Mat4f turnRight(float angle)
{
    Mat4f m = identity();
    m.m[0][0] = std::cos(angle);
    m.m[0][2] = std::sin(angle);
    m.m[2][0] = -std::sin(angle);
    m.m[2][2] = std::cos(angle);
    return m;
}

struct Probe {
    Vec2f direction;  // the tangents whose screen point is looked at
    int r, g, b;
};

struct Case {
    const char* name;
    int side;
    std::function<void(DistortionGridVertex&, int, int)> adjust;
    Mat4f start, end;
    std::vector<Probe> probes[2];  // per eye
};

using DistortionMaterial = InProcessFixture;

// "RttTex" with the quadrant picture, both eyes side by side.
void makeQuadrantTexture()
{
    const int width = 2 * eyeTexels, height = eyeTexels;
    std::vector<unsigned char> rgb(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int eye = x / eyeTexels, lx = x % eyeTexels;
            const int q = (y < height / 2 ? 0 : 2) + (lx < eyeTexels / 2 ? 0 : 1);
            for (int c = 0; c < 3; ++c)
                rgb[(size_t(y) * width + x) * 3 + c] = quadrants[eye][q][c];
        }
    }
    Ogre::TexturePtr texture = Ogre::TextureManager::getSingleton().createManual(
        "RttTex", Ogre::RGN_DEFAULT, Ogre::TEX_TYPE_2D, width, height, 0, Ogre::PF_BYTE_RGB);
    texture->getBuffer()->blitFromMemory(Ogre::PixelBox(width, height, 1, Ogre::PF_BYTE_RGB, rgb.data()));
}

bool near(const unsigned char* p, int r, int g, int b, int tolerance)
{
    return std::abs(p[0] - r) <= tolerance && std::abs(p[1] - g) <= tolerance && std::abs(p[2] - b) <= tolerance;
}

TEST_F(DistortionMaterial, ProgramsMapDirectionsPerColourWithVignetteAndTimewarp)
{
    const float warpAngle = std::atan(0.5f);
    const auto plain = [](DistortionGridVertex&, int, int) {};
    std::vector<Case> cases;
    // Each quadrant of each eye where the directions say.
    cases.push_back({"plain", 3, plain, identity(), identity(),
                     {{{{-0.5f, -0.5f}, 255, 0, 0}, {{0.5f, -0.5f}, 0, 255, 0}, {{-0.5f, 0.5f}, 0, 0, 255},
                       {{0.5f, 0.5f}, 255, 255, 255}},
                      {{{-0.5f, -0.5f}, 255, 255, 0}, {{0.5f, -0.5f}, 0, 255, 255}, {{-0.5f, 0.5f}, 255, 0, 255},
                       {{0.5f, 0.5f}, 128, 128, 128}}}});
    // Green from the direction mirrored left-right, blue mirrored up-down.
    cases.push_back({"colours", 3,
                     [](DistortionGridVertex& v, int, int) {
                         v.greenDirection.x = -v.greenDirection.x;
                         v.blueDirection.y = -v.blueDirection.y;
                     },
                     identity(), identity(),
                     {{{{-0.5f, -0.5f}, 255, 255, 255}, {{0.5f, -0.5f}, 0, 0, 255}, {{0.5f, 0.5f}, 255, 0, 0}},
                      {{{-0.5f, -0.5f}, 255, 255, 255}, {{0.5f, 0.5f}, 128, 0, 255}}}});
    // Vignette 0 on the outer ring of a 5 x 5 grid: black at the rim.
    cases.push_back({"vignette", 5,
                     [](DistortionGridVertex& v, int i, int j) {
                         if (i == 0 || j == 0 || i == 4 || j == 4)
                             v.vignette = 0.0f;
                     },
                     identity(), identity(),
                     {{{{-0.98f, 0.2f}, 0, 0, 0}, {{0.2f, 0.98f}, 0, 0, 0}, {{-0.4f, -0.4f}, 255, 0, 0}},
                      {{{0.98f, -0.2f}, 0, 0, 0}, {{0.4f, 0.4f}, 128, 128, 128}}}});
    // The end rotation turns every direction right; with warpLerp 0 only the
    // start rotation (identity) counts, with 1 only the end one.
    cases.push_back({"timewarp start", 3, plain, identity(), turnRight(warpAngle),
                     {{{{-0.25f, -0.5f}, 255, 0, 0}}, {{{-0.25f, 0.5f}, 255, 0, 255}}}});
    cases.push_back({"timewarp end", 3, [](DistortionGridVertex& v, int, int) { v.warpLerp = 1.0f; }, identity(),
                     turnRight(warpAngle),
                     {{{{-0.25f, -0.5f}, 0, 255, 0}}, {{{-0.25f, 0.5f}, 128, 128, 128}}}});

    DistortionApplication application;
    ASSERT_TRUE(application.setup(0, nullptr));
    makeQuadrantTexture();
    Ogre::MaterialPtr materials[2];
    for (EyeIndex eye = 0; eye < 2; ++eye) {
        materials[eye] = prepareDistortionMaterial(eye, "RttTex");
        ASSERT_TRUE(materials[eye]) << "eye " << eye;
    }
    const Ogre::String scheme = rtssSchemeName(application.sceneManager);
    unsigned long handle = 0;
    application.window->getCustomAttribute("WINDOW", &handle);
    const E2E::Rect area = *E2E::windowGeometry(server->display(), handle);

    int meshNumber = 0;
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestGrid grids[2] = {makeGrid(0, c.side, c.adjust), makeGrid(1, c.side, c.adjust)};
        application.queued.clear();
        for (EyeIndex eye = 0; eye < 2; ++eye) {
            const std::string name = "testMesh" + std::to_string(meshNumber++);
            Ogre::MeshPtr mesh = meshFromGrid(name, grids[eye].record());
            Ogre::Entity* entity = application.sceneManager->createEntity(name, name);
            entity->setMaterial(materials[eye]);
            application.queued.push_back(entity);

            // The whole eye area for the tangents -1 ... 1 both ways.
            const UvScaleOffset uv = LVR::uvScaleOffset({1.0f, 1.0f, 1.0f, 1.0f}, {2 * eyeTexels, eyeTexels},
                                                        {{eye * eyeTexels, 0}, {eyeTexels, eyeTexels}});
            Ogre::GpuProgramParametersSharedPtr parameters =
                materials[eye]->getTechnique(0)->getPass(0)->getVertexProgramParameters();
            parameters->setNamedConstant("eyeToSourceUVScale", Ogre::Vector2(uv.scale.x, uv.scale.y));
            parameters->setNamedConstant("eyeToSourceUVOffset", Ogre::Vector2(uv.offset.x, uv.offset.y));
            parameters->setNamedConstant("eyeRotationStart", toOgreMatrix(c.start));
            parameters->setNamedConstant("eyeRotationEnd", toOgreMatrix(c.end));
        }
        for (int frame = 0; frame < 3; ++frame)
            ASSERT_TRUE(application.root->renderOneFrame());

        E2E::Image image = E2E::screenshot(server->display(), scratch + "/shot.ppm");
        ASSERT_TRUE(image.valid());
        for (EyeIndex eye = 0; eye < 2; ++eye) {
            for (const Probe& p : c.probes[eye]) {
                const float ndcX = p.direction.x * 0.5f - 0.5f + float(eye), ndcY = -p.direction.y;
                const int x = area.x + int((ndcX + 1.0f) * 0.5f * float(area.width));
                const int y = area.y + int((1.0f - ndcY) * 0.5f * float(area.height));
                const unsigned char* px = image.pixel(x, y);
                EXPECT_TRUE(near(px, p.r, p.g, p.b, 12))
                    << "eye " << eye << " at (" << p.direction.x << ", " << p.direction.y << "): " << int(px[0])
                    << "," << int(px[1]) << "," << int(px[2]) << " expected " << p.r << "," << p.g << "," << p.b;
            }
        }
        for (Ogre::Entity* entity : application.queued)
            application.sceneManager->destroyEntity(entity);
        application.queued.clear();
    }

    // The window's scheme was resolved for the materials without replacing
    // their programs: any technique of that scheme still runs ours.
    for (EyeIndex eye = 0; eye < 2; ++eye) {
        for (Ogre::Technique* technique : materials[eye]->getTechniques()) {
            for (Ogre::Pass* pass : technique->getPasses()) {
                ASSERT_TRUE(pass->hasVertexProgram()) << "scheme " << technique->getSchemeName();
                EXPECT_EQ(pass->getVertexProgramName(), "LVR/DistortionMeshVP");
                EXPECT_EQ(pass->getFragmentProgramName(), "LVR/DistortionMeshFP");
            }
        }
    }
}

TEST_F(DistortionMaterial, EmptyGridGivesAnEmptyMeshThatDrawsNothing)
{
    DistortionApplication application;
    ASSERT_TRUE(application.setup(0, nullptr));
    makeQuadrantTexture();
    Ogre::MaterialPtr material = prepareDistortionMaterial(0, "RttTex");
    ASSERT_TRUE(material);
    Ogre::MeshPtr mesh = meshFromGrid("empty", DistortionGrid{});
    ASSERT_EQ(mesh->getNumSubMeshes(), 1u);
    EXPECT_EQ(mesh->getSubMesh(0)->indexData->indexCount, 0u);
    Ogre::Entity* entity = application.sceneManager->createEntity("empty", "empty");
    entity->setMaterial(material);
    application.queued.push_back(entity);
    for (int frame = 0; frame < 2; ++frame)
        ASSERT_TRUE(application.root->renderOneFrame());

    unsigned long handle = 0;
    application.window->getCustomAttribute("WINDOW", &handle);
    const E2E::Rect area = *E2E::windowGeometry(server->display(), handle);
    E2E::Image image = E2E::screenshot(server->display(), scratch + "/shot.ppm");
    ASSERT_TRUE(image.valid());
    EXPECT_TRUE(near(image.pixel(area.x + area.width / 4, area.y + area.height / 2), 0, 0, 0, 4));
}

TEST_F(DistortionMaterial, MissingMaterialIsReportedNotACrash)
{
    std::filesystem::remove(runDir + "/media/distortion_mesh.material");
    DistortionApplication application;
    ASSERT_TRUE(application.setup(0, nullptr));
    EXPECT_FALSE(prepareDistortionMaterial(0, "RttTex"));
    EXPECT_FALSE(prepareDistortionMaterial(1, "RttTex"));
}

}  // namespace
