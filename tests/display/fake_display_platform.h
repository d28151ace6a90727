// Test stand-ins for the display platform: display devices from an in-memory
// table and a direct-mode driver that answers from a script.
#pragma once

#include "display/direct_mode_driver.h"
#include "display/display_devices.h"

#include <cstdint>
#include <string>
#include <vector>

namespace LVR::Test {

struct TableMonitor {
    std::string name;
    std::string id;
};

struct TableAdapter {
    std::string name;
    std::vector<TableMonitor> monitors;
};

struct TableDesktopMonitor {
    std::string deviceName;
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
};

class TableDisplayDevices : public Win32::DisplayDevices {
public:
    void read(Win32::DisplayLayout& layout) override
    {
        ++reads;
        for (const TableAdapter& a : adapters) {
            Win32::DisplayAdapter adapter;
            adapter.name = String(a.name);
            for (const TableMonitor& m : a.monitors)
                adapter.monitors.push_back({String(m.name), String(m.id)});
            layout.adapters.push_back(std::move(adapter));
        }
        for (const TableDesktopMonitor& d : desktop)
            layout.desktopMonitors.push_back({String(d.deviceName), d.left, d.top, d.width, d.height});
    }

    std::vector<TableAdapter> adapters;
    std::vector<TableDesktopMonitor> desktop;
    int reads = 0;
};

class ScriptedDriver : public Win32::DirectModeDriver {
public:
    bool open() override
    {
        ++opens;
        opened = present;
        return opened;
    }
    bool isOpen() const override { return opened; }
    bool control(uint32_t code, uint32_t& output) override
    {
        calls.push_back(code);
        if (!opened)
            return false;
        if (code == Win32::DriverControl_Mode && modeAnswers) {
            output = modeBits;
            return true;
        }
        if (code == Win32::DriverControl_DisplayCount && countAnswers) {
            output = displays;
            return true;
        }
        return false;
    }

    // The script.
    bool present = false;     // the device exists
    bool modeAnswers = true;  // the mode query succeeds ...
    uint32_t modeBits = 0;    // ... with these bits
    bool countAnswers = true; // the display count query succeeds ...
    uint32_t displays = 0;    // ... with this count

    // What happened.
    int opens = 0;
    std::vector<uint32_t> calls;

private:
    bool opened = false;
};

} // namespace LVR::Test
