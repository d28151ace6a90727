// visorEnumerateDisplays: display discovery's Visor displays as the public
// interface's plain records.
#include "lvr/visor.h"

#include "display/display_startup.h"
#include "display/visor_displays.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>

namespace {

// Copies as much of the text as fits, always ending it with NUL.
template <size_t Size>
void copyText(char (&to)[Size], std::string_view text)
{
    // One byte is kept for the NUL: a 32-byte field takes at most 31 bytes of text, and an empty
    // text leaves just the NUL.
    const size_t length = std::min(text.size(), Size - 1);
    std::memcpy(to, text.data(), length);
    to[length] = '\0';
}

VisorDisplay publicRecord(const LVR::DisplayRecord& record)
{
    VisorDisplay display;
    // copyText writes nothing past the NUL, so this clearing is what keeps stale stack bytes out
    // of the caller's record.
    std::memset(&display, 0, sizeof display);
    display.kind = record.kind;
    copyText(display.deviceName, record.deviceName.view());
    copyText(display.productName, record.productName.view());
    display.modeSize = {record.modeWidth, record.modeHeight};
    display.nativeSize = {record.nativeWidth, record.nativeHeight};
    display.desktop = {{record.desktopX, record.desktopY}, {record.desktopWidth, record.desktopHeight}};
    return display;
}

} // namespace

extern "C" uint32_t visorEnumerateDisplays(VisorDisplay* out, uint32_t capacity, bool* extendedDesktop)
{
    if (!out)
        capacity = 0;
    // Set before the call, so 0 and false are the answer if the lambda does not run.
    uint32_t count = 0;
    bool extended = false;
    LVR::Win32::whileDisplayStarted([&] {
        try {
            LVR::Win32::DisplayArray<LVR::DisplayRecord> found;
            LVR::Win32::findVisorDisplays(found);
            count = uint32_t(found.size());
            // With three displays found and a capacity of 2, out[0] and out[1] are written and 3
            // is still returned, so a caller can retry with a larger array.
            for (uint32_t i = 0; i < std::min(count, capacity); ++i)
                out[i] = publicRecord(found[i]);
        } catch (const std::bad_alloc&) {
            count = 0; // nothing could be listed
        }
        // The mode is queried only when the list is empty, including after a failed allocation.
        extended = count > 0 || LVR::Win32::isExtendedMode(false);
    });
    if (extendedDesktop)
        *extendedDesktop = extended;
    return count;
}
