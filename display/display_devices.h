// The display adapters, their monitors and the monitors of the desktop, as
// the platform reports them. Discovery reads them through this small
// interface; XrandrDisplayDevices is the implementation for X11.
#pragma once

#include "kernel/allocator.h"
#include "kernel/string.h"

#include <cstdint>
#include <vector>

namespace LVR::Win32 {

template <class T>
using DisplayArray = std::vector<T, StdAllocator<T>>;

// A monitor-level display device.
struct MonitorDevice {
    String name; // the adapter's name followed by the monitor part
    String id;   // "MONITOR\<hardware id>\<instance>", or "MONITOR" without a hardware id
};

struct DisplayAdapter {
    String name;
    DisplayArray<MonitorDevice> monitors;
};

// A monitor that is part of the desktop; its device name is its adapter's.
struct DesktopMonitor {
    String deviceName;
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0; // the size it takes on the desktop
    int32_t height = 0;
};

struct DisplayLayout {
    DisplayArray<DisplayAdapter> adapters;
    DisplayArray<DesktopMonitor> desktopMonitors;
};

class DisplayDevices {
public:
    virtual ~DisplayDevices() = default;
    // Appends the adapters, their monitors and the desktop monitors as they
    // are now; appends nothing when there is no display to ask. Throws
    // std::bad_alloc when the allocator runs out.
    virtual void read(DisplayLayout& layout) = 0;
};

} // namespace LVR::Win32
