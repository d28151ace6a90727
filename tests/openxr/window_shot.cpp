/*
 * Reads pixels and window names back from an X server; both functions sync first, so that requests
 * already sent on this connection have taken effect before they look.
 */
#include "openxr/window_shot.h"

#include <X11/Xutil.h>

namespace LVR::Test {

WindowShot shotOf(Display* display, Window window)
{
    WindowShot shot;
    XSync(display, False);
    XWindowAttributes attributes = {};
    if (!XGetWindowAttributes(display, window, &attributes))
        return shot;
    // The window must be viewable and wholly on the screen, or the server answers with a BadMatch
    // error instead of an image.
    XImage* image =
        XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image)
        return shot;
    shot.width = attributes.width;
    shot.height = attributes.height;
    shot.pixels.resize(size_t(shot.width) * size_t(shot.height));
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            // Expects 8 bits a channel with red highest: 0x336699 becomes (51, 102, 153).
            const unsigned long p = XGetPixel(image, x, y);
            shot.pixels[size_t(y) * size_t(shot.width) + size_t(x)] = {int((p >> 16) & 0xff), int((p >> 8) & 0xff),
                                                                         int(p & 0xff)};
        }
    XDestroyImage(image);
    return shot;
}

Window windowNamed(Display* display, const std::string& name)
{
    XSync(display, False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
        return 0;
    Window found = 0;
    // Only direct children of the root are searched, in stacking order from the bottom, so the
    // lowest of several namesakes wins.
    for (unsigned i = 0; i < count && !found; ++i) {
        char* title = nullptr;
        if (XFetchName(display, children[i], &title) && title) {
            if (name == title)
                found = children[i];
            XFree(title);
        }
    }
    XFree(children);
    return found;
}

} // namespace LVR::Test
