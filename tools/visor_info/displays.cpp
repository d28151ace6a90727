/*
 * Builds the report on the attached visor displays, as aligned text or as a JSON document.
 * displaysReport reads the X display name and queries the displays once, then hands both to one of
 * the two formatters, so either form describes the same findings. The formatters take a null
 * display name to mean that none is set.
 */
#include "tools/visor_info/displays.h"

#include "lvr/visor.h"
#include "tools/visor_info/json_report.h"
#include "tools/visor_info/text_format.h"

#include <cstdlib>
#include <vector>

namespace LVR::VisorInfo {

namespace {

struct FoundDisplays {
    std::vector<VisorDisplay> displays;
    bool extended = false;
};

// Room for the usual few; asked again with room for all when a display came
// (or more were there than room) between the count and the listing.
FoundDisplays findDisplays()
{
    FoundDisplays found;
    found.displays.resize(4);
    for (;;) {
        // The returned count can exceed the room offered, and that is how a short listing is
        // noticed. With six displays the first pass has room for 4, gets 6, grows the vector to 6
        // and asks again.
        const uint32_t count =
            visorEnumerateDisplays(found.displays.data(), uint32_t(found.displays.size()), &found.extended);
        // Must be worked out before the resize, after which the count would always seem to fit.
        // The same resize trims spare entries or makes room for the next pass.
        const bool fitted = count <= found.displays.size();
        found.displays.resize(count);
        if (fitted)
            return found;
    }
}

std::string text(const char* xDisplay, const FoundDisplays& found)
{
    // The strings behind these c_str() pointers are temporaries that live until the end of the
    // full statement, so they outlast the formatText call but must not be kept.
    std::string out = formatText("%-20s%s\n", "X display", xDisplay ? printable(xDisplay).c_str() : "(DISPLAY is not set)");
    out += formatText("%-20s%s\n", "Visor displays",
                      found.displays.empty() ? "none found" : std::to_string(found.displays.size()).c_str());
    for (const VisorDisplay& d : found.displays) {
        out += formatText("  %s: %s (display kind %d), mode %d × %d, native %d × %d, at (%d, %d)\n",
                          printable(d.deviceName).c_str(), printable(d.productName).c_str(), d.kind,
                          d.modeSize.width, d.modeSize.height, d.nativeSize.width, d.nativeSize.height,
                          d.desktop.origin.x, d.desktop.origin.y);
    }
    out += formatText("%-20s%s\n", "Extended mode", found.extended ? "yes" : "no (direct mode)");
    return out;
}

Json size(PixelSize s) { return {{"width", s.width}, {"height", s.height}}; }

std::string json(const char* xDisplay, const FoundDisplays& found)
{
    // Starting from an explicit array makes an empty result print as [] rather than null.
    Json list = Json::array();
    for (const VisorDisplay& d : found.displays) {
        list.push_back({{"deviceName", std::string(d.deviceName)},
                        {"productName", std::string(d.productName)},
                        {"kind", d.kind},
                        {"mode", size(d.modeSize)},
                        {"native", size(d.nativeSize)},
                        {"desktopPosition", {{"x", d.desktop.origin.x}, {"y", d.desktop.origin.y}}},
                        {"desktopSize", size(d.desktop.size)}});
    }
    // An unset X display becomes a JSON null, where the text form prints a remark instead.
    const Json document = {{"xDisplay", xDisplay ? Json(xDisplay) : Json(nullptr)},
                           {"visorDisplays", list},
                           {"extendedMode", found.extended}};
    return jsonText(document, 2) + "\n";
}

} // namespace

std::string displaysReport(bool asJson)
{
    const char* xDisplay = std::getenv("DISPLAY");
    // An empty DISPLAY is reported like an unset one.
    if (xDisplay && !*xDisplay)
        xDisplay = nullptr;
    const FoundDisplays found = findDisplays();
    return asJson ? json(xDisplay, found) : text(xDisplay, found);
}

} // namespace LVR::VisorInfo
