/*
 * Checks how start-up chooses between extended and direct mode from the driver's answers and the
 * monitors on the desktop, and how the display shim keeps its settings and hook state. The StartUp
 * tests script a fake device table and driver, start the runtime and read the outcome; the others
 * use a shim or a device-file driver directly. The runtime and the shim instance are shared by the
 * whole process, so each start is paired with a shutdown before the next.
 */
#include "display/direct_mode_driver.h"
#include "display/display_shim.h"
#include "display/display_startup.h"
#include "display_fixture.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

using namespace LVR;
using namespace LVR::Win32;
using LVR::Test::DisplayTest;

const std::string HX2Id = "MONITOR\\LVR0003\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0001";

// The runtime starts with display discovery attached, so RuntimeSystem::init
// itself queries the (scripted) driver and starts the shim.
class StartUp : public DisplayTest {
protected:
    // Left empty so that a test can script the devices and the driver first; start() runs the base
    // SetUp once they are ready.
    void SetUp() override {}
    void start()
    {
        attachDisplayDiscovery();
        DisplayTest::SetUp();
        started = true;
    }
    void TearDown() override
    {
        if (started)
            DisplayTest::TearDown();
        // Cleared even when start() was never called, because a test may attach discovery by
        // itself, and the hooks would otherwise stay set for the next test.
        RuntimeSystem::setDisplayHooks(nullptr, nullptr);
    }

    bool started = false;
};

TEST_F(StartUp, DriverAndDesktopDecideExtendedModeAndTheHooks)
{
    // The rows follow one rule: extended mode ends only if the driver opens, answers the mode
    // query with bit 0 clear, answers the count query, and its displays plus the desktop's Visors
    // come to at least one. The hooks also need a desktop without a Visor. `calls` lists the
    // expected queries in order; the count is not asked for once the mode query has failed or has
    // bit 0 set.
    struct Case {
        const char* what;
        bool driverPresent;
        bool modeAnswers;
        uint32_t modeBits;
        bool countAnswers;
        uint32_t displays;
        bool visorOnDesktop;
        bool extended;
        bool hooks;
        std::vector<uint32_t> calls;
    } cases[] = {
        {"no driver, HX2 on the desktop", false, true, 0, true, 1, true, true, false, {}},
        {"no driver, nothing on the desktop", false, true, 0, true, 1, false, true, false, {}},
        {"direct mode, one display", true, true, 0, true, 1, false, false, true,
         {DriverControl_Mode, DriverControl_DisplayCount}},
        {"direct mode, no display", true, true, 0, true, 0, false, true, false,
         {DriverControl_Mode, DriverControl_DisplayCount}},
        {"mode bit 0 set", true, true, 1, true, 1, false, true, false, {DriverControl_Mode}},
        {"other mode bits", true, true, 0xFFFFFFFE, true, 1, false, false, true,
         {DriverControl_Mode, DriverControl_DisplayCount}},
        {"mode query fails", true, false, 0, true, 1, false, true, false, {DriverControl_Mode}},
        {"count query fails", true, true, 0, false, 1, false, true, false,
         {DriverControl_Mode, DriverControl_DisplayCount}},
        // The desktop's Visor counts towards the total, so not extended; the
        // hooks stay out because a Visor is on the desktop.
        {"direct mode, no display, HX2 on the desktop", true, true, 0, true, 0, true, false, false,
         {DriverControl_Mode, DriverControl_DisplayCount}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fakes outlive each round, so they are reset here; otherwise the adapters, the
        // recorded calls and the count of opens would add up over the rows.
        devices = {};
        driver = {};
        if (c.visorOnDesktop)
            addAdapter(1, HX2Id);
        driver.present = c.driverPresent;
        driver.modeAnswers = c.modeAnswers;
        driver.modeBits = c.modeBits;
        driver.countAnswers = c.countAnswers;
        driver.displays = c.displays;

        start();
        EXPECT_EQ(driver.opens, 1);
        EXPECT_EQ(driver.calls, c.calls);
        EXPECT_EQ(isExtendedMode(false), c.extended);
        EXPECT_EQ(isVisorOnDesktop(), c.visorOnDesktop);
        EXPECT_EQ(DisplayShim::instance().directModeHooks(), c.hooks);
        TearDown();
        // Keeps the TearDown that GoogleTest runs after the test from shutting down the base
        // fixture a second time.
        started = false;
    }
}

TEST_F(StartUp, EveryStartQueriesTheDriverAgain)
{
    driver.present = true;
    driver.displays = 1;
    start();
    EXPECT_FALSE(isExtendedMode(false));
    RuntimeSystem::destroy();

    driver.present = false; // the device went away between the runs
    // Discovery is still attached from start(), so this init queries the driver again and the
    // count of opens goes from 1 to 2.
    RuntimeSystem::init(Log::defaultLog(), &allocator);
    EXPECT_EQ(driver.opens, 2);
    EXPECT_TRUE(isExtendedMode(false));
    EXPECT_FALSE(DisplayShim::instance().directModeHooks());
}

TEST_F(StartUp, WithoutDisplayDiscoveryAttachedTheKernelStartsAlone)
{
    driver.present = true;
    driver.displays = 1;
    // Calls the base SetUp directly to leave out the attaching that start() does; `started` is
    // then set by hand so that TearDown still shuts the runtime down.
    DisplayTest::SetUp();
    started = true;
    EXPECT_EQ(driver.opens, 0);
    EXPECT_EQ(devices.reads, 0);
}

TEST(DisplayShim, StartsWithTheHX1DefaultsAndTakesTheHmdSettings)
{
    DisplayShim shim;
    EXPECT_EQ(shim.displaySettings(), (std::array<int32_t, 4>{0, 1280, 800, 0}));
    EXPECT_EQ(shim.window, 0u);
    EXPECT_TRUE(shim.enabled);
    EXPECT_FALSE(shim.hmdPresent);
    EXPECT_FALSE(shim.directModeHooks());

    // The first four values come back from displaySettings unchanged, negative ones included. The
    // fifth sets `enabled`, and any non-zero value such as 7 counts as true.
    EXPECT_TRUE(shim.update({5, 1920, 1080, -1, 0}));
    EXPECT_EQ(shim.displaySettings(), (std::array<int32_t, 4>{5, 1920, 1080, -1}));
    EXPECT_FALSE(shim.enabled);
    EXPECT_TRUE(shim.update({-1, -1, -1, -1, 7}));
    EXPECT_EQ(shim.displaySettings(), (std::array<int32_t, 4>{-1, -1, -1, -1}));
    EXPECT_TRUE(shim.enabled);

    // The argument is the opposite of the hook state: false turns the direct-mode hooks on, true
    // turns them off.
    EXPECT_TRUE(shim.initialize(false));
    EXPECT_TRUE(shim.directModeHooks());
    EXPECT_TRUE(shim.initialize(true));
    EXPECT_FALSE(shim.directModeHooks());
    EXPECT_TRUE(shim.shutdown());
}

// The real driver device: a missing device or a file that is no character
// device does not open; a character device that knows neither control code
// (/dev/null) opens, and its queries fail.
TEST(DeviceFileDriver, OpensOnlyCharacterDevicesAndReportsFailedQueries)
{
    LVR::Test::TempFolder folder("lvr_driver");
    ASSERT_FALSE(folder.path().empty());
    std::string plain = (folder.path() / "lvr_video").string();
    std::ofstream(plain) << "not a device";
    std::string missing = (folder.path() / "missing").string();

    for (const std::string& path : {missing, plain}) {
        DeviceFileDriver device(path.c_str());
        EXPECT_FALSE(device.open()) << path;
        EXPECT_FALSE(device.isOpen()) << path;
        // The 99 is a marker: a failed query has to leave the caller's variable as it was.
        uint32_t answer = 99;
        EXPECT_FALSE(device.control(DriverControl_Mode, answer)) << path;
        EXPECT_EQ(answer, 99u);
    }

    DeviceFileDriver null("/dev/null");
    ASSERT_TRUE(null.open());
    EXPECT_TRUE(null.isOpen());
    EXPECT_TRUE(null.open()) << "a second open replaces the first";
    uint32_t answer = 99;
    EXPECT_FALSE(null.control(DriverControl_Mode, answer));
    EXPECT_FALSE(null.control(DriverControl_DisplayCount, answer));
    EXPECT_EQ(answer, 99u);
}

// Start-up through the real driver device: no lvr_video device on this
// machine, or one that answers no query, means extended mode.
TEST_F(StartUp, TheRealDriverDeviceLeadsToExtendedModeHere)
{
    for (const char* path : {"/dev/lvr_video", "/dev/null"}) {
        SCOPED_TRACE(path);
        DeviceFileDriver device(path);
        useDisplayPlatform(devices, device);
        attachDisplayDiscovery();
        // start() would not do here, since the base SetUp puts the scripted driver back in place
        // of this device. The device lives for one round only, so the runtime is destroyed before
        // the round ends.
        RuntimeSystem::init(Log::defaultLog(), &allocator);
        EXPECT_EQ(device.isOpen(), std::string(path) == "/dev/null");
        EXPECT_TRUE(isExtendedMode(false));
        EXPECT_FALSE(DisplayShim::instance().directModeHooks());
        RuntimeSystem::destroy();
        EXPECT_EQ(allocator.live.load(), 0);
    }
}

} // namespace
