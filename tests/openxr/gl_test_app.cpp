/*
 * Connects to the test's X server, puts up a small mapped window with an OpenGL context current on
 * it, and gives tests textures to fill with plain colours. Construction runs in steps that each
 * need the one before, and a failed step leaves the context null, which is what ok() reports. One
 * framebuffer object serves every fill: each fill attaches its texture, clears it and unbinds. The
 * destructor undoes only the steps that succeeded, and the display closes last because everything
 * else lives on that connection.
 */
#include "openxr/gl_test_app.h"

#include <X11/Xutil.h>

#include <dlfcn.h>

namespace LVR::Test {

namespace {

// Mesa's libraries, which the OpenGL dispatch loads for a display and drops
// again when the display closes, stay loaded to the process's end: memory
// they keep for the process is then still theirs when LeakSanitizer looks
// (and its suppressions name them), not memory of an unknown module.
void keepOpenGLDriversLoaded()
{
    // RTLD_NOLOAD loads nothing: it takes one more reference on a library already in the process.
    // The handle is dropped on purpose, so that reference is never given back.
    for (const char* library : {"libGLX_mesa.so.0", "libgallium_dri.so"})
        dlopen(library, RTLD_LAZY | RTLD_NOLOAD);
}

} // namespace

GlTestApp::GlTestApp(const std::string& display)
{
    xDisplay = XOpenDisplay(display.c_str());
    if (!xDisplay)
        return;
    const int attributes[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT, GLX_RENDER_TYPE,
                              GLX_RGBA_BIT, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8, GLX_BLUE_SIZE, 8, GLX_DOUBLEBUFFER,
                              True, None};
    int count = 0;
    GLXFBConfig* configs = glXChooseFBConfig(xDisplay, DefaultScreen(xDisplay), attributes, &count);
    if (!configs || count == 0)
        return;
    // XFree releases only the array; the configuration handle copied from it stays valid.
    fbConfig = configs[0];
    XFree(configs);
    XVisualInfo* visual = glXGetVisualFromFBConfig(xDisplay, fbConfig);
    if (!visual)
        return;
    const Window root = RootWindow(xDisplay, visual->screen);
    colormap = XCreateColormap(xDisplay, root, visual->visual, AllocNone);
    XSetWindowAttributes set = {};
    // The colormap must be of the window's own visual, or the server refuses the window with
    // BadMatch.
    set.colormap = colormap;
    xWindow = XCreateWindow(xDisplay, root, 0, 0, 64, 64, 0, visual->depth, InputOutput, visual->visual,
                            CWColormap, &set);
    XFree(visual);
    XMapWindow(xDisplay, xWindow);
    context = glXCreateNewContext(xDisplay, fbConfig, GLX_RGBA_TYPE, nullptr, True);
    // A context that cannot be made current is dropped, so ok() is true only with a usable one.
    if (context && !glXMakeCurrent(xDisplay, xWindow, context)) {
        glXDestroyContext(xDisplay, context);
        context = nullptr;
    }
    if (context) {
        glGenFramebuffers(1, &framebuffer);
        // Runs only now because the drivers must already be loaded for RTLD_NOLOAD to find them.
        keepOpenGLDriversLoaded();
    }
}

GlTestApp::~GlTestApp()
{
    if (context) {
        // Deleting OpenGL names needs their context current, and a test may have bound another or
        // none.
        glXMakeCurrent(xDisplay, xWindow, context);
        glDeleteFramebuffers(1, &framebuffer);
        if (!textures.empty())
            glDeleteTextures(GLsizei(textures.size()), textures.data());
        glXMakeCurrent(xDisplay, None, nullptr);
        glXDestroyContext(xDisplay, context);
    }
    if (xWindow)
        XDestroyWindow(xDisplay, xWindow);
    if (colormap)
        XFreeColormap(xDisplay, colormap);
    if (xDisplay)
        XCloseDisplay(xDisplay);
}

void GlTestApp::destroyContext()
{
    glXMakeCurrent(xDisplay, None, nullptr);
    glXDestroyContext(xDisplay, context);
    XSync(xDisplay, False);
    // With a null context the destructor skips its OpenGL clean-up, while the window and display
    // are still released there.
    context = nullptr;
}

GLuint GlTestApp::makeImage(const ImageShape& shape)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(shape.target, texture);
    if (shape.target == GL_TEXTURE_2D_MULTISAMPLE)
        glTexImage2DMultisample(shape.target, shape.samples, shape.format, shape.width, shape.height, GL_TRUE);
    else if (shape.target == GL_TEXTURE_2D_ARRAY)
        glTexStorage3D(shape.target, 1, shape.format, shape.width, shape.height, shape.layers);
    else
        glTexStorage2D(shape.target, 1, shape.format, shape.width, shape.height);
    glBindTexture(shape.target, 0);
    textures.push_back(texture);
    return texture;
}

void GlTestApp::bindForDrawing(GLuint texture, const ImageShape& shape, int layer)
{
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    if (shape.target == GL_TEXTURE_2D_ARRAY)
        glFramebufferTextureLayer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, texture, 0, layer);
    else
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, shape.target, texture, 0);
    // With conversion off, a clear to 0.5 stores about 128 in an 8-bit sRGB image too, rather than
    // the encoded 188.
    glDisable(GL_FRAMEBUFFER_SRGB);
    glViewport(0, 0, shape.width, shape.height);
}

void GlTestApp::fill(GLuint texture, const ImageShape& shape, int layer, float r, float g, float b, float a)
{
    bindForDrawing(texture, shape, layer);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void GlTestApp::fillRect(GLuint texture, int x, int y, int width, int height, float r, float g, float b, float a)
{
    // The default shape only tells bindForDrawing that the target is 2D. Its 64 x 64 viewport does
    // not limit images of another size, since glClear heeds the scissor and not the viewport.
    ImageShape shape;
    bindForDrawing(texture, shape, 0);
    glEnable(GL_SCISSOR_TEST);
    glScissor(x, y, width, height);
    glClearColor(r, g, b, a);
    glClear(GL_COLOR_BUFFER_BIT);
    // Left on, the scissor would confine later calls of fill() to this rectangle.
    glDisable(GL_SCISSOR_TEST);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

WindowShot GlTestApp::shot(Window window)
{
    return shotOf(xDisplay, window);
}

Window GlTestApp::findWindow(const std::string& name)
{
    return windowNamed(xDisplay, name);
}

} // namespace LVR::Test
