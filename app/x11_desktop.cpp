/*
 * Answers small questions about the X desktop over short-lived connections. Each public function
 * opens the default display, does its one job and closes it again, so calls share no state. The
 * guard instead ties its connection to its own lifetime.
 */
#include "app/x11_desktop.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace X11Desktop {

namespace {

bool keyDown(Display* display, const char keys[32], KeySym sym)
{
    KeyCode code = XKeysymToKeycode(display, sym);
    // Zero means no key carries this keysym; going on would test bit 0 of the map.
    if (code == 0)
        return false;
    // One bit per keycode: code 37 is byte 4, bit 5.
    return (keys[code / 8] & (1 << (code % 8))) != 0;
}

}  // namespace

bool controlKeyHeld()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    bool held = keyDown(display, keys, XK_Control_L) || keyDown(display, keys, XK_Control_R);
    XCloseDisplay(display);
    return held;
}

bool displayReachable()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    XCloseDisplay(display);
    return true;
}

void removeWindowDecorations(unsigned long window)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return;
    // flags (bit 1: the decorations field is valid), functions, decorations,
    // input mode, status.
    const long hints[5] = {2, 0, 0, 0, 0};
    Atom property = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    // Format 32 data is passed as an array of long, even where long has 64 bits.
    XChangeProperty(display, Window(window), property, property, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(hints), 5);
    // Closing also flushes the queued property change to the server.
    XCloseDisplay(display);
}

CloseProtocolGuard::CloseProtocolGuard() : display(XOpenDisplay(nullptr))
{
    if (display)
        XInternAtom(static_cast<Display*>(display), "WM_DELETE_WINDOW", False);
}

CloseProtocolGuard::~CloseProtocolGuard()
{
    if (display)
        XCloseDisplay(static_cast<Display*>(display));
}

}  // namespace X11Desktop
