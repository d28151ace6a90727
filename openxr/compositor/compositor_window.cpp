/*
 * Opens the borderless panel window on the application's X display and closes it again. The
 * constructor takes the visual of the GLX configuration, makes a colormap and a window with it,
 * sets the title, decoration and size hints, and maps the window last, so a window manager finds
 * them set when it first handles the window. Colormap and window are given back by the destructor
 * through the same connection, so the display must stay open for as long as the object lives.
 */
#include "openxr/compositor/compositor_window.h"

#include "openxr/opengl/gl_context.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace LVR::OpenXR {

namespace {

// No window-manager decorations: _MOTIF_WM_HINTS with flags (bit 1: the
// decorations field is valid), functions, decorations 0, input mode, status.
void removeDecorations(Display* display, Window window)
{
    // Xlib takes format 32 data as an array of C long, even where long has 64 bits, so the element
    // type must stay long; the 5 below counts elements, not bytes.
    const long hints[5] = {2, 0, 0, 0, 0};
    const Atom property = XInternAtom(display, "_MOTIF_WM_HINTS", False);
    XChangeProperty(display, window, property, property, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(hints), 5);
}

// The window manager is asked to keep the given place and size.
void holdPlace(Display* display, Window window, PixelPoint position, PixelSize size)
{
    XSizeHints* hints = XAllocSizeHints();
    // Out of memory, the window merely goes without the hints.
    if (!hints)
        return;
    hints->flags = USPosition | PPosition | PMinSize | PMaxSize;
    hints->x = position.x;
    hints->y = position.y;
    // Minimum equal to maximum leaves a window manager that honours the hints no other size to
    // choose.
    hints->min_width = hints->max_width = size.width;
    hints->min_height = hints->max_height = size.height;
    XSetWMNormalHints(display, window, hints);
    XFree(hints);
}

} // namespace

PanelWindow::PanelWindow(Display* display, GLXFBConfig config, PixelPoint position, PixelSize size,
                         const char* title)
    : display(display)
{
    XVisualInfo* visual = glXGetVisualFromFBConfig(display, config);
    if (!visual)
        throw GraphicsError(XR_ERROR_GRAPHICS_DEVICE_INVALID,
                            "the application's frame-buffer configuration has no X visual for the panel window");
    const Window root = RootWindow(display, visual->screen);
    colormap = XCreateColormap(display, root, visual->visual, AllocNone);
    XSetWindowAttributes attributes = {};
    attributes.colormap = colormap;
    // A window whose depth differs from its parent's cannot inherit the parent's border, and
    // XCreateWindow would fail with BadMatch; hence the explicit border pixel, and likewise the
    // colormap of its own.
    attributes.border_pixel = 0;
    attributes.background_pixel = 0;
    handle = XCreateWindow(display, root, position.x, position.y, unsigned(size.width), unsigned(size.height), 0,
                           visual->depth, InputOutput, visual->visual, CWColormap | CWBorderPixel | CWBackPixel,
                           &attributes);
    XFree(visual);
    XStoreName(display, handle, title);
    removeDecorations(display, handle);
    holdPlace(display, handle, position, size);
    XMapWindow(display, handle);
    XFlush(display);
}

PanelWindow::~PanelWindow()
{
    // The window goes before the colormap it uses; the flush sends both requests even if no other
    // X call follows.
    XDestroyWindow(display, handle);
    XFreeColormap(display, colormap);
    XFlush(display);
}

} // namespace LVR::OpenXR
