#include "hmd/window_repaint.h"

#include <X11/Xlib.h>

namespace LVR {

namespace {

// Xlib's own handler ends the process on any error; a stale window id must not.
int ignoreError(Display*, XErrorEvent*) { return 0; }

} // namespace

bool requestWindowRepaint(uint64_t window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XErrorHandler previous = XSetErrorHandler(&ignoreError);
    XClearArea(display, static_cast<Window>(window), 0, 0, 0, 0, True);
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return true;
}

} // namespace LVR
