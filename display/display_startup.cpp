#include "display/display_startup.h"

#include "display/display_shim.h"
#include "display/visor_displays.h"
#include "kernel/system.h"

namespace LVR::Win32 {

namespace {

void startDisplay()
{
    queryDirectModeDriver();
    initialiseDisplayShim();
}

void shutDownDisplay() { DisplayShim::instance().shutdown(); }

} // namespace

void attachDisplayDiscovery() { RuntimeSystem::setDisplayHooks(&startDisplay, &shutDownDisplay); }

} // namespace LVR::Win32
