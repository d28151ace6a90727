/*
 * Fills a scene manager with a lit cube and a ground grid, each attached to its own node under the
 * root node.
 */
#include "app/demo_scene.h"

#include <string>

#include <OgreEntity.h>
#include <OgreLight.h>
#include <OgreManualObject.h>
#include <OgreResourceGroupManager.h>
#include <OgreSceneManager.h>
#include <OgreSceneNode.h>

#include "app/application_base.h"
#include "app/grid_object.h"

bool createDemoScene(Ogre::SceneManager* world)
{
    const char* const cubeMesh = "Cube.mesh";
    // Checked before anything is created, so a missing mesh leaves the scene untouched instead of
    // making createEntity throw.
    if (!Ogre::ResourceGroupManager::getSingleton().resourceExistsInAnyGroup(cubeMesh)) {
        reportSetupFailure(std::string("The mesh \"") + cubeMesh + "\" is missing from ./media.");
        return false;
    }

    Ogre::Light* light = world->createLight();
    light->setType(Ogre::Light::LT_POINT);
    // The light takes its position from the node.
    Ogre::SceneNode* lightNode = world->getRootSceneNode()->createChildSceneNode(Ogre::Vector3(5.0f, 3.0f, -8.0f));
    lightNode->attachObject(light);
    light->setDiffuseColour(Ogre::ColourValue::White);

    // Names must be unique within a scene manager, so this function can fill a given one only
    // once.
    Ogre::Entity* cube = world->createEntity("CubeEnt", cubeMesh, Ogre::RGN_AUTODETECT);
    Ogre::SceneNode* cubeNode =
        world->getRootSceneNode()->createChildSceneNode("CubeSN", Ogre::Vector3::ZERO, Ogre::Quaternion::IDENTITY);
    cubeNode->attachObject(cube);
    cubeNode->setPosition(0.0f, 0.0f, 0.0f);

    Ogre::ManualObject* grid = buildGrid(world, "grid", 1.0f, 100.0f);
    Ogre::SceneNode* gridNode =
        world->getRootSceneNode()->createChildSceneNode("gridSN", Ogre::Vector3::ZERO, Ogre::Quaternion::IDENTITY);
    gridNode->attachObject(grid);
    return true;
}
