/*
 * Names a scene manager's material scheme and sets up the shader generator under that same name,
 * which viewports must also use to get the generated programs.
 */
#include "app/render_schemes.h"

#include <OgreSceneManager.h>
#include <RTShaderSystem/OgreRTShaderSystem.h>

std::string rtssSchemeName(Ogre::SceneManager* sceneManager)
{
    return sceneManager->getName() + "_" + Ogre::RTShader::ShaderGenerator::DEFAULT_SCHEME_NAME;
}

void addToShaderGenerator(Ogre::SceneManager* sceneManager)
{
    Ogre::RTShader::ShaderGenerator* generator = Ogre::RTShader::ShaderGenerator::getSingletonPtr();
    if (!generator)
        return;
    generator->createOrRetrieveRenderState(rtssSchemeName(sceneManager)).first->reset();
    generator->addSceneManager(sceneManager);
}
