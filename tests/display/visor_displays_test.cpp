/*
 * Runs the search for Visor monitors against an in-memory device table and a scripted driver, both
 * supplied by the fixture. Tests fill devices.adapters and devices.desktop, then call
 * enumerateVisorDisplays, which writes one record per matching adapter, or countVisorDisplays,
 * which adds the driver's display count and caches both parts in a handle. The driver must be
 * marked present before open, or its queries fail. The read and call counters show whether an
 * answer came from the cache.
 */
#include "display_fixture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using namespace LVR;
using namespace LVR::Win32;
using LVR::Test::DisplayTest;

// The second piece between backslashes, here LVR0003, decides the kind; the tests below also use
// ids without the pieces after it.
const std::string HX2Id = "MONITOR\\LVR0003\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0001";
const std::string DesktopId = "MONITOR\\DEL4062\\{4d36e96e-e325-11ce-bfc1-08002be10318}\\0002";

using VisorDisplays = DisplayTest;

TEST_F(VisorDisplays, EachIdTextGivesItsKindProductAndSizes)
{
    struct Case {
        const char* hardwareId;
        int32_t kind;
        const char* product;
        // For LVR0003 and LVR0002 the native size is the mode turned by 90 degrees, 1080 by 1920
        // against 1920 by 1080; the other ids have the same size for both.
        int32_t modeWidth, modeHeight, nativeWidth, nativeHeight;
    } cases[] = {
        {"LVR0003", 7, "Visor HX2", 1920, 1080, 1080, 1920},
        {"LVR0002", 3, "Visor HX1", 1920, 1080, 1080, 1920},
        {"LVR0001", 2, "Visor HX1", 1280, 800, 1280, 800},
        {"LVR0042", 8, "Visor HX1", 1280, 800, 1280, 800},
        {"RTD2205", 1, "Visor HX1", 1280, 800, 1280, 800},
        {"CVT0003", 1, "Visor HX1", 1280, 800, 1280, 800},
        {"MST0030", 1, "Visor HX1", 1280, 800, 1280, 800},
    };
    for (const Case& c : cases) {
        // Without this the adapters of earlier cases would stay in the table and the count would
        // exceed 1.
        devices.adapters.clear();
        addAdapter(1, std::string("MONITOR\\") + c.hardwareId + "\\0001");
        DisplayRecord records[MaxDisplayRecords];
        ASSERT_EQ(enumerateVisorDisplays(records, MaxDisplayRecords), 1) << c.hardwareId;
        const DisplayRecord& r = records[0];
        EXPECT_EQ(r.kind, c.kind) << c.hardwareId;
        EXPECT_EQ(r.productName, c.product) << c.hardwareId;
        EXPECT_EQ(r.deviceName, "\\\\.\\DISPLAY1\\Monitor0");
        EXPECT_TRUE(r.serialNumber.empty());
        EXPECT_EQ(r.modeWidth, c.modeWidth) << c.hardwareId;
        EXPECT_EQ(r.modeHeight, c.modeHeight) << c.hardwareId;
        EXPECT_EQ(r.nativeWidth, c.nativeWidth) << c.hardwareId;
        EXPECT_EQ(r.nativeHeight, c.nativeHeight) << c.hardwareId;
        EXPECT_TRUE(isVisorOnDesktop()) << c.hardwareId;
    }
}

TEST_F(VisorDisplays, OrdinaryMonitorsAndIdsWithoutAHardwarePieceMakeNoRecord)
{
    // The two calls apply different rules. A Visor name anywhere in these ids satisfies
    // isVisorOnDesktop, while a record needs that name as the second non-empty piece, so an id can
    // be a Visor and still give no record.
    struct Case {
        const char* id;
        bool visor; // the id names a Visor, so isVisorOnDesktop holds
        int32_t records;
    } cases[] = {
        {"MONITOR\\DEL4062\\0001", false, 0},
        {"MONITOR\\LVR0100\\0001", false, 0}, // "LVR01", not "LVR00"
        {"MONITOR", false, 0},
        {"", false, 0},
        {"LVR0003", true, 0},              // no backslash: no second piece
        {"\\LVR0003\\\\", true, 0},        // empty pieces do not count ...
        {"MONITOR\\\\LVR0003", true, 1}, // ... so this one has a second piece
    };
    for (const Case& c : cases) {
        devices.adapters.clear();
        addAdapter(1, c.id);
        DisplayRecord records[MaxDisplayRecords];
        EXPECT_EQ(enumerateVisorDisplays(records, MaxDisplayRecords), c.records) << c.id;
        EXPECT_EQ(isVisorOnDesktop(), c.visor) << c.id;
    }
}

TEST_F(VisorDisplays, OneRecordPerAdapterFromItsFirstVisorMonitor)
{
    // Adapter 1: an ordinary monitor, then an HX2 and an HX1; adapter 2: an
    // HX1 (RTD2205) alone; adapter 3: ordinary monitors only.
    devices.adapters = {
        {"\\\\.\\DISPLAY1",
         {{"\\\\.\\DISPLAY1\\Monitor0", DesktopId},
          {"\\\\.\\DISPLAY1\\Monitor1", HX2Id},
          {"\\\\.\\DISPLAY1\\Monitor2", "MONITOR\\LVR0001\\0003"}}},
        {"\\\\.\\DISPLAY2", {{"\\\\.\\DISPLAY2\\Monitor0", "MONITOR\\RTD2205\\0004"}}},
        {"\\\\.\\DISPLAY3", {{"\\\\.\\DISPLAY3\\Monitor0", DesktopId}}},
    };
    DisplayRecord records[MaxDisplayRecords];
    // Records are packed: adapter 3 leaves no gap or empty record, and the order is that of the
    // adapters. On adapter 1 the ordinary monitor is passed over, so the record names Monitor1,
    // and the HX1 after it is ignored.
    ASSERT_EQ(enumerateVisorDisplays(records, MaxDisplayRecords), 2);
    EXPECT_EQ(records[0].deviceName, "\\\\.\\DISPLAY1\\Monitor1");
    EXPECT_EQ(records[0].kind, 7);
    EXPECT_EQ(records[1].deviceName, "\\\\.\\DISPLAY2\\Monitor0");
    EXPECT_EQ(records[1].kind, 1);
    EXPECT_EQ(records[2].kind, 0) << "a third record was written";

    // Two Visor monitors on one adapter: still one record.
    devices.adapters.resize(1);
    EXPECT_EQ(enumerateVisorDisplays(records, MaxDisplayRecords), 1);
}

TEST_F(VisorDisplays, CapacityStopsTheWalkAndIsClampedToSixteen)
{
    // One adapter more than the limit of sixteen, so that the clamp and not the end of the table
    // stops the walk.
    for (int n = 1; n <= 17; ++n)
        addAdapter(n, HX2Id);
    struct Case {
        int32_t capacity;
        int32_t filled;
    } cases[] = {{16, 16}, {17, 16}, {1000, 16}, {3, 3}, {0, 0}, {-1, 0}};
    for (const Case& c : cases) {
        // One spare record, so that the element after the last permitted one can be looked at even
        // when all sixteen are filled. With capacity 1000 the clamp is also what keeps the writes
        // inside this array.
        DisplayRecord records[MaxDisplayRecords + 1];
        EXPECT_EQ(enumerateVisorDisplays(records, c.capacity), c.filled) << c.capacity;
        // With nothing filled the index below would be -1.
        if (c.filled > 0) {
            EXPECT_EQ(records[c.filled - 1].deviceName.view(),
                      "\\\\.\\DISPLAY" + std::to_string(c.filled) + "\\Monitor0");
        }
        EXPECT_EQ(records[c.filled].kind, 0) << "record past the capacity written, capacity " << c.capacity;
    }
    EXPECT_EQ(enumerateVisorDisplays(nullptr, 16), 0);
}

TEST_F(VisorDisplays, RectangleComesFromTheDesktopMonitorTheVisorLiesOn)
{
    // "…DISPLAY10\Monitor0" begins with "…DISPLAY1", listed first: that
    // desktop monitor must not lend DISPLAY10's monitor its rectangle.
    addAdapter(1, HX2Id);
    addAdapter(10, "MONITOR\\LVR0002\\0001");
    addAdapter(2, "MONITOR\\LVR0001\\0003"); // not on the desktop
    // The left edge of -1080 must come through with its sign: a monitor left of the primary one
    // has negative coordinates.
    devices.desktop = {{"\\\\.\\DISPLAY1", -1080, 40, 1080, 1920},
                       {"\\\\.\\DISPLAY3", 5, 5, 640, 480},
                       {"\\\\.\\DISPLAY10", 1920, 0, 1920, 1080}};
    DisplayRecord records[MaxDisplayRecords];
    ASSERT_EQ(enumerateVisorDisplays(records, MaxDisplayRecords), 3);
    struct Rectangle {
        int32_t x, y, width, height;
    };
    // In the order the adapters were added: DISPLAY1, DISPLAY10, DISPLAY2. The last has no desktop
    // entry, so its record is still made but its rectangle stays zero.
    const Rectangle expected[] = {{-1080, 40, 1080, 1920}, {1920, 0, 1920, 1080}, {0, 0, 0, 0}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(records[i].desktopX, expected[i].x) << i;
        EXPECT_EQ(records[i].desktopY, expected[i].y) << i;
        EXPECT_EQ(records[i].desktopWidth, expected[i].width) << i;
        EXPECT_EQ(records[i].desktopHeight, expected[i].height) << i;
    }
}

TEST_F(VisorDisplays, OnlyTheFirstEightDesktopMonitorsAreSearched)
{
    // Adapter 9 goes first, so records[0] belongs to the ninth desktop monitor and records[1] to
    // the eighth.
    addAdapter(9, HX2Id);
    addAdapter(8, HX2Id);
    // Monitor n lies at (100 * n, n), so the position tells which entry was used: the eighth gives
    // 800, 8. Width and height keep their default of 0.
    for (int n = 1; n <= 9; ++n)
        devices.desktop.push_back({"\\\\.\\DISPLAY" + std::to_string(n), 100 * n, n});
    DisplayRecord records[MaxDisplayRecords];
    ASSERT_EQ(enumerateVisorDisplays(records, MaxDisplayRecords), 2);
    EXPECT_EQ(records[0].desktopX, 0) << "the ninth desktop monitor was searched";
    EXPECT_EQ(records[1].desktopX, 800);
    EXPECT_EQ(records[1].desktopY, 8);
}

TEST_F(VisorDisplays, NoDisplayDevicesNoVisor)
{
    DisplayRecord records[MaxDisplayRecords];
    EXPECT_EQ(enumerateVisorDisplays(records, MaxDisplayRecords), 0);
    EXPECT_FALSE(isVisorOnDesktop());
    EXPECT_FALSE(isExtendedMode(true));
}

TEST_F(VisorDisplays, CountsAreCachedUntilARefreshIsAsked)
{
    addAdapter(1, HX2Id);
    driver.present = true;
    driver.displays = 2;
    // The scripted driver refuses queries until it is open, and open succeeds because present was
    // set above.
    driver.open();

    Ptr<Win32DisplaySearchHandle> handle = Ptr<Win32DisplaySearchHandle>::adopt(new Win32DisplaySearchHandle);
    // Neither refresh flag is set, yet both parts are counted because the handle holds no count so
    // far: 1 on the desktop plus 2 from the driver.
    EXPECT_EQ(countVisorDisplays(handle.get(), false, false), 3) << "the first count is always taken";
    EXPECT_TRUE(handle->desktopCounted);
    EXPECT_TRUE(handle->driverCounted);
    EXPECT_EQ(handle->desktopCount, 1);
    EXPECT_EQ(handle->driverCount, 2);
    EXPECT_EQ(handle->total, 3);
    EXPECT_EQ(handle->records[0].kind, 7);
    EXPECT_EQ(devices.reads, 1);
    EXPECT_EQ(driver.calls, std::vector<uint32_t>{DriverControl_DisplayCount});

    // Both sources change, but without a refresh the total stays 3 and neither is asked again.
    addAdapter(2, HX2Id);
    driver.displays = 5;
    EXPECT_EQ(countVisorDisplays(handle.get(), false, false), 3);
    EXPECT_EQ(devices.reads, 1);
    EXPECT_EQ(driver.calls.size(), 1u);

    // Refreshes the desktop part alone: 2 adapters plus the cached driver count of 2. The driver's
    // new count of 5 is not seen yet.
    EXPECT_EQ(countVisorDisplays(handle.get(), true, false), 4);
    EXPECT_EQ(devices.reads, 2);
    EXPECT_EQ(driver.calls.size(), 1u);

    // Refreshes the driver part alone: the cached 2 plus 5.
    EXPECT_EQ(countVisorDisplays(handle.get(), false, true), 7);
    EXPECT_EQ(devices.reads, 2);
    EXPECT_EQ(driver.calls.size(), 2u);
    EXPECT_EQ(handle->driverCount, 5);

    // A null handle gives 0 before the devices are read, even with both refreshes asked for.
    EXPECT_EQ(countVisorDisplays(nullptr, true, true), 0);
    EXPECT_EQ(devices.reads, 2);
}

TEST_F(VisorDisplays, DriverCountWithoutAnOpenDriverIsZeroWithoutACall)
{
    driver.present = false;
    driver.displays = 4;
    driver.open();
    Ptr<Win32DisplaySearchHandle> handle = Ptr<Win32DisplaySearchHandle>::adopt(new Win32DisplaySearchHandle);
    EXPECT_EQ(countVisorDisplays(handle.get(), true, true), 0);
    // The zero counts as a taken count, not as one still missing.
    EXPECT_TRUE(handle->driverCounted);
    EXPECT_EQ(handle->driverCount, 0);
    // The scripted driver logs a code before it checks whether it is open, so an empty list proves
    // that no query was even tried.
    EXPECT_TRUE(driver.calls.empty());
}

TEST_F(VisorDisplays, DriverCountsThatFailOrDoNotFitCountZeroOrSaturate)
{
    addAdapter(1, HX2Id);
    driver.present = true;
    driver.open();
    struct Case {
        bool answers;
        uint32_t displays;
        // A count above 0x7FFFFFFF does not fit int32_t and becomes 0, leaving the one desktop
        // Visor as the total. The largest count that fits is kept, and the sum stops at that
        // value.
        int32_t driverCount;
        int32_t total;
    } cases[] = {
        {false, 3, 0, 1},
        {true, 0xFFFFFFFFu, 0, 1}, // would read as -1
        {true, 0x80000000u, 0, 1},
        {true, 0x7FFFFFFFu, 0x7FFFFFFF, 0x7FFFFFFF}, // plus 1 desktop Visor: no wrap
    };
    for (const Case& c : cases) {
        driver.countAnswers = c.answers;
        driver.displays = c.displays;
        // A new handle for each case, so that no cached count carries over.
        Ptr<Win32DisplaySearchHandle> handle = Ptr<Win32DisplaySearchHandle>::adopt(new Win32DisplaySearchHandle);
        EXPECT_EQ(countVisorDisplays(handle.get(), true, true), c.total) << c.displays;
        EXPECT_EQ(handle->driverCount, c.driverCount) << c.displays;
    }
}

TEST_F(VisorDisplays, RescanFindsAVisorThatArrivedAfterStartUp)
{
    EXPECT_FALSE(isExtendedMode(false));
    EXPECT_FALSE(isExtendedMode(true));
    addAdapter(1, HX2Id);
    // With true the devices are searched now; with false the stored flag answers. The rescan
    // returns its result without storing it, so the last call is still false.
    EXPECT_TRUE(isExtendedMode(true));
    EXPECT_FALSE(isExtendedMode(false)) << "a rescan changed the flag";
}

TEST_F(VisorDisplays, AnAllocatorThatRunsOutFindsNothingAndLeaksNothing)
{
    addAdapter(1, HX2Id);
    addAdapter(2, HX2Id);
    for (long room : {0L, 1L, 3L, 6L}) {
        // The limit is a running total, so the allocations made so far are added: room is how many
        // more may succeed before they start to fail.
        allocator.failAfter = allocator.allocations.load() + room;
        DisplayRecord records[MaxDisplayRecords];
        int32_t filled = enumerateVisorDisplays(records, MaxDisplayRecords);
        if (room == 0) {
            EXPECT_EQ(filled, 0) << "nothing could be read";
        }
        // How many records fit into the given room is left open, but any record that is counted
        // must be complete, down to its product name.
        EXPECT_LE(filled, 2);
        for (int32_t i = 0; i < filled; ++i)
            EXPECT_EQ(records[i].productName, "Visor HX2") << "room " << room;
    }
    // Lifts the limit before the fixture is torn down.
    allocator.failAfter = -1;
}

} // namespace
