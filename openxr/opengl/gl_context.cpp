/*
 * Makes a second OpenGL context that shares objects with the application's, and switches the
 * calling thread between the two for the length of a scope. The kind of the application's context
 * has to be read into the binding before the shared context is made, because the attributes of the
 * new one are built from it. Both scope classes hold an optional keeper, which is filled only when
 * a switch is needed and restores the earlier context when it is destroyed. X errors during
 * creation are collected by a trap and, like other failures here, become a GraphicsError.
 */
#include "openxr/opengl/gl_context.h"

#include "openxr/opengl/gl_functions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace LVR::OpenXR {

namespace {

using CreateContextAttribs = GLXContext (*)(Display*, GLXFBConfig, GLXContext, Bool, const int*);

// Finds the name as a whole word of the space-separated list, since one extension's name may begin
// another's: "GLX_ARB_create_context" is also the start of "GLX_ARB_create_context_profile", where
// the "_" after the match rejects it and the search moves on. A null list counts as offering
// nothing.
bool hasGlxExtension(Display* display, const char* name)
{
    const char* list = glXQueryExtensionsString(display, DefaultScreen(display));
    const size_t length = std::strlen(name);
    for (const char* at = list ? std::strstr(list, name) : nullptr; at; at = std::strstr(at + 1, name)) {
        const bool starts = at == list || at[-1] == ' ';
        const bool ends = at[length] == ' ' || at[length] == '\0';
        if (starts && ends)
            return true;
    }
    return false;
}

} // namespace

XErrorTrap::XErrorTrap(Display* display) : display(display), lock(trapMutex)
{
    // Errors of requests sent before the trap still reach the handler they belong to; without this
    // round trip they would be counted as the trap's own.
    XSync(display, False);
    outerCaught = caught;
    caught = 0;
    previous = XSetErrorHandler(&XErrorTrap::record);
}

XErrorTrap::~XErrorTrap()
{
    // Late errors of the trapped requests must arrive while record() is still installed. The mutex
    // is a member, so it is released only after this body has put the handler and the count back.
    XSync(display, False);
    XSetErrorHandler(previous);
    // An enclosing trap sees the first error of either.
    if (outerCaught != 0)
        caught = outerCaught;
}

int XErrorTrap::error()
{
    // Xlib queues requests and errors come back asynchronously, so without waiting here a failed
    // request could still read as 0.
    XSync(display, False);
    return caught;
}

int XErrorTrap::record(Display*, XErrorEvent* event)
{
    if (caught == 0)
        caught = event->error_code;
    return 0;
}

void logGraphicsProblem(const std::string& message)
{
    std::fprintf(stderr, "[OpenXR] %s\n", message.c_str());
}

CurrentContextKeeper::CurrentContextKeeper(Display* fallbackDisplay)
    : display(glXGetCurrentDisplay()), draw(glXGetCurrentDrawable()), read(glXGetCurrentReadDrawable()),
      context(glXGetCurrentContext())
{
    // Releasing a context needs a display too, and GLX reports none when no context is current.
    if (!display)
        display = fallbackDisplay;
}

CurrentContextKeeper::~CurrentContextKeeper()
{
    if (context)
        glXMakeContextCurrent(display, draw, read, context);
    else
        glXMakeContextCurrent(display, None, None, nullptr);
}

ApplicationContextScope::ApplicationContextScope(const GlXlibBinding& binding)
{
    if (glXGetCurrentContext() == binding.context)
        return;
    // The keeper is filled before the switch: if a check below throws, the destructor of this
    // already built member still puts the previous context back. When the context was current
    // already, the keeper stays empty and nothing is switched at the end.
    keeper.emplace(binding.display);
    if (!glXMakeCurrent(binding.display, binding.drawable, binding.context))
        throw GraphicsError(XR_ERROR_RUNTIME_FAILURE, "the application's OpenGL context cannot be made current");
    if (!loadGlFunctions().missing.empty())
        throw GraphicsError(XR_ERROR_RUNTIME_FAILURE, "the OpenGL library lacks " + loadGlFunctions().missing);
}

GlContextKind applicationContextKind(const GlXlibBinding& binding)
{
    ApplicationContextScope current(binding);
    GlContextKind kind;
    // GL_CONTEXT_FLAGS is there from OpenGL 3.0 on; asked only then, so that
    // no error is left in the application's context.
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // The version string starts with the major number, so "2.1" gives 2 and leaves with every flag
    // false, while "3.3.0" gives 3 and goes on.
    if (!version || std::atoi(version) < 3)
        return kind;
    GLint flags = 0;
    glGetIntegerv(GL_CONTEXT_FLAGS, &flags);
    kind.robustAccess = (flags & GL_CONTEXT_FLAG_ROBUST_ACCESS_BIT_ARB) != 0;
    kind.noError = (flags & GL_CONTEXT_FLAG_NO_ERROR_BIT_KHR) != 0;
    if (kind.robustAccess) {
        GLint strategy = 0;
        glGetIntegerv(GL_RESET_NOTIFICATION_STRATEGY_ARB, &strategy);
        kind.loseContextOnReset = strategy == GL_LOSE_CONTEXT_ON_RESET_ARB;
    }
    return kind;
}

SharedGlContext::SharedGlContext(const GlXlibBinding& binding) : xDisplay(binding.display), fbConfig(binding.config)
{
    if (!xDisplay || !fbConfig || !binding.context)
        throw GraphicsError(XR_ERROR_GRAPHICS_DEVICE_INVALID,
                            "the OpenGL binding lacks its X display, frame-buffer configuration or context");
    if (!hasGlxExtension(xDisplay, "GLX_ARB_create_context_profile"))
        throw GraphicsError(XR_ERROR_GRAPHICS_DEVICE_INVALID,
                            "the X display offers no GLX_ARB_create_context_profile");
    auto create = reinterpret_cast<CreateContextAttribs>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
    if (!create)
        throw GraphicsError(XR_ERROR_GRAPHICS_DEVICE_INVALID, "glXCreateContextAttribsARB is missing");
    // OpenGL shares objects only between contexts of the same robustness
    // and error kind. The application made its context of that kind on this
    // display, so the GLX extensions for it are there (Mesa need not list
    // them among the display's).
    std::vector<int> attributes = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3,
                                   GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB};
    const GlContextKind& kind = binding.kind;
    // The reset strategy has to match as well as the robustness flag, so it is passed on in the
    // same step. Without robust access neither attribute is given.
    if (kind.robustAccess)
        attributes.insert(attributes.end(),
                          {GLX_CONTEXT_FLAGS_ARB, GLX_CONTEXT_ROBUST_ACCESS_BIT_ARB,
                           GLX_CONTEXT_RESET_NOTIFICATION_STRATEGY_ARB,
                           kind.loseContextOnReset ? GLX_LOSE_CONTEXT_ON_RESET_ARB : GLX_NO_RESET_NOTIFICATION_ARB});
    if (kind.noError)
        attributes.insert(attributes.end(), {GLX_CONTEXT_OPENGL_NO_ERROR_ARB, True});
    attributes.push_back(None);
    int error = 0;
    {
        XErrorTrap trap(xDisplay);
        context = create(xDisplay, fbConfig, binding.context, True, attributes.data());
        error = trap.error();
    }
    if (!context || error != 0) {
        // A constructor that throws gets no destructor call, so a context that was made in spite
        // of an X error has to be destroyed here. The same holds for the failure further down.
        if (context)
            glXDestroyContext(xDisplay, context);
        context = nullptr;
        throw GraphicsError(XR_ERROR_GRAPHICS_DEVICE_INVALID,
                            std::string("no OpenGL 3.3 context sharing the application's could be made (X error ") +
                                std::to_string(error) + "; robust access " + (kind.robustAccess ? "yes" : "no") +
                                ", no-error " + (kind.noError ? "yes" : "no") + ")");
    }
    const GlLoad& load = loadGlFunctions();
    if (!load.missing.empty()) {
        glXDestroyContext(xDisplay, context);
        context = nullptr;
        throw GraphicsError(XR_ERROR_GRAPHICS_DEVICE_INVALID, "the OpenGL library lacks " + load.missing);
    }
}

SharedGlContext::~SharedGlContext()
{
    if (context)
        glXDestroyContext(xDisplay, context);
}

ReleaseContextScope::ReleaseContextScope(SharedGlContext& own, GLXContext applicationContext)
{
    if (glXGetCurrentContext() == applicationContext)
        return;
    // Saved first, so that a throw from makeCurrent() still restores the thread's context. None
    // binds no drawable, which is enough for work on objects that draws to no window.
    keeper.emplace(own.display());
    own.makeCurrent(None);
}

void SharedGlContext::makeCurrent(GLXDrawable drawable)
{
    if (!glXMakeContextCurrent(xDisplay, drawable, drawable, context))
        throw GraphicsError(XR_ERROR_RUNTIME_FAILURE, "the compositor's OpenGL context could not be made current");
}

} // namespace LVR::OpenXR
