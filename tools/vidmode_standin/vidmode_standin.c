/* A stand-in for the XFree86 video-mode extension's client functions, loaded
 * with LD_PRELOAD into OpenXR programs that run on an X server without that
 * extension (Xvfb has none).
 *
 * Khronos' hello_xr (its OpenGL window code) asks for the screen's mode lines
 * without checking whether the call succeeded and reads the first one, so on
 * such a server it reads an unset pointer and crashes. Here the server has
 * exactly one mode, the screen's present size at 60 Hz, and switching to it
 * (or moving the viewport) succeeds without changing anything. */
#include <X11/Xlib.h>
#include <X11/extensions/xf86vmode.h>

#include <stdlib.h>
#include <string.h>

/* 60 Hz: dot clock (kHz) = htotal * vtotal * 60 / 1000. */
static void screenMode(Display* display, int screen, XF86VidModeModeInfo* mode)
{
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    memset(mode, 0, sizeof *mode);
    mode->hdisplay = (unsigned short)width;
    mode->hsyncstart = (unsigned short)width;
    mode->hsyncend = (unsigned short)width;
    mode->htotal = (unsigned short)width;
    mode->vdisplay = (unsigned short)height;
    mode->vsyncstart = (unsigned short)height;
    mode->vsyncend = (unsigned short)height;
    mode->vtotal = (unsigned short)height;
    mode->dotclock = (unsigned int)((unsigned long)width * (unsigned long)height * 60UL / 1000UL);
}

/* One block, as the real library returns it: the caller frees it with
 * XFree. */
Bool XF86VidModeGetAllModeLines(Display* display, int screen, int* count, XF86VidModeModeInfo*** modes)
{
    XF86VidModeModeInfo** list = malloc(sizeof(XF86VidModeModeInfo*) + sizeof(XF86VidModeModeInfo));
    if (!list) {
        *count = 0;
        *modes = NULL;
        return False;
    }
    list[0] = (XF86VidModeModeInfo*)(list + 1);
    screenMode(display, screen, list[0]);
    *count = 1;
    *modes = list;
    return True;
}

Bool XF86VidModeSwitchToMode(Display* display, int screen, XF86VidModeModeInfo* mode)
{
    (void)display;
    (void)screen;
    (void)mode;
    return True;
}

Bool XF86VidModeSetViewPort(Display* display, int screen, int x, int y)
{
    (void)display;
    (void)screen;
    (void)x;
    (void)y;
    return True;
}
