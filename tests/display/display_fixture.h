// Test support: a runtime whose display discovery runs on the fakes.
#pragma once

#include "display/visor_displays.h"
#include "support/runtime_fixture.h"
#include "fake_display_platform.h"

#include <string>

namespace LVR::Test {

class DisplayTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        Win32::useDisplayPlatform(devices, driver);
        RuntimeTest::SetUp();
    }

    // An adapter "\\.\DISPLAY<n>" with one monitor of the given id.
    void addAdapter(int n, const std::string& id)
    {
        std::string name = "\\\\.\\DISPLAY" + std::to_string(n);
        devices.adapters.push_back({name, {{name + "\\Monitor0", id}}});
    }

    TableDisplayDevices devices;
    ScriptedDriver driver;
};

} // namespace LVR::Test
