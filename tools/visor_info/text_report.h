// The HMD's description as aligned, readable text.
#pragma once

#include "tools/visor_info/hmd_facts.h"

#include <string>
#include <vector>

namespace LVR::VisorInfo {

// `meshImages`: the pictures written for this run, listed at the end.
std::string textReport(const HmdFacts& facts, const std::vector<std::string>& meshImages);

} // namespace LVR::VisorInfo
