#pragma once

// The few questions the demo asks the X desktop directly. Kept apart from the
// Ogre and OIS code because the X11 headers define macros that clash with them.
namespace X11Desktop {

// True while either Control key is held down on the default display; false
// when no display can be opened.
bool controlKeyHeld();

// True when the default display ($DISPLAY) can be opened.
bool displayReachable();

// Asks window managers to draw no border or title bar around the window
// (the Motif window-manager hints, decorations off). Ogre's GLX window takes
// a "border" parameter but does not pass "none" on to the window manager.
void removeWindowDecorations(unsigned long window);

// Makes sure the atom of the window-close protocol ("WM_DELETE_WINDOW")
// exists on the default display while an Ogre root is created. Ogre's GL
// support only looks the atom up and does not create it; on an X server
// where no window manager has created it yet (a bare Xvfb) its windows would
// then advertise no close protocol and ignore close requests. The connection
// is held until the guard goes, so the server does not reset in between.
class CloseProtocolGuard {
public:
    CloseProtocolGuard();
    ~CloseProtocolGuard();
    CloseProtocolGuard(const CloseProtocolGuard&) = delete;
    CloseProtocolGuard& operator=(const CloseProtocolGuard&) = delete;

private:
    void* display;
};

}  // namespace X11Desktop
