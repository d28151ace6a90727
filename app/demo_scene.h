#pragma once

namespace Ogre {
class SceneManager;
}  // namespace Ogre

// The demo's scene in the world scene manager: a white point light at
// (5, 3, -8), the entity "CubeEnt" of "Cube.mesh" on the node "CubeSN" at the
// origin, and the ground grid "grid" (step 1, extent 100) on the node
// "gridSN". False, with a message in the log and on standard error, when
// "Cube.mesh" is not among the resources.
bool createDemoScene(Ogre::SceneManager* world);
