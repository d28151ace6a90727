// Display discovery's place in the runtime's lifetime.
#pragma once

namespace LVR::Win32 {

// From now on RuntimeSystem::init ends with queryDirectModeDriver() and
// initialiseDisplayShim(), and RuntimeSystem::destroy begins with the display
// shim's shutdown. The runtime's public start-up calls it before
// RuntimeSystem::init.
void attachDisplayDiscovery();

} // namespace LVR::Win32
