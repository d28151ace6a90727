// --displays: the Visor monitors on this X server and whether the runtime
// drives the headset in extended mode, as visorEnumerateDisplays gives them.
#pragma once

#include <string>

namespace LVR::VisorInfo {

// Needs the runtime started (visorStartup decides the extended mode), not the
// tracking service. Text or one JSON document.
std::string displaysReport(bool json);

} // namespace LVR::VisorInfo
