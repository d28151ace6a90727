// The compositor's own OpenGL context, made on the application's X display
// and frame-buffer configuration and sharing objects with the application's
// context, and the guard that puts the application's context back.
#pragma once

#include <openxr/openxr.h>

#include <GL/glx.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace LVR::OpenXR {

// The application's OpenGL objects, as XrGraphicsBindingOpenGLXlibKHR gives them.
struct GlXlibBinding {
    Display* display = nullptr;
    GLXFBConfig config = nullptr;
    GLXDrawable drawable = 0;
    GLXContext context = nullptr;
};

// A graphics failure with the result OpenXR calls for:
// XR_ERROR_GRAPHICS_DEVICE_INVALID when the application's display,
// configuration or context cannot be used, XR_ERROR_RUNTIME_FAILURE when
// OpenGL fails later on.
class GraphicsError : public std::runtime_error {
public:
    GraphicsError(XrResult result, const std::string& message) : std::runtime_error(message), result(result) {}
    XrResult result;
};

// Remembers the context, drawables and display current on this thread and
// makes them current again when it ends (none current: none again).
class CurrentContextKeeper {
public:
    explicit CurrentContextKeeper(Display* fallbackDisplay);
    ~CurrentContextKeeper();
    CurrentContextKeeper(const CurrentContextKeeper&) = delete;
    CurrentContextKeeper& operator=(const CurrentContextKeeper&) = delete;

private:
    Display* display;
    GLXDrawable draw;
    GLXDrawable read;
    GLXContext context;
};

// Makes the application's context current on this thread for the runtime's
// OpenGL work in the calls OpenXR lets the runtime use it in (the
// application may, but need not, have it current then); the previous
// context is current again afterwards.
class ApplicationContextScope {
public:
    // Throws GraphicsError when the context cannot be made current.
    explicit ApplicationContextScope(const GlXlibBinding& binding);
    ApplicationContextScope(const ApplicationContextScope&) = delete;
    ApplicationContextScope& operator=(const ApplicationContextScope&) = delete;

private:
    std::optional<CurrentContextKeeper> keeper;
};

class SharedGlContext {
public:
    // OpenGL 3.3 core, sharing with binding.context; throws GraphicsError.
    explicit SharedGlContext(const GlXlibBinding& binding);
    ~SharedGlContext();
    SharedGlContext(const SharedGlContext&) = delete;
    SharedGlContext& operator=(const SharedGlContext&) = delete;

    // Makes the context current on the drawable; throws GraphicsError.
    void makeCurrent(GLXDrawable drawable);
    Display* display() const { return xDisplay; }
    GLXFBConfig config() const { return fbConfig; }

private:
    Display* xDisplay;
    GLXFBConfig fbConfig;
    GLXContext context = nullptr;
};

} // namespace LVR::OpenXR
