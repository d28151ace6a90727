// What an OpenGL application on Xlib has, for the OpenXR tests: an X
// connection to the test's display, a frame-buffer configuration, a window
// and a (compatibility-profile) context current on it; images filled with
// plain colours; and the colours a window shows on the screen.
#pragma once

#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glx.h>

#include "openxr/window_shot.h"

#include <cstdint>
#include <string>
#include <vector>

namespace LVR::Test {

// How an image is made: its target (GL_TEXTURE_2D, GL_TEXTURE_2D_ARRAY,
// GL_TEXTURE_2D_MULTISAMPLE), internal format, size, layers and samples.
struct ImageShape {
    GLenum target = GL_TEXTURE_2D;
    GLenum format = GL_RGBA8;
    int width = 64, height = 64;
    int layers = 1;
    int samples = 1;
};

class GlTestApp {
public:
    // Opens the display and makes the context current; ok() tells whether it worked.
    explicit GlTestApp(const std::string& display);
    ~GlTestApp();
    GlTestApp(const GlTestApp&) = delete;
    GlTestApp& operator=(const GlTestApp&) = delete;

    bool ok() const { return context != nullptr; }
    Display* display() const { return xDisplay; }
    GLXFBConfig config() const { return fbConfig; }
    GLXContext glContext() const { return context; }
    Window window() const { return xWindow; }
    // Destroys the context as an application that ends its OpenGL first
    // would (the app has none from then on).
    void destroyContext();

    // A texture of the shape, never deleted before the app.
    GLuint makeImage(const ImageShape& shape);
    // Fills one layer (all of a 2D image) with the colour, written as the
    // bytes/values given (no sRGB conversion on the way in).
    void fill(GLuint texture, const ImageShape& shape, int layer, float r, float g, float b, float a = 1.0f);
    // Fills a rectangle (pixels, row 0 at the bottom) of a 2D image.
    void fillRect(GLuint texture, int x, int y, int width, int height, float r, float g, float b, float a = 1.0f);
    // What the window shows now (the server's copy), null-sized on failure.
    WindowShot shot(Window window);
    // The first window of that name under the root (0 for none).
    Window findWindow(const std::string& name);

private:
    void bindForDrawing(GLuint texture, const ImageShape& shape, int layer);

    Display* xDisplay = nullptr;
    GLXFBConfig fbConfig = nullptr;
    Window xWindow = 0;
    Colormap colormap = 0;
    GLXContext context = nullptr;
    GLuint framebuffer = 0;
    std::vector<GLuint> textures;
};

} // namespace LVR::Test
