// The application frame's Ogre set-up, run in-process on a private Xvfb
// server: a fixed-function material drawn through the shader generator's
// scheme must appear on screen. The GL 3+ render system has no fixed-function
// pipeline, so the red square only shows when the scheme-not-found handler
// has the shader generator build a technique for it from the RTShader library
// in media/RTShaderLib.zip; the generated programs land in the shader cache.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include <OgreManualObject.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreTechnique.h>
#include <OgreRenderWindow.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>
#include <OgreViewport.h>
#include <RTShaderSystem/OgreRTShaderSystem.h>

#include "app/application_base.h"
#include "app/in_process_fixture.h"
#include "support/x_session.h"

namespace {

// The frame with a scene: one red square over the middle of the window (the
// corners keep the white background). Its material is plain fixed-function
// state made here: lit, black except for a red self-illumination, with no
// lights and a black ambient light, so the square is red exactly when that
// state is turned into working shaders. It has only a technique of Ogre's
// default scheme; the viewport draws with the shader generator's scheme, for
// which no material has a technique of its own.
class RedSquareApplication : public ApplicationBase {
public:
    using ApplicationBase::root;
    using ApplicationBase::window;

    bool createScene() override
    {
        Ogre::MaterialPtr material =
            Ogre::MaterialManager::getSingleton().create("RedSelfIlluminated", Ogre::RGN_DEFAULT);
        Ogre::Pass* pass = material->getTechnique(0)->getPass(0);
        pass->setLightingEnabled(true);
        pass->setAmbient(0.0f, 0.0f, 0.0f);
        pass->setDiffuse(0.0f, 0.0f, 0.0f, 1.0f);
        pass->setSpecular(0.0f, 0.0f, 0.0f, 1.0f);
        pass->setSelfIllumination(1.0f, 0.0f, 0.0f);
        pass->setCullingMode(Ogre::CULL_NONE);
        sceneManager->setAmbientLight(Ogre::ColourValue::Black);

        Ogre::ManualObject* square = sceneManager->createManualObject("redSquare");
        square->setUseIdentityProjection(true);
        square->setUseIdentityView(true);
        square->begin("RedSelfIlluminated", Ogre::RenderOperation::OT_TRIANGLE_LIST);
        const float corners[4][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
        for (const auto& c : corners) {
            square->position(c[0], c[1], 0.0f);
            square->normal(0.0f, 0.0f, 1.0f);
        }
        square->quad(0, 1, 2, 3);
        square->end();
        square->setBoundingBox(Ogre::AxisAlignedBox::BOX_INFINITE);
        sceneManager->getRootSceneNode()->attachObject(square);
        window->getViewport(0)->setMaterialScheme(Ogre::RTShader::ShaderGenerator::DEFAULT_SCHEME_NAME);
        return true;
    }
};

using MaterialScheme = InProcessFixture;

bool near(const unsigned char* p, int r, int g, int b)
{
    return std::abs(p[0] - r) <= 8 && std::abs(p[1] - g) <= 8 && std::abs(p[2] - b) <= 8;
}

TEST_F(MaterialScheme, FixedFunctionMaterialRendersThroughTheShaderGenerator)
{
    {
        RedSquareApplication application;
        ASSERT_TRUE(application.setup(0, nullptr));
        for (int frame = 0; frame < 5; ++frame)
            ASSERT_TRUE(application.root->renderOneFrame());

        std::optional<E2E::Rect> area = E2E::windowGeometry(server->display(), [&] {
            unsigned long handle = 0;
            application.window->getCustomAttribute("WINDOW", &handle);
            return handle;
        }());
        ASSERT_TRUE(area);
        E2E::Image image = E2E::screenshot(server->display(), scratch + "/shot.ppm");
        ASSERT_TRUE(image.valid());
        const int cx = area->x + area->width / 2, cy = area->y + area->height / 2;
        const unsigned char* centre = image.pixel(cx, cy);
        EXPECT_TRUE(near(centre, 255, 0, 0)) << "centre is " << int(centre[0]) << "," << int(centre[1]) << ","
                                            << int(centre[2]);
        // Just inside the square's corners, and the white outside it.
        EXPECT_TRUE(near(image.pixel(area->x + area->width / 4 + 3, area->y + area->height / 4 + 3), 255, 0, 0));
        EXPECT_TRUE(near(image.pixel(area->x + 3 * area->width / 4 - 4, area->y + 3 * area->height / 4 - 4), 255, 0, 0));
        EXPECT_TRUE(near(image.pixel(area->x + 5, area->y + 5), 255, 255, 255));
        EXPECT_TRUE(near(image.pixel(area->x + area->width - 6, area->y + area->height - 6), 255, 255, 255));
    }
    bool cached = false;
    for (const auto& entry : std::filesystem::directory_iterator(runDir + "/media/RTShaderCache"))
        cached = cached || entry.path().extension() == ".glsl";
    EXPECT_TRUE(cached) << "no generated program in media/RTShaderCache";
}

}  // namespace
