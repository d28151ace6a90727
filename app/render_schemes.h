#pragma once

#include <string>

namespace Ogre {
class SceneManager;
}  // namespace Ogre

// The material scheme of the viewports that draw a scene manager's objects:
// its instance name, "_" and the shader generator's default scheme name.
std::string rtssSchemeName(Ogre::SceneManager* sceneManager);

// Has the shader generator build programs for the scene manager's scheme: its
// render state for that scheme fetched (or made) and reset, and the scene
// manager added to the generator. Nothing when the generator is not running.
void addToShaderGenerator(Ogre::SceneManager* sceneManager);
