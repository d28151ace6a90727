#include "display/display_startup.h"

#include "display/display_shim.h"
#include "display/visor_displays.h"
#include "kernel/system.h"

#include <mutex>
#include <shared_mutex>

namespace LVR::Win32 {

namespace {

// Held alone while discovery starts and stops, shared by the work that needs
// it started. Every taker passes the turnstile first: a start or stop that
// waits holds it, so that a stream of overlapping work cannot keep it out.
std::shared_mutex startedLock;
std::mutex turnstile;
bool started = false;

std::unique_lock<std::shared_mutex> lockAlone()
{
    std::lock_guard<std::mutex> passing(turnstile);
    return std::unique_lock<std::shared_mutex>(startedLock);
}

void startDisplay()
{
    std::unique_lock<std::shared_mutex> guard = lockAlone();
    queryDirectModeDriver();
    initialiseDisplayShim();
    started = true;
}

void shutDownDisplay()
{
    std::unique_lock<std::shared_mutex> guard = lockAlone();
    started = false;
    DisplayShim::instance().shutdown();
}

} // namespace

void attachDisplayDiscovery() { RuntimeSystem::setDisplayHooks(&startDisplay, &shutDownDisplay); }

bool whileDisplayStarted(const std::function<void()>& work)
{
    std::shared_lock<std::shared_mutex> guard;
    {
        std::lock_guard<std::mutex> passing(turnstile);
        guard = std::shared_lock<std::shared_mutex>(startedLock);
    }
    if (!started)
        return false;
    work();
    return true;
}

} // namespace LVR::Win32
