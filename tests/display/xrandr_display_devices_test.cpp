// Display discovery against real X servers (private Xvfb servers). Xvfb's
// RandR has one output, "screen"; a client can give it an EDID property and
// move its CRTC, which is all the discovery reads.
#include "display/display_shim.h"
#include "display/display_startup.h"
#include "display/visor_displays.h"
#include "display/xrandr_display_devices.h"
#include "fake_display_platform.h"
#include "support/runtime_fixture.h"
#include "support/temp_folder.h"
#include "support/x_server.h"
#include "support/xrandr_client.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace LVR;
using namespace LVR::Win32;
using LVR::Test::edidBlock;
using LVR::Test::XClient;

// Each test runs the runtime on the real X11 display devices and a driver
// that is absent; DISPLAY points where the test says.
class XrandrDiscovery : public LVR::Test::RuntimeTest {
protected:
    void SetUp() override
    {
        const char* display = std::getenv("DISPLAY");
        if (display)
            savedDisplay = display;
        useDisplayPlatform(x11, noDriver);
        RuntimeTest::SetUp();
    }
    void TearDown() override
    {
        RuntimeTest::TearDown();
        RuntimeSystem::setDisplayHooks(nullptr, nullptr);
        if (savedDisplay.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", savedDisplay.c_str(), 1);
    }

    // A fresh Xvfb server, made the process's DISPLAY.
    std::unique_ptr<LVR::Test::XServer> startServer(const std::vector<std::string>& extraArgs = {})
    {
        auto server = std::make_unique<LVR::Test::XServer>(scratch.path().string(), extraArgs);
        if (server->ok())
            setenv("DISPLAY", server->display().c_str(), 1);
        return server;
    }

    DisplayLayout layout()
    {
        DisplayLayout read;
        x11.read(read);
        return read;
    }

    LVR::Test::TempFolder scratch{"lvr_xrandr"};
    XrandrDisplayDevices x11;
    LVR::Test::ScriptedDriver noDriver;
    std::string savedDisplay;
};

TEST_F(XrandrDiscovery, AnOutputWithAVisorEdidIsFoundAtItsCrtcOrigin)
{
    auto server = startServer();
    ASSERT_TRUE(server->ok());
    XClient client(server->display());
    ASSERT_TRUE(client.ok());
    client.setEdid(edidBlock("LVR", 3));
    client.placeOutput(200, 100);

    DisplayLayout seen = layout();
    ASSERT_EQ(seen.adapters.size(), 1u);
    EXPECT_EQ(seen.adapters[0].name, "screen");
    ASSERT_EQ(seen.adapters[0].monitors.size(), 1u);
    EXPECT_EQ(seen.adapters[0].monitors[0].name, "screen\\Monitor0");
    EXPECT_EQ(seen.adapters[0].monitors[0].id.view().substr(0, 16), "MONITOR\\LVR0003\\")
        << seen.adapters[0].monitors[0].id.c_str();
    ASSERT_EQ(seen.desktopMonitors.size(), 1u);
    EXPECT_EQ(seen.desktopMonitors[0].deviceName, "screen");

    DisplayRecord records[MaxDisplayRecords];
    ASSERT_EQ(enumerateVisorDisplays(records, MaxDisplayRecords), 1);
    EXPECT_EQ(records[0].kind, 7);
    EXPECT_EQ(records[0].productName, "Visor HX2");
    EXPECT_EQ(records[0].deviceName, "screen\\Monitor0");
    EXPECT_EQ(records[0].modeWidth, 1920);
    EXPECT_EQ(records[0].nativeHeight, 1920);
    EXPECT_EQ(records[0].desktopX, 200);
    EXPECT_EQ(records[0].desktopY, 100);
    EXPECT_TRUE(isVisorOnDesktop());
    EXPECT_TRUE(isExtendedMode(true));
}

TEST_F(XrandrDiscovery, OutputsWithoutAVisorEdidAreNotVisors)
{
    struct Case {
        const char* what;
        bool setEdid;
        const char* maker;
        uint16_t product;
        const char* id; // the monitor id's start
    } cases[] = {
        {"no EDID property", false, "LVR", 3, "MONITOR"},
        {"an ordinary monitor's EDID", true, "DEL", 0x4062, "MONITOR\\DEL4062\\"},
        {"another Lentis product code", true, "LVR", 0x0100, "MONITOR\\LVR0100\\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = startServer();
        ASSERT_TRUE(server->ok());
        XClient client(server->display());
        ASSERT_TRUE(client.ok());
        if (c.setEdid)
            client.setEdid(edidBlock(c.maker, c.product));

        DisplayLayout seen = layout();
        ASSERT_EQ(seen.adapters.size(), 1u);
        ASSERT_EQ(seen.adapters[0].monitors.size(), 1u);
        std::string id(seen.adapters[0].monitors[0].id.view());
        EXPECT_EQ(id.substr(0, std::string(c.id).size()), c.id) << id;
        if (!c.setEdid) {
            EXPECT_EQ(id, "MONITOR");
        }
        ASSERT_EQ(seen.desktopMonitors.size(), 1u);
        EXPECT_EQ(seen.desktopMonitors[0].left, 0);

        DisplayRecord records[MaxDisplayRecords];
        EXPECT_EQ(enumerateVisorDisplays(records, MaxDisplayRecords), 0);
        EXPECT_FALSE(isVisorOnDesktop());
    }
}

TEST_F(XrandrDiscovery, NoDisplayOrNoRandrFindsNothing)
{
    unsetenv("DISPLAY");
    EXPECT_TRUE(layout().adapters.empty());
    EXPECT_FALSE(isVisorOnDesktop());

    // A display that is gone.
    auto gone = startServer();
    ASSERT_TRUE(gone->ok());
    gone.reset();
    EXPECT_TRUE(layout().adapters.empty());
    EXPECT_FALSE(isVisorOnDesktop());

    auto server = startServer({"-extension", "RANDR"});
    ASSERT_TRUE(server->ok());
    DisplayLayout seen = layout();
    EXPECT_TRUE(seen.adapters.empty());
    EXPECT_TRUE(seen.desktopMonitors.empty());
    DisplayRecord records[MaxDisplayRecords];
    EXPECT_EQ(enumerateVisorDisplays(records, MaxDisplayRecords), 0);
}

// The whole start-up on a real X server without the direct-mode driver: the
// HX2 on the desktop means extended mode and no hooks.
TEST_F(XrandrDiscovery, StartUpWithAVisorMonitorAndNoDriverIsExtendedMode)
{
    auto server = startServer();
    ASSERT_TRUE(server->ok());
    XClient client(server->display());
    ASSERT_TRUE(client.ok());
    client.setEdid(edidBlock("LVR", 3));

    RuntimeSystem::destroy();
    attachDisplayDiscovery();
    RuntimeSystem::init(Log::defaultLog(), &allocator);
    EXPECT_EQ(noDriver.opens, 1);
    EXPECT_TRUE(isExtendedMode(false));
    EXPECT_TRUE(isVisorOnDesktop());
    EXPECT_FALSE(DisplayShim::instance().directModeHooks());
}

} // namespace
