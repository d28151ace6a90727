#pragma once

#include <string>

#include <OgreMaterial.h>
#include <OgreMesh.h>

#include "lvr/visor.h"

// A manual mesh in the default resource group made from one eye's
// distortion grid: the grid's 40-byte vertices copied unchanged into one
// vertex buffer (position: 4 floats, the window position, time-warp weight and
// vignette; texture coordinate sets 0, 1 and 2: the red, green and blue
// directions) and its 16-bit indices into one triangle list. An empty grid
// gives an empty mesh.
Ogre::MeshPtr meshFromGrid(const std::string& name, const DistortionGrid& grid);

// The distortion material of the eye ("LVR/DistortionMeshMaterial_" and the
// eye digit), loaded, with a texture unit sampling `textureName` appended to
// its technique 0, pass 0. Null, with a message in the log and on standard
// error, when the material is missing, has no vertex program or no technique
// the render system can run (a program that does not compile).
Ogre::MaterialPtr prepareDistortionMaterial(EyeIndex eye, const std::string& textureName);

// "LVR/DistortionMeshMaterial_" followed by the eye digit.
std::string distortionMaterialName(EyeIndex eye);
