// visorEnumerateDisplays as a program calls it, after visorStartup: on a real
// X server (a private Xvfb, whose RandR has one output, "screen") and, for
// more Visors than one server output can show, on display devices from a
// table. No tracking service is needed.
#include "lvr/visor.h"

#include "display/fake_display_platform.h"
#include "display/visor_displays.h"
#include "display/xrandr_display_devices.h"
#include "support/temp_folder.h"
#include "support/x_server.h"
#include "support/xrandr_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

namespace {

using LVR::Test::edidBlock;
using LVR::Test::XClient;

// Bytes a call must leave alone.
constexpr unsigned char Untouched = 0xA5;

// The fill goes over the raw bytes, padding included. The vector is returned without copying
// single records, so isUntouched() can later compare each whole record byte by byte.
std::vector<VisorDisplay> untouchedRecords(size_t count)
{
    std::vector<VisorDisplay> records(count);
    std::memset(records.data(), Untouched, count * sizeof(VisorDisplay));
    return records;
}

// Compares the padding as well as the fields, so even a partial write to the record shows. A write
// that happened to store 0xA5 itself would not be noticed.
bool isUntouched(const VisorDisplay& record)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&record);
    for (size_t i = 0; i < sizeof record; ++i) {
        if (bytes[i] != Untouched)
            return false;
    }
    return true;
}

// What expectDisplay() compares a record with. mode and native are kept apart because they can
// differ in orientation: an HX2 has a mode of 1920x1080 and a native size of 1080x1920.
struct ExpectedDisplay {
    int32_t kind;
    std::string deviceName;
    std::string productName;
    PixelSize mode, native;
    PixelRect desktop;
};

// The checks are non-fatal, so one run reports each field that differs; the device name in the
// messages tells which display it was.
void expectDisplay(const VisorDisplay& d, const ExpectedDisplay& e)
{
    EXPECT_EQ(d.kind, e.kind) << e.deviceName;
    EXPECT_STREQ(d.deviceName, e.deviceName.c_str());
    EXPECT_STREQ(d.productName, e.productName.c_str());
    EXPECT_EQ(d.modeSize.width, e.mode.width) << e.deviceName;
    EXPECT_EQ(d.modeSize.height, e.mode.height) << e.deviceName;
    EXPECT_EQ(d.nativeSize.width, e.native.width) << e.deviceName;
    EXPECT_EQ(d.nativeSize.height, e.native.height) << e.deviceName;
    EXPECT_EQ(d.desktop.origin.x, e.desktop.origin.x) << e.deviceName;
    EXPECT_EQ(d.desktop.origin.y, e.desktop.origin.y) << e.deviceName;
    EXPECT_EQ(d.desktop.size.width, e.desktop.size.width) << e.deviceName;
    EXPECT_EQ(d.desktop.size.height, e.desktop.size.height) << e.deviceName;
}

// The record for the private server's output once a test has given it the EDID ("LVR", 3) and
// placed it at (200, 100). The desktop rectangle is the output's 800x600 area, while the two panel
// sizes are the model's own and do not follow it.
const ExpectedDisplay HX2OnScreen = {7, "screen\\Monitor0", "Visor HX2", {1920, 1080}, {1080, 1920}, {{200, 100}, {800, 600}}};

// The runtime as a program starts it, on the display devices and the
// direct-mode driver the test gives; no driver device unless a test says so.
class DisplayListing : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* display = std::getenv("DISPLAY"))
            savedDisplay = display;
    }
    // Runs before the fixture's members are destroyed, so the runtime is stopped while the devices
    // and the driver it was given still exist. It also runs after tests that have already cleaned
    // up. A DISPLAY that was empty at the start comes back as unset.
    void TearDown() override
    {
        visorCleanup();
        if (savedDisplay.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", savedDisplay.c_str(), 1);
    }

    // The platform is installed first because start-up already consults the driver to decide about
    // the extended desktop. A failed assertion here only leaves this helper; the calling test goes
    // on.
    void start(LVR::Win32::DisplayDevices& devices)
    {
        LVR::Win32::useDisplayPlatform(devices, driver);
        ASSERT_TRUE(visorStartup());
    }

    LVR::Test::ScriptedDriver driver;
    std::string savedDisplay;
};

class DisplayListingOnX : public DisplayListing {
protected:
    // A fresh Xvfb server made the DISPLAY, and the runtime started on it.
    void startOnServer()
    {
        // DISPLAY has to name the new server before start() runs. The server is created per test,
        // so an EDID or a position set by one test cannot reach another.
        server = std::make_unique<LVR::Test::XServer>(scratch.path().string());
        ASSERT_TRUE(server->ok());
        setenv("DISPLAY", server->display().c_str(), 1);
        start(x11);
    }

    // Declared before the server, so the folder is destroyed after the server that was given its
    // path.
    LVR::Test::TempFolder scratch{"lvr-display-listing-"};
    LVR::Win32::XrandrDisplayDevices x11;
    std::unique_ptr<LVR::Test::XServer> server;
};

TEST_F(DisplayListingOnX, AServerWithoutAVisorListsNone)
{
    startOnServer();
    // The server does have an output, but no Visor EDID has been set on it. Room for two records
    // is offered, so an unwanted record would have somewhere to go and would be seen.
    std::vector<VisorDisplay> out = untouchedRecords(2);
    bool extended = false;
    EXPECT_EQ(visorEnumerateDisplays(out.data(), 2, &extended), 0u);
    EXPECT_TRUE(extended) << "without the direct-mode driver the desktop is extended";
    EXPECT_TRUE(isUntouched(out[0]));
}

TEST_F(DisplayListingOnX, AnHX2EdidIsListedWithItsDesktopRectangle)
{
    startOnServer();
    // The EDID and the position are set after the runtime has started, so the listing below can
    // only be right if the call reads the devices itself.
    XClient client(server->display());
    ASSERT_TRUE(client.ok());
    client.setEdid(edidBlock("LVR", 3));
    client.placeOutput(200, 100);

    EXPECT_EQ(visorEnumerateDisplays(nullptr, 0, nullptr), 1u) << "a null out with capacity 0 counts";
    std::vector<VisorDisplay> out = untouchedRecords(3);
    bool extended = false;
    ASSERT_EQ(visorEnumerateDisplays(out.data(), 3, &extended), 1u);
    expectDisplay(out[0], HX2OnScreen);
    EXPECT_TRUE(extended);
    // The capacity was 3 but only one Visor exists: records beyond the count are left as they
    // were.
    EXPECT_TRUE(isUntouched(out[1]));

    // Asked afresh at every call: the output taken off the desktop stays a
    // Visor, with no rectangle.
    client.turnOutputOff();
    // The same array is used again, so out[0] still holds the rectangle at (200, 100) from the
    // call before; the zero rectangle expected next must really have been written over it.
    ASSERT_EQ(visorEnumerateDisplays(out.data(), 3, &extended), 1u);
    ExpectedDisplay off = HX2OnScreen;
    off.desktop = {{0, 0}, {0, 0}};
    expectDisplay(out[0], off);
}

// A server that stops answering holds a call up for the runtime's X limit
// (3 s) at the most, and counts as one without a Visor until it answers.
TEST_F(DisplayListingOnX, AServerThatStopsAnsweringListsNoneWithinABound)
{
    using Clock = std::chrono::steady_clock;
    startOnServer();
    XClient client(server->display());
    ASSERT_TRUE(client.ok());
    client.setEdid(edidBlock("LVR", 3));
    // Shows that the Visor is found while the server runs, so the 0 further down comes from the
    // stopped server and not from the set-up.
    ASSERT_EQ(visorEnumerateDisplays(nullptr, 0, nullptr), 1u);

    ASSERT_EQ(kill(server->pid(), SIGSTOP), 0);
    const Clock::time_point askedAt = Clock::now();
    bool extended = false;
    // These checks are non-fatal so that the test still reaches the SIGCONT below when one of them
    // fails.
    EXPECT_EQ(visorEnumerateDisplays(nullptr, 0, &extended), 0u);
    EXPECT_TRUE(extended) << "still the start-up's decision";
    EXPECT_LT(Clock::now() - askedAt, std::chrono::seconds(10));

    ASSERT_EQ(kill(server->pid(), SIGCONT), 0);
    uint32_t count = 0;
    // The first calls after SIGCONT may still list nothing, so the call is repeated until it
    // counts the Visor or 20 s have passed.
    for (const Clock::time_point until = Clock::now() + std::chrono::seconds(20); count == 0 && Clock::now() < until;) {
        count = visorEnumerateDisplays(nullptr, 0, nullptr);
        if (count == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(count, 1u) << "the server answers again";
}

TEST_F(DisplayListingOnX, NothingIsListedOutsideStartUpAndCleanUp)
{
    // startOnServer() is not used because it would also start the runtime. The Visor is put on the
    // server first, so a count of 0 can only mean that the runtime is not running.
    server = std::make_unique<LVR::Test::XServer>(scratch.path().string());
    ASSERT_TRUE(server->ok());
    setenv("DISPLAY", server->display().c_str(), 1);
    XClient client(server->display());
    ASSERT_TRUE(client.ok());
    client.setEdid(edidBlock("LVR", 3));
    LVR::Win32::useDisplayPlatform(x11, driver);

    std::vector<VisorDisplay> out = untouchedRecords(1);
    // Starts as true so that the false checked below must have been written by the call: outside
    // start-up and clean-up the flag is cleared, not left alone.
    bool extended = true;
    EXPECT_EQ(visorEnumerateDisplays(out.data(), 1, &extended), 0u) << "before visorStartup";
    EXPECT_FALSE(extended);
    EXPECT_TRUE(isUntouched(out[0]));

    ASSERT_TRUE(visorStartup());
    EXPECT_EQ(visorEnumerateDisplays(out.data(), 1, &extended), 1u);
    visorCleanup();

    // The listing between start-up and clean-up filled the record, so it needs a fresh pattern
    // before it can show that nothing is written.
    out = untouchedRecords(1);
    extended = true;
    EXPECT_EQ(visorEnumerateDisplays(out.data(), 1, &extended), 0u) << "after visorCleanup";
    EXPECT_FALSE(extended);
    EXPECT_TRUE(isUntouched(out[0]));
}

// More Visors than an Xvfb server has outputs.
class DisplayListingOnTable : public DisplayListing {
protected:
    // Each adapter gets one monitor, named as the listing reports it: "DP-1" gives
    // "DP-1\Monitor0". The id decides whether it is a Visor and which model.
    void addAdapter(const std::string& name, const std::string& id)
    {
        devices.adapters.push_back({name, {{name + "\\Monitor0", id}}});
    }

    LVR::Test::TableDisplayDevices devices;
};

TEST_F(DisplayListingOnTable, TwoVisorsAreCountedInFullWhateverTheCapacity)
{
    addAdapter("DP-1", "MONITOR\\LVR0003\\1");
    addAdapter("HDMI-1", "MONITOR\\DEL4321\\2"); // an ordinary monitor
    addAdapter("HDMI-2", "MONITOR\\RTD2205\\3"); // connected, not on the desktop
    // Name, x, y, width, height. HDMI-2 has no entry, which is why its expected rectangle is all
    // zero although it is listed.
    devices.desktop = {{"DP-1", 1920, 0, 1080, 1920}, {"HDMI-1", 0, 0, 1920, 1080}};
    start(devices);
    // In the order of the adapters with the ordinary monitor left out, so HDMI-2, the third
    // adapter, is the second record.
    const ExpectedDisplay expected[] = {
        {7, "DP-1\\Monitor0", "Visor HX2", {1920, 1080}, {1080, 1920}, {{1920, 0}, {1080, 1920}}},
        {1, "HDMI-2\\Monitor0", "Visor HX1", {1280, 800}, {1280, 800}, {{0, 0}, {0, 0}}},
    };

    // No room, too little, exactly enough and more than enough; the returned count is 2 each time.
    for (uint32_t capacity : {0u, 1u, 2u, 4u}) {
        SCOPED_TRACE(capacity);
        // Four records whatever the capacity, so a write past the capacity lands inside the array
        // and is seen.
        std::vector<VisorDisplay> out = untouchedRecords(4);
        bool extended = false;
        ASSERT_EQ(visorEnumerateDisplays(out.data(), capacity, &extended), 2u);
        EXPECT_EQ(visorEnumerateDisplays(nullptr, capacity, nullptr), 2u) << "a null array only counts";
        EXPECT_TRUE(extended);
        for (uint32_t i = 0; i < 4; ++i) {
            // With capacity 1, record 0 is filled and records 1 to 3 stay untouched; with capacity
            // 4, records 0 and 1 are filled and 2 and 3 stay untouched.
            if (i < capacity && i < 2)
                expectDisplay(out[i], expected[i]);
            else
                EXPECT_TRUE(isUntouched(out[i])) << "record " << i << " was written";
        }
    }
}

TEST_F(DisplayListingOnTable, MoreVisorsThanDiscoveryKeepsRecordsForAreAllListed)
{
    // Four more than the limit, so a listing that stopped at MaxDisplayRecords would return too
    // small a count. None of them is on the desktop.
    const uint32_t visors = LVR::Win32::MaxDisplayRecords + 4;
    for (uint32_t i = 0; i < visors; ++i)
        addAdapter("DP-" + std::to_string(i), "MONITOR\\LVR0002\\" + std::to_string(i));
    start(devices);

    std::vector<VisorDisplay> out = untouchedRecords(visors);
    ASSERT_EQ(visorEnumerateDisplays(out.data(), visors, nullptr), visors);
    EXPECT_STREQ(out[visors - 1].deviceName, ("DP-" + std::to_string(visors - 1) + "\\Monitor0").c_str());
    EXPECT_EQ(out[visors - 1].kind, 3);
}

TEST_F(DisplayListingOnTable, LongNamesAreCutAndEndWithNul)
{
    const std::string longName(100, 'x');
    addAdapter(longName, "MONITOR\\LVR0003\\1");
    start(devices);

    VisorDisplay out;
    // The pattern holds no zero byte, so the name can only end inside its field if the call wrote
    // the NUL.
    std::memset(&out, Untouched, sizeof out);
    ASSERT_EQ(visorEnumerateDisplays(&out, 1, nullptr), 1u);
    // The full name would be the 100 letters followed by "\Monitor0"; what must remain is as many
    // of its first characters as fit beside the NUL.
    EXPECT_EQ(std::string(out.deviceName), longName.substr(0, sizeof out.deviceName - 1));
    EXPECT_STREQ(out.productName, "Visor HX2");
}

// Whether the desktop is extended: with a Visor listed always; otherwise as
// the direct-mode driver decided at start-up.
TEST_F(DisplayListingOnTable, ExtendedDesktopFollowsTheVisorsAndTheDriver)
{
    struct Case {
        const char* what;
        bool driverPresent;
        uint32_t driverDisplays;
        bool visorOnDesktop;
        bool extended;
    };
    // Only the second row expects false: it takes a driver with a display and no Visor listed. The
    // last row differs from it just by the Visor, which turns the answer to true.
    const Case cases[] = {
        {"no driver, no Visor", false, 0, false, true},
        {"a driver in direct mode with a display, no Visor", true, 1, false, false},
        {"a driver in direct mode without a display, no Visor", true, 0, false, true},
        {"a driver in direct mode with a display, a Visor", true, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture is shared by all the cases, so the Visor of one row must not stay for the
        // next.
        devices.adapters.clear();
        if (c.visorOnDesktop)
            addAdapter("DP-1", "MONITOR\\LVR0003\\1");
        // Set before start(), since the driver's part of the answer is fixed at start-up; the
        // visorCleanup() at the end of each round lets the next start decide anew.
        driver.present = c.driverPresent;
        driver.displays = c.driverDisplays;
        start(devices);
        // Begins as the opposite of the expected value, so a call that left the flag alone would
        // fail.
        bool extended = !c.extended;
        EXPECT_EQ(visorEnumerateDisplays(nullptr, 0, &extended), c.visorOnDesktop ? 1u : 0u);
        EXPECT_EQ(extended, c.extended);
        visorCleanup();
    }
}

// The table read by one thread at a time, as a display server would answer
// several: the table itself counts its reads without a lock.
class LockedTable : public LVR::Win32::DisplayDevices {
public:
    // Keeps a reference only, so the wrapped table has to outlive this object.
    explicit LockedTable(LVR::Win32::DisplayDevices& table) : table(table) {}
    void read(LVR::Win32::DisplayLayout& layout) override
    {
        std::lock_guard<std::mutex> guard(lock);
        table.read(layout);
    }

private:
    LVR::Win32::DisplayDevices& table;
    std::mutex lock;
};

// Listing on several threads while the runtime starts and stops: each call
// sees the runtime either stopped (nothing) or started (both Visors, whole).
TEST_F(DisplayListingOnTable, ListingRunsBesideStartUpAndCleanUp)
{
    addAdapter("DP-1", "MONITOR\\LVR0003\\1");
    addAdapter("DP-2", "MONITOR\\LVR0001\\2");
    LockedTable shared(devices);
    // Installed directly instead of through start(devices), which would hand the runtime the table
    // without its lock.
    LVR::Win32::useDisplayPlatform(shared, driver);

    std::atomic<bool> stop{false};
    std::atomic<int> listed{0}, bad{0};
    std::vector<std::thread> listers;
    for (int t = 0; t < 3; ++t) {
        // The threads use this test's locals by reference, so they must be joined before it
        // returns. That is why nothing between here and the joins is a fatal assertion.
        listers.emplace_back([&] {
            while (!stop.load()) {
                VisorDisplay out[2];
                bool extended = false;
                const uint32_t count = visorEnumerateDisplays(out, 2, &extended);
                // The records are uninitialised and are looked at only when the count is 2. No
                // displays with the flag false is the stopped runtime and counts as neither;
                // anything else, such as one display or none with the flag true, is bad.
                if (count == 2 && extended && std::strcmp(out[0].deviceName, "DP-1\\Monitor0") == 0 &&
                    out[1].kind == 2)
                    ++listed;
                else if (count != 0 || extended)
                    ++bad;
            }
        });
    }
    for (int round = 0; round < 30; ++round) {
        visorStartup();
        std::this_thread::yield();
        visorCleanup();
    }
    // The rounds above may pass without a lister ever hitting a started runtime. It is left
    // running here so that a full listing becomes possible; the wait ends at the first full or bad
    // one, or after 10 s.
    visorStartup();
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (listed.load() == 0 && bad.load() == 0 && std::chrono::steady_clock::now() < giveUp)
        std::this_thread::yield();
    stop = true;
    for (std::thread& lister : listers)
        lister.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(listed.load(), 0);
}

} // namespace
