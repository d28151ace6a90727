#include "display/display_startup.h"

#include "display/display_shim.h"
#include "display/visor_displays.h"
#include "kernel/system.h"

#include <mutex>
#include <shared_mutex>

namespace LVR::Win32 {

namespace {

// Held alone while discovery starts and stops, shared by the work that needs
// it started.
std::shared_mutex startedLock;
bool started = false;

void startDisplay()
{
    std::unique_lock<std::shared_mutex> guard(startedLock);
    queryDirectModeDriver();
    initialiseDisplayShim();
    started = true;
}

void shutDownDisplay()
{
    std::unique_lock<std::shared_mutex> guard(startedLock);
    started = false;
    DisplayShim::instance().shutdown();
}

} // namespace

void attachDisplayDiscovery() { RuntimeSystem::setDisplayHooks(&startDisplay, &shutDownDisplay); }

bool whileDisplayStarted(const std::function<void()>& work)
{
    std::shared_lock<std::shared_mutex> guard(startedLock);
    if (!started)
        return false;
    work();
    return true;
}

} // namespace LVR::Win32
