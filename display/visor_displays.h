// Which monitors are Visor panels, and whether the headset is driven in
// extended mode (an ordinary desktop monitor) or by the direct-mode driver.
//
// The namespace LVR::Win32 holds the runtime's stand-ins for the platform's
// display interfaces (display devices and monitors, the direct-mode driver)
// and what is built on them. The process-wide state has no lock: it is
// written only by useDisplayPlatform, queryDirectModeDriver and
// countVisorDisplays, on the thread that starts the runtime. The reads of the
// display devices (isVisorOnDesktop, enumerateVisorDisplays,
// findVisorDisplays) may run on several threads at once.
#pragma once

#include "display/display_devices.h"
#include "kernel/ref_count.h"
#include "kernel/string.h"

#include <cstdint>

namespace LVR {

// One Visor monitor found among the display devices.
struct DisplayRecord {
    int32_t kind = 0;    // display kind code of the Visor id table
    String deviceName;   // the monitor device's name: adapter name, then monitor part
    String productName;  // "Visor HX1" or "Visor HX2"
    String serialNumber; // always empty
    int32_t modeWidth = 0;
    int32_t modeHeight = 0;
    int32_t nativeWidth = 0;
    int32_t nativeHeight = 0;
    int32_t desktopX = 0; // the monitor's rectangle on the desktop; all 0
    int32_t desktopY = 0; // when it is not on the desktop
    int32_t desktopWidth = 0;
    int32_t desktopHeight = 0;
};

class DisplaySearchHandle : public RefCountBaseV<DisplaySearchHandle> {};

namespace Win32 {

class DisplayDevices;
class DirectModeDriver;

constexpr int32_t MaxDisplayRecords = 16;

class Win32DisplaySearchHandle : public DisplaySearchHandle {
public:
    DisplayRecord records[MaxDisplayRecords];
    bool desktopCounted = false;
    bool driverCounted = false;
    int32_t desktopCount = 0;
    int32_t driverCount = 0;
    int32_t total = 0;
};

// Makes discovery use these stand-ins (the X11 display devices and the
// driver device file until then) and forgets what was learnt through the
// earlier ones: the cached counts go back to "not counted" and the
// extended-mode flag is cleared. Both must outlive their use.
void useDisplayPlatform(DisplayDevices& devices, DirectModeDriver& driver);

// Opens the direct-mode driver and decides the extended-mode flag: set when
// the driver is absent, its mode query fails or reports bit 0, or it and the
// desktop count no Visor display. Always true.
bool queryDirectModeDriver();

// True when some adapter has a monitor whose id names a Visor.
bool isVisorOnDesktop();

// Fills at most `capacity` records (clamped to 0 ... MaxDisplayRecords), one
// per adapter with a Visor monitor (its first), and returns how many.
int32_t enumerateVisorDisplays(DisplayRecord* records, int32_t capacity);

// Appends every Visor display to `found`, as enumerateVisorDisplays would
// fill them without a capacity. Throws std::bad_alloc when the allocator runs
// out. Several threads may call it at once.
void findVisorDisplays(DisplayArray<DisplayRecord>& found);

// Recounts what is asked for or not yet counted, stores the counts and their
// total in the handle and returns the total; 0 for a null handle. A driver
// count without an open driver, or whose query fails, is 0.
int32_t countVisorDisplays(Win32DisplaySearchHandle* handle, bool refreshDesktop, bool refreshDriver);

// The extended-mode flag; with a rescan, true as well whenever a Visor
// monitor is among the display devices now.
bool isExtendedMode(bool rescan);

} // namespace Win32
} // namespace LVR
