#include "app/x11_desktop.h"

#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace X11Desktop {

namespace {

bool keyDown(Display* display, const char keys[32], KeySym sym)
{
    KeyCode code = XKeysymToKeycode(display, sym);
    if (code == 0)
        return false;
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
