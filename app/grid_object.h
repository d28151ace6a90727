#pragma once

#include <string>

namespace Ogre {
class ManualObject;
class SceneManager;
}  // namespace Ogre

// A line grid on the ground plane y = 0 from -extent to extent in x and z,
// one line every `step` (which must be positive), with the half-axes drawn in
// colour from the origin: red towards +x, green up, blue towards +z, grey
// towards -x and -z. Its unlit, vertex-coloured material is
// "<name>/grid_mat", made on first use and reused unchanged afterwards.
Ogre::ManualObject* buildGrid(Ogre::SceneManager* sceneManager, const std::string& name, float step, float extent);
