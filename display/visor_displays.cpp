#include "display/visor_displays.h"

#include "display/direct_mode_driver.h"
#include "display/display_devices.h"
#include "display/xrandr_display_devices.h"

#include <algorithm>
#include <limits>
#include <new>
#include <string_view>

namespace LVR::Win32 {

namespace {

// The texts of a monitor id that name a Visor, in the order they decide the
// kind. "LVR00" covers every other LVR00 model.
struct VisorModel {
    const char* idText;
    int32_t kind;
    const char* productName;
    int32_t modeWidth, modeHeight;
    int32_t nativeWidth, nativeHeight;
};

constexpr VisorModel VisorModels[] = {
    {"LVR0003", 7, "Visor HX2", 1920, 1080, 1080, 1920},
    {"LVR0002", 3, "Visor HX1", 1920, 1080, 1080, 1920},
    {"LVR0001", 2, "Visor HX1", 1280, 800, 1280, 800},
    {"LVR00", 8, "Visor HX1", 1280, 800, 1280, 800},
    {"RTD2205", 1, "Visor HX1", 1280, 800, 1280, 800},
    {"CVT0003", 1, "Visor HX1", 1280, 800, 1280, 800},
    {"MST0030", 1, "Visor HX1", 1280, 800, 1280, 800},
};

// Only the first desktop monitors take part in the origin search.
constexpr size_t MaxDesktopMonitors = 8;

struct DiscoveryState {
    DisplayDevices* devices = nullptr;
    DirectModeDriver* driver = nullptr;
    bool extendedMode = false;
    int32_t desktopCount = -1; // -1: not counted yet
    int32_t driverCount = -1;
};

DiscoveryState state;

// Only read here, so that several threads may list the displays at once.
DisplayDevices& devices()
{
    static XrandrDisplayDevices x11;
    return state.devices ? *state.devices : x11;
}

DirectModeDriver& driver()
{
    static DeviceFileDriver deviceFile;
    return state.driver ? *state.driver : deviceFile;
}

const VisorModel* visorModel(std::string_view id)
{
    for (const VisorModel& model : VisorModels) {
        if (id.find(model.idText) != std::string_view::npos)
            return &model;
    }
    return nullptr;
}

// Whether the id, split at backslashes (empty pieces skipped), has a second
// piece: the hardware id.
bool hasHardwarePiece(std::string_view id)
{
    size_t first = id.find_first_not_of('\\');
    if (first == std::string_view::npos)
        return false;
    size_t end = id.find('\\', first);
    return end != std::string_view::npos && id.find_first_not_of('\\', end) != std::string_view::npos;
}

// A monitor lies on a desktop monitor when its name continues that desktop
// monitor's device name with a separator or ends with it ("…DISPLAY1\Monitor0"
// lies on "…DISPLAY1", not on "…DISPLAY10").
bool liesOn(std::string_view monitorName, std::string_view desktopName)
{
    return !desktopName.empty() && monitorName.substr(0, desktopName.size()) == desktopName &&
           (monitorName.size() == desktopName.size() || monitorName[desktopName.size()] == '\\');
}

// The display devices as they are now; nothing when the allocator runs out.
void readLayout(DisplayLayout& layout)
{
    try {
        devices().read(layout);
    } catch (const std::bad_alloc&) {
        layout.adapters.clear();
        layout.desktopMonitors.clear();
    }
}

void fillRecord(DisplayRecord& record, const VisorModel& model, const MonitorDevice& monitor,
                const DisplayLayout& layout)
{
    record.kind = model.kind;
    record.deviceName = monitor.name;
    record.productName = String(model.productName);
    record.serialNumber = String();
    record.modeWidth = model.modeWidth;
    record.modeHeight = model.modeHeight;
    record.nativeWidth = model.nativeWidth;
    record.nativeHeight = model.nativeHeight;
    record.desktopX = 0;
    record.desktopY = 0;
    record.desktopWidth = 0;
    record.desktopHeight = 0;
    size_t desktop = std::min(layout.desktopMonitors.size(), MaxDesktopMonitors);
    for (size_t i = 0; i < desktop; ++i) {
        const DesktopMonitor& candidate = layout.desktopMonitors[i];
        if (liesOn(monitor.name, candidate.deviceName)) {
            record.desktopX = candidate.left;
            record.desktopY = candidate.top;
            record.desktopWidth = candidate.width;
            record.desktopHeight = candidate.height;
            break;
        }
    }
}

// The monitor that stands for the adapter's Visor display, with its model:
// the adapter's first monitor whose id names a Visor, when that id has a
// hardware piece; null otherwise.
const MonitorDevice* visorMonitor(const DisplayAdapter& adapter, const VisorModel*& model)
{
    for (const MonitorDevice& monitor : adapter.monitors) {
        model = visorModel(monitor.id);
        if (model)
            return hasHardwarePiece(monitor.id) ? &monitor : nullptr;
    }
    return nullptr;
}

// Both counts are at least 0; a driver count near the int32 limit must not
// wrap the total into a negative number.
int32_t saturatingSum(int32_t a, int32_t b)
{
    return int32_t(std::min<int64_t>(int64_t(a) + b, std::numeric_limits<int32_t>::max()));
}

} // namespace

void useDisplayPlatform(DisplayDevices& displayDevices, DirectModeDriver& directModeDriver)
{
    state = DiscoveryState{&displayDevices, &directModeDriver};
}

bool queryDirectModeDriver()
{
    DirectModeDriver& device = driver();
    if (!device.open()) {
        state.extendedMode = true;
        return true;
    }
    state.extendedMode = false;

    uint32_t mode = 0;
    if (!device.control(DriverControl_Mode, mode) || (mode & 1)) {
        state.extendedMode = true;
        return true;
    }

    try {
        Ptr<Win32DisplaySearchHandle> handle = Ptr<Win32DisplaySearchHandle>::adopt(new Win32DisplaySearchHandle);
        if (countVisorDisplays(handle.get(), true, true) <= 0)
            state.extendedMode = true;
    } catch (const std::bad_alloc&) {
        state.extendedMode = true; // nothing could be counted
    }
    return true;
}

bool isVisorOnDesktop()
{
    DisplayLayout layout;
    readLayout(layout);
    for (const DisplayAdapter& adapter : layout.adapters) {
        for (const MonitorDevice& monitor : adapter.monitors) {
            if (visorModel(monitor.id))
                return true;
        }
    }
    return false;
}

int32_t enumerateVisorDisplays(DisplayRecord* records, int32_t capacity)
{
    capacity = records ? std::clamp(capacity, 0, MaxDisplayRecords) : 0;
    int32_t count = 0;
    try {
        DisplayLayout layout;
        readLayout(layout);
        for (const DisplayAdapter& adapter : layout.adapters) {
            if (count >= capacity)
                break;
            const VisorModel* model = nullptr;
            if (const MonitorDevice* taken = visorMonitor(adapter, model)) {
                fillRecord(records[count], *model, *taken, layout);
                ++count;
            }
        }
    } catch (const std::bad_alloc&) {
        // The records filled so far stand.
    }
    return count;
}

void findVisorDisplays(DisplayArray<DisplayRecord>& found)
{
    DisplayLayout layout;
    readLayout(layout);
    for (const DisplayAdapter& adapter : layout.adapters) {
        const VisorModel* model = nullptr;
        if (const MonitorDevice* taken = visorMonitor(adapter, model))
            fillRecord(found.emplace_back(), *model, *taken, layout);
    }
}

int32_t countVisorDisplays(Win32DisplaySearchHandle* handle, bool refreshDesktop, bool refreshDriver)
{
    if (!handle)
        return 0;

    if (state.desktopCount == -1 || refreshDesktop)
        state.desktopCount = enumerateVisorDisplays(handle->records, MaxDisplayRecords);
    handle->desktopCounted = true;
    handle->desktopCount = state.desktopCount;

    if (state.driverCount == -1 || refreshDriver) {
        uint32_t answer = 0;
        DirectModeDriver& device = driver();
        bool answered = device.isOpen() && device.control(DriverControl_DisplayCount, answer);
        // A count beyond int32 is no count.
        state.driverCount = answered && answer <= uint32_t(std::numeric_limits<int32_t>::max()) ? int32_t(answer) : 0;
    }
    handle->driverCounted = true;
    handle->driverCount = state.driverCount;

    handle->total = saturatingSum(handle->desktopCount, handle->driverCount);
    return handle->total;
}

bool isExtendedMode(bool rescan)
{
    if (!rescan)
        return state.extendedMode;
    DisplayRecord records[8];
    return enumerateVisorDisplays(records, 8) > 0 || state.extendedMode;
}

} // namespace LVR::Win32
