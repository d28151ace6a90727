// The compositor's own OpenGL context, made on the application's X display
// and frame-buffer configuration and sharing objects with the application's
// context, and the guard that puts the application's context back.
#pragma once

#include <openxr/openxr.h>

#include <GL/glx.h>

#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace LVR::OpenXR {

// What a context must have to share the application's objects: the
// application context's robust access (with its reset notification) and
// no-error flags (GL_CONTEXT_FLAGS 0x4 and 0x8).
struct GlContextKind {
    bool robustAccess = false;
    bool loseContextOnReset = false;
    bool noError = false;
};

// The application's OpenGL objects, as XrGraphicsBindingOpenGLXlibKHR gives
// them, and the kind of its context.
struct GlXlibBinding {
    Display* display = nullptr;
    GLXFBConfig config = nullptr;
    GLXDrawable drawable = 0;
    GLXContext context = nullptr;
    GlContextKind kind;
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

// Catches the X errors of the requests made while it lives (context creation
// reports its failures as X errors; an application may have destroyed its
// context before the runtime lets its objects go), which would otherwise
// reach the application's handler or Xlib's, which ends the process. Xlib's
// handler is process-wide, so traps are taken one thread at a time; a trap
// within another passes its error on to it.
class XErrorTrap {
public:
    explicit XErrorTrap(Display* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;
    // The first error's code since the trap was set, 0 for none.
    int error();

private:
    static int record(Display*, XErrorEvent* event);
    static inline std::recursive_mutex trapMutex;
    static inline int caught = 0;
    Display* display;
    std::lock_guard<std::recursive_mutex> lock;
    int outerCaught = 0;
    int (*previous)(Display*, XErrorEvent*) = nullptr;
};

// Why the runtime could not use the application's OpenGL objects, on the
// application's standard error, one line: "[OpenXR] ...".
void logGraphicsProblem(const std::string& message);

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

// The kind of the application's context, read in it (xrCreateSession, one
// of the calls in which OpenXR lets the runtime use it); throws
// GraphicsError.
GlContextKind applicationContextKind(const GlXlibBinding& binding);

class SharedGlContext {
public:
    // OpenGL 3.3 core of the application context's kind, sharing with
    // binding.context; throws GraphicsError saying why it cannot be made.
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

// Makes current, for letting the application's objects go, the
// application's context when it is current on this thread already, and
// otherwise `own`, a context of the runtime's that shares its objects (made
// with the session): outside the calls OpenXR names, another thread of the
// application may have its context bound (xrDestroyInstance), or the
// application may have destroyed it already. The previous context is current
// again afterwards; throws GraphicsError when `own` cannot be made current.
class ReleaseContextScope {
public:
    ReleaseContextScope(SharedGlContext& own, GLXContext applicationContext);
    ReleaseContextScope(const ReleaseContextScope&) = delete;
    ReleaseContextScope& operator=(const ReleaseContextScope&) = delete;

private:
    std::optional<CurrentContextKeeper> keeper;
};

} // namespace LVR::OpenXR
