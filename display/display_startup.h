// Display discovery's place in the runtime's lifetime.
#pragma once

#include <functional>

namespace LVR::Win32 {

// From now on RuntimeSystem::init ends with queryDirectModeDriver() and
// initialiseDisplayShim(), and RuntimeSystem::destroy begins with the display
// shim's shutdown. The runtime's public start-up calls it before
// RuntimeSystem::init.
void attachDisplayDiscovery();

// Runs `work` while display discovery is started: after RuntimeSystem::init
// has decided the extended mode and before RuntimeSystem::destroy begins, so
// that the runtime's allocator serves `work` throughout. A start-up or
// shut-down waits for it. False, without running `work`, outside that time.
// Several threads may call it at once.
bool whileDisplayStarted(const std::function<void()>& work);

} // namespace LVR::Win32
