/*
 * Makes the runtime's own OpenGL 3.3 core context beside the application's, and switches between
 * the two on the calling thread. The scopes record what is current in a CurrentContextKeeper
 * before they switch, and the keeper's destructor puts it back, so a scope that had nothing to
 * switch holds no keeper and restores nothing. XErrorTrap turns X protocol errors into a number to
 * test; its state is shared by nested traps, so they must end in the reverse order of their start.
 */
#include "openxr/gl_context.h"

#include "openxr/gl_functions.h"

#include <cstdio>
#include <cstring>

namespace LVR::OpenXR {

namespace {

using CreateContextAttribs = GLXContext (*)(Display*, GLXFBConfig, GLXContext, Bool, const int*);

bool hasGlxExtension(Display* display, const char* name)
{
    const char* list = glXQueryExtensionsString(display, DefaultScreen(display));
    const size_t length = std::strlen(name);
    // A name may also occur inside a longer one, so a match counts only between spaces or the ends
    // of the list. GLX_ARB_create_context found within GLX_ARB_create_context_profile is followed
    // by an underscore, is passed over, and the search goes on one character later.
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
    // Errors of requests sent before the trap arrive now and go to the previous handler instead of
    // being blamed on the trapped calls.
    XSync(display, False);
    outerCaught = caught;
    caught = 0;
    previous = XSetErrorHandler(&XErrorTrap::record);
}

XErrorTrap::~XErrorTrap()
{
    // Late errors of the trapped requests must arrive while record is still installed; afterwards
    // they would reach the previous handler.
    XSync(display, False);
    XSetErrorHandler(previous);
    // An enclosing trap sees the first error of either.
    if (outerCaught != 0)
        caught = outerCaught;
}

int XErrorTrap::error()
{
    // X reports errors asynchronously, so the round trip is needed before caught tells anything
    // about the calls just made.
    XSync(display, False);
    return caught;
}

int XErrorTrap::record(Display*, XErrorEvent* event)
{
    // The first error is kept because later ones may only follow from it.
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
    // No display is current when no context is, yet the destructor needs one to release whatever
    // was made current since.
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
    // The keeper must exist before the switch to record the old context. If a throw follows, this
    // already built member is destroyed and restores it.
    keeper.emplace(binding.display);
    if (!glXMakeCurrent(binding.display, binding.drawable, binding.context))
        throw GraphicsError(XR_ERROR_RUNTIME_FAILURE, "the application's OpenGL context cannot be made current");
    if (!loadGlFunctions().missing.empty())
        throw GraphicsError(XR_ERROR_RUNTIME_FAILURE, "the OpenGL library lacks " + loadGlFunctions().missing);
}

SharedGlContext::SharedGlContext(const GlXlibBinding& binding) : xDisplay(binding.display), fbConfig(binding.config)
{
    if (!xDisplay || !fbConfig || !binding.context)
        throw GraphicsError(XR_ERROR_GRAPHICS_DEVICE_INVALID,
                            "the OpenGL binding lacks its X display, frame-buffer configuration or context");
    // glXGetProcAddressARB can return a pointer for a function the display does not support, so
    // the extension list is asked first.
    if (!hasGlxExtension(xDisplay, "GLX_ARB_create_context_profile"))
        throw GraphicsError(XR_ERROR_GRAPHICS_DEVICE_INVALID,
                            "the X display offers no GLX_ARB_create_context_profile");
    auto create = reinterpret_cast<CreateContextAttribs>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
    if (!create)
        throw GraphicsError(XR_ERROR_GRAPHICS_DEVICE_INVALID, "glXCreateContextAttribsARB is missing");
    const int attributes[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3,
                              GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, None};
    int error = 0;
    {
        // Xlib's default error handler ends the process, and a refused context can show up as an X
        // error; the block ends the trap before anything is thrown.
        XErrorTrap trap(xDisplay);
        context = create(xDisplay, fbConfig, binding.context, True, attributes);
        error = trap.error();
    }
    // A context can come back although the server reported an error, so both are tested. It is
    // destroyed here because the destructor does not run when the constructor throws.
    if (!context || error != 0) {
        if (context)
            glXDestroyContext(xDisplay, context);
        context = nullptr;
        throw GraphicsError(XR_ERROR_GRAPHICS_DEVICE_INVALID,
                            "no OpenGL 3.3 context sharing the application's could be made (X error " +
                                std::to_string(error) + ")");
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
    // As in ApplicationContextScope, the keeper records the old context before the switch.
    keeper.emplace(own.display());
    own.makeCurrent(None);
}

void SharedGlContext::makeCurrent(GLXDrawable drawable)
{
    if (!glXMakeContextCurrent(xDisplay, drawable, drawable, context))
        throw GraphicsError(XR_ERROR_RUNTIME_FAILURE, "the compositor's OpenGL context could not be made current");
}

} // namespace LVR::OpenXR
