// Display discovery against real X servers (private Xvfb servers). Xvfb's
// RandR has one output, "screen"; a client can give it an EDID property and
// move its CRTC, which is all the discovery reads.
#include "display/display_shim.h"
#include "display/display_startup.h"
#include "display/runtime_x_connection.h"
#include "display/visor_displays.h"
#include "display/xrandr_display_devices.h"
#include "fake_display_platform.h"
#include "support/runtime_fixture.h"
#include "support/temp_folder.h"
#include "support/x_server.h"
#include "support/x_server_relay.h"
#include "support/xrandr_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace {

using namespace LVR;
using namespace LVR::Win32;
using LVR::Test::edidBlock;
using LVR::Test::XClient;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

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

    // A fresh server whose output shows an HX2's EDID, made the DISPLAY.
    std::unique_ptr<LVR::Test::XServer> startServerWithHX2()
    {
        auto server = startServer();
        if (server->ok()) {
            XClient client(server->display());
            EXPECT_TRUE(client.ok());
            if (client.ok())
                client.setEdid(edidBlock("LVR", 3));
        }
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

TEST_F(XrandrDiscovery, AnOutputWithAVisorEdidIsFoundAtItsCrtcRectangle)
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
    EXPECT_EQ(records[0].desktopWidth, 800);
    EXPECT_EQ(records[0].desktopHeight, 600);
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

    // A display whose server has gone: nothing answers on its number (a
    // number of its own, so that no other X server can take it meanwhile).
    LVR::Test::UnservedDisplay gone;
    ASSERT_TRUE(gone.ok());
    setenv("DISPLAY", gone.display().c_str(), 1);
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
    auto server = startServerWithHX2();
    ASSERT_TRUE(server->ok());

    RuntimeSystem::destroy();
    attachDisplayDiscovery();
    RuntimeSystem::init(Log::defaultLog(), &allocator);
    EXPECT_EQ(noDriver.opens, 1);
    EXPECT_TRUE(isExtendedMode(false));
    EXPECT_TRUE(isVisorOnDesktop());
    EXPECT_FALSE(DisplayShim::instance().directModeHooks());
}

// $DISPLAY names a server that stopped answering (a stopped Xvfb): start-up
// must not wait for it without bound, later discovery reports no display at
// once, and once the server answers again so does discovery.
TEST_F(XrandrDiscovery, AServerThatStoppedAnsweringHoldsNothingUp)
{
    auto server = startServerWithHX2();
    ASSERT_TRUE(server->ok());
    ASSERT_EQ(kill(server->pid(), SIGSTOP), 0);

    // In direct mode start-up counts the Visor monitors on the desktop.
    LVR::Test::ScriptedDriver directMode;
    directMode.present = true;
    directMode.displays = 1;
    RuntimeSystem::destroy();
    useDisplayPlatform(x11, directMode);
    attachDisplayDiscovery();
    std::promise<void> initialised;
    std::future<void> returned = initialised.get_future();
    const Clock::time_point startedAt = Clock::now();
    std::thread startUp([&] {
        RuntimeSystem::init(Log::defaultLog(), &allocator);
        initialised.set_value();
    });
    const bool inTime = returned.wait_for(20s) == std::future_status::ready;
    if (!inTime)
        kill(server->pid(), SIGKILL); // the stuck connection then fails
    startUp.join();
    ASSERT_TRUE(inTime) << "start-up still waited on the stopped server after 20 s";
    EXPECT_LT(Clock::now() - startedAt, XServerAnswerLimit + 5s);
    EXPECT_FALSE(isExtendedMode(false)) << "the driver's display counts";
    EXPECT_TRUE(DisplayShim::instance().directModeHooks()) << "no Visor was seen on the desktop";

    const Clock::time_point askedAt = Clock::now();
    DisplayRecord records[MaxDisplayRecords];
    EXPECT_EQ(enumerateVisorDisplays(records, MaxDisplayRecords), 0);
    EXPECT_FALSE(isVisorOnDesktop());
    EXPECT_FALSE(isExtendedMode(true));
    EXPECT_LT(Clock::now() - askedAt, 5s) << "later calls waited on the server again";

    ASSERT_EQ(kill(server->pid(), SIGCONT), 0);
    bool found = false;
    for (const Clock::time_point until = Clock::now() + 20s; !found && Clock::now() < until;) {
        found = isVisorOnDesktop();
        if (!found)
            std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(found) << "the server answers again, discovery does not";
}

// The X server dies while the runtime's connection to it is open, inside
// XOpenDisplay's own first requests or later: the read finds nothing, the
// process goes on, and a live server is read as before.
TEST_F(XrandrDiscovery, AServerThatDiesWhileConnectedEndsNothing)
{
    struct Case {
        const char* what;
        const char* killAt;
    } cases[] = {
        {"right after the connection set-up", ""},
        {"when RandR is asked for", "RANDR"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto server = startServer();
        ASSERT_TRUE(server->ok());
        LVR::Test::XServerRelay relay(server->display(), server->pid(), c.killAt);
        ASSERT_TRUE(relay.ok());
        setenv("DISPLAY", relay.display().c_str(), 1);
        const Clock::time_point askedAt = Clock::now();
        DisplayLayout seen = layout();
        EXPECT_TRUE(relay.killedServer());
        EXPECT_TRUE(seen.adapters.empty());
        EXPECT_LT(Clock::now() - askedAt, XServerAnswerLimit + 5s);
    }

    auto server = startServerWithHX2();
    ASSERT_TRUE(server->ok());
    EXPECT_TRUE(isVisorOnDesktop());
}

int hostErrors = 0;
std::atomic<int> hostBrokenConnections{0};
int countHostError(Display*, XErrorEvent*)
{
    ++hostErrors;
    return 0;
}
int countHostBrokenConnection(Display*)
{
    ++hostBrokenConnections;
    return 0;
}
// This host goes on without a connection that broke: the thread that used it
// waits for ever instead of ending the process.
void keepHostRunning(Display*, void*)
{
    for (;;)
        pause();
}

// A host program with X handlers of its own: the errors and the broken
// connection of the runtime's connections never reach them, its own
// connections' still do.
TEST_F(XrandrDiscovery, TheHostsOwnXHandlersKeepServingItsConnectionsOnly)
{
    XErrorHandler savedError = XSetErrorHandler(&countHostError);
    XIOErrorHandler savedIoError = XSetIOErrorHandler(&countHostBrokenConnection);
    hostErrors = 0;
    hostBrokenConnections = 0;

    auto server = startServer();
    ASSERT_TRUE(server->ok());
    Display* own = XOpenDisplay(server->display().c_str());
    ASSERT_NE(own, nullptr);
    XSetIOErrorExitHandler(own, &keepHostRunning, nullptr);
    const Window noSuchWindow = 0x7ffffff;

    EXPECT_TRUE(runOnXDisplay([noSuchWindow](Display* display) {
        XClearArea(display, noSuchWindow, 0, 0, 0, 0, True);
        XSync(display, False);
    }));
    EXPECT_EQ(hostErrors, 0) << "the runtime's failed request reached the host's handler";
    XClearArea(own, noSuchWindow, 0, 0, 0, 0, True);
    XSync(own, False);
    EXPECT_EQ(hostErrors, 1) << "the host's own failed request did not reach its handler";

    LVR::Test::XServerRelay relay(server->display(), server->pid(), "RANDR");
    ASSERT_TRUE(relay.ok());
    setenv("DISPLAY", relay.display().c_str(), 1);
    EXPECT_TRUE(layout().adapters.empty());
    ASSERT_TRUE(relay.killedServer());
    EXPECT_EQ(hostBrokenConnections, 0) << "the runtime's broken connection reached the host's handler";
    std::thread([own] { XSync(own, False); }).detach();
    for (const Clock::time_point until = Clock::now() + 10s; hostBrokenConnections == 0 && Clock::now() < until;)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(hostBrokenConnections, 1) << "the host's own broken connection did not reach its handler";

    XSetErrorHandler(savedError);
    XSetIOErrorHandler(savedIoError);
}

} // namespace
