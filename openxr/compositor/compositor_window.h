// The headset's panel window: borderless, the panel's size at the panel's
// place on the desktop, on the application's X display with a visual of the
// application's frame-buffer configuration (so the compositor's context can
// draw into it).
#pragma once

#include "lvr/visor.h"

#include <GL/glx.h>

namespace LVR::OpenXR {

class PanelWindow {
public:
    // Throws GraphicsError when the configuration has no visual.
    PanelWindow(Display* display, GLXFBConfig config, PixelPoint position, PixelSize size, const char* title);
    ~PanelWindow();
    PanelWindow(const PanelWindow&) = delete;
    PanelWindow& operator=(const PanelWindow&) = delete;

    Window window() const { return handle; }

private:
    Display* display;
    Colormap colormap = 0;
    Window handle = 0;
};

} // namespace LVR::OpenXR
