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

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace {

using namespace LVR;
using namespace LVR::Win32;

// A 128-byte EDID base block (version 1.3, checksum right) for the maker's
// three letters and product code.
std::array<unsigned char, 128> edidBlock(const char maker[3], uint16_t product)
{
    std::array<unsigned char, 128> edid{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    unsigned code = (unsigned(maker[0] - 'A' + 1) << 10) | (unsigned(maker[1] - 'A' + 1) << 5) |
                    unsigned(maker[2] - 'A' + 1);
    edid[8] = (unsigned char)(code >> 8);
    edid[9] = (unsigned char)code;
    edid[10] = (unsigned char)product;
    edid[11] = (unsigned char)(product >> 8);
    edid[18] = 1;
    edid[19] = 3;
    unsigned sum = 0;
    for (size_t i = 0; i < 127; ++i)
        sum += edid[i];
    edid[127] = (unsigned char)(256 - sum % 256);
    return edid;
}

// The test's own connection to the server, for what a real monitor and the
// user's desktop settings would do: an EDID on the output, the CRTC at an
// origin other than (0, 0).
class XClient {
public:
    explicit XClient(const std::string& display) : handle(XOpenDisplay(display.c_str())) {}
    ~XClient()
    {
        if (handle)
            XCloseDisplay(handle);
    }
    bool ok() const { return handle != nullptr; }

    void setEdid(const std::array<unsigned char, 128>& edid)
    {
        RROutput out = output();
        ASSERT_NE(out, None);
        XRRChangeOutputProperty(handle, out, XInternAtom(handle, "EDID", False), XA_INTEGER, 8, PropModeReplace,
                                edid.data(), int(edid.size()));
        XSync(handle, False);
    }

    // Shows an 800 × 600 mode at (x, y) inside the 1280 × 1024 screen.
    void placeOutput(int x, int y)
    {
        Window root = DefaultRootWindow(handle);
        std::unique_ptr<XRRScreenResources, void (*)(XRRScreenResources*)> resources(
            XRRGetScreenResources(handle, root), XRRFreeScreenResources);
        ASSERT_TRUE(resources && resources->noutput == 1);
        RROutput out = resources->outputs[0];
        std::unique_ptr<XRROutputInfo, void (*)(XRROutputInfo*)> info(XRRGetOutputInfo(handle, resources.get(), out),
                                                                       XRRFreeOutputInfo);
        ASSERT_TRUE(info && info->crtc != None);

        char name[] = "lvr800x600";
        XRRModeInfo mode = {};
        mode.width = 800;
        mode.height = 600;
        mode.dotClock = 40000000;
        mode.hSyncStart = 840;
        mode.hSyncEnd = 968;
        mode.hTotal = 1056;
        mode.vSyncStart = 601;
        mode.vSyncEnd = 605;
        mode.vTotal = 628;
        mode.name = name;
        mode.nameLength = sizeof name - 1;
        RRMode id = XRRCreateMode(handle, root, &mode);
        XRRAddOutputMode(handle, out, id);
        ASSERT_EQ(XRRSetCrtcConfig(handle, resources.get(), info->crtc, CurrentTime, x, y, id, RR_Rotate_0, &out, 1),
                  Success);
        XSync(handle, False);
    }

private:
    RROutput output()
    {
        std::unique_ptr<XRRScreenResources, void (*)(XRRScreenResources*)> resources(
            XRRGetScreenResources(handle, DefaultRootWindow(handle)), XRRFreeScreenResources);
        return resources && resources->noutput > 0 ? resources->outputs[0] : None;
    }

    Display* handle;
};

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
