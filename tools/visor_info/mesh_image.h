// --mesh-image: each eye's distortion mesh drawn over its half of the panel,
// as PNG pictures.
#pragma once

#include "tools/visor_info/hmd_facts.h"

#include <string>
#include <vector>

namespace LVR::VisorInfo {

// The file names written into the folder, by eye.
inline constexpr const char* MeshImageNames[2] = {"mesh-left.png", "mesh-right.png"};

// Makes `folder` when it is missing and writes one picture per eye, of the
// mesh for the recommended field of view, the size of the eye's panel
// viewport. The paths written are added to `written`; false with a one-line
// reason in `error` when the folder cannot be made or a picture not written.
bool writeMeshImages(const HmdFacts& facts, const std::string& folder, std::vector<std::string>& written,
                     std::string& error);

} // namespace LVR::VisorInfo
