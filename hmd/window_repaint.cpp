#include "hmd/window_repaint.h"

#include "display/runtime_x_connection.h"

#include <X11/Xlib.h>

namespace LVR {

bool requestWindowRepaint(uint64_t window)
{
    // A stale window id makes the request fail on the runtime's connection,
    // which ends nothing.
    return Win32::runOnXDisplay([window](Display* display) {
        XClearArea(display, static_cast<Window>(window), 0, 0, 0, 0, True);
        XSync(display, False);
    });
}

} // namespace LVR
