// What a window shows on the X server, for the OpenXR tests: its pixels, and
// windows found by name.
#pragma once

#include <X11/Xlib.h>

#include <string>
#include <vector>

namespace LVR::Test {

struct Rgb {
    int r = 0, g = 0, b = 0;
};

inline std::string describe(const Rgb& c)
{
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

// A screenshot of a window, row 0 at the top.
struct WindowShot {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;
    const Rgb& at(int x, int y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// What the window shows now (the server's copy), null-sized on failure.
WindowShot shotOf(Display* display, Window window);
// The first top-level window of that name (0 for none).
Window windowNamed(Display* display, const std::string& name);

} // namespace LVR::Test
