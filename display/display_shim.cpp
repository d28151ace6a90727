/*
 * Records at start-up whether hooks are wanted and keeps the settings of the latest update for
 * other threads to copy.
 */
#include "display/display_shim.h"

#include "display/visor_displays.h"

namespace LVR::Win32 {

DisplayShim& DisplayShim::instance()
{
    static DisplayShim shim;
    return shim;
}

bool DisplayShim::initialize(bool visorFound)
{
    // Extended mode arrives here as true too, so hooks stay off even when no Visor was looked for.
    hooksWanted = !visorFound;
    return true;
}

bool DisplayShim::shutdown() { return true; }

bool DisplayShim::update(const int32_t (&shimSettings)[5])
{
    SectionLock::Scoped guard(settingsLock);
    for (int i = 0; i < 4; ++i)
        settings[i] = shimSettings[i];
    enabled = shimSettings[4] != 0;
    return true;
}

std::array<int32_t, 4> DisplayShim::displaySettings() const
{
    SectionLock::Scoped guard(settingsLock);
    // The copy is complete before the guard unlocks.
    return settings;
}

bool initialiseDisplayShim()
{
    // In extended mode the desktop need not be asked at all.
    bool visorFound = isExtendedMode(false) || isVisorOnDesktop();
    return DisplayShim::instance().initialize(visorFound);
}

} // namespace LVR::Win32
