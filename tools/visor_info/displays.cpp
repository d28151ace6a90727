#include "tools/visor_info/displays.h"

#include "display/visor_displays.h"
#include "tools/visor_info/json_report.h"
#include "tools/visor_info/text_format.h"

#include <cstdlib>
#include <vector>

namespace LVR::VisorInfo {

namespace {

struct FoundDisplay {
    std::string deviceName;
    std::string productName;
    int kind;
    int modeWidth, modeHeight, nativeWidth, nativeHeight;
    int desktopX, desktopY;
};

std::vector<FoundDisplay> findDisplays()
{
    DisplayRecord records[Win32::MaxDisplayRecords];
    const int32_t count = Win32::enumerateVisorDisplays(records, Win32::MaxDisplayRecords);
    std::vector<FoundDisplay> found;
    for (int32_t i = 0; i < count; ++i) {
        const DisplayRecord& r = records[i];
        found.push_back({std::string(r.deviceName.view()), std::string(r.productName.view()), r.kind, r.modeWidth,
                         r.modeHeight, r.nativeWidth, r.nativeHeight, r.desktopX, r.desktopY});
    }
    return found;
}

std::string text(const char* xDisplay, const std::vector<FoundDisplay>& found, bool extended)
{
    std::string out = formatText("%-20s%s\n", "X display", xDisplay ? printable(xDisplay).c_str() : "(DISPLAY is not set)");
    out += formatText("%-20s%s\n", "Visor displays",
                      found.empty() ? "none found" : std::to_string(found.size()).c_str());
    for (const FoundDisplay& d : found) {
        out += formatText("  %s: %s (display kind %d), mode %d × %d, native %d × %d, at (%d, %d)\n",
                          printable(d.deviceName.c_str()).c_str(), printable(d.productName.c_str()).c_str(), d.kind,
                          d.modeWidth, d.modeHeight, d.nativeWidth, d.nativeHeight, d.desktopX, d.desktopY);
    }
    out += formatText("%-20s%s\n", "Extended mode", extended ? "yes" : "no (direct mode)");
    return out;
}

std::string json(const char* xDisplay, const std::vector<FoundDisplay>& found, bool extended)
{
    Json list = Json::array();
    for (const FoundDisplay& d : found) {
        list.push_back({{"deviceName", d.deviceName},
                        {"productName", d.productName},
                        {"kind", d.kind},
                        {"mode", {{"width", d.modeWidth}, {"height", d.modeHeight}}},
                        {"native", {{"width", d.nativeWidth}, {"height", d.nativeHeight}}},
                        {"desktopPosition", {{"x", d.desktopX}, {"y", d.desktopY}}}});
    }
    const Json document = {{"xDisplay", xDisplay ? Json(xDisplay) : Json(nullptr)},
                                     {"visorDisplays", list},
                                     {"extendedMode", extended}};
    return jsonText(document, 2) + "\n";
}

} // namespace

std::string displaysReport(bool asJson)
{
    const char* xDisplay = std::getenv("DISPLAY");
    if (xDisplay && !*xDisplay)
        xDisplay = nullptr;
    const std::vector<FoundDisplay> found = findDisplays();
    const bool extended = Win32::isExtendedMode(false);
    return asJson ? json(xDisplay, found, extended) : text(xDisplay, found, extended);
}

} // namespace LVR::VisorInfo
