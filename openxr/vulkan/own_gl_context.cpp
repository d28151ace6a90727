/*
 * Builds a private OpenGL context on its own X connection and records what that OpenGL can share
 * with Vulkan. The constructor works in order: display, configuration, pbuffer, context, then the
 * extension queries, which need the context current. Any failure after the display opens goes
 * through release(), which the destructor also uses. Once built, the handles and capabilities stay
 * fixed until destruction, so binding() must not be used beyond the object's life.
 */
#include "openxr/vulkan/own_gl_context.h"

#include "openxr/opengl/gl_functions.h"
#include "openxr/vulkan/gl_memory_import.h"

#include <cstring>
#include <string>
#include <string_view>

namespace LVR::OpenXR {

namespace {

using CreateContextAttribs = GLXContext (*)(Display*, GLXFBConfig, GLXContext, Bool, const int*);

// Needs a current context. A core profile has no single extension string, so names are read by
// index and compared whole: a longer name that merely starts with this one does not match.
bool hasGlExtension(std::string_view name)
{
    auto getStringi = reinterpret_cast<PFNGLGETSTRINGIPROC>(
        glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glGetStringi")));
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; getStringi && i < count; ++i)
        if (const GLubyte* text = getStringi(GL_EXTENSIONS, GLuint(i)); text && name == reinterpret_cast<const char*>(text))
            return true;
    return false;
}

} // namespace

OwnGlContext::OwnGlContext()
{
    display = XOpenDisplay(nullptr);
    if (!display)
        throw GraphicsError(XR_ERROR_RUNTIME_FAILURE, "the compositor cannot open the X display \"" +
                                                          std::string(XDisplayName(nullptr)) +
                                                          "\" ($DISPLAY): no X server answers there");
    try {
        const int attributes[] = {GLX_X_RENDERABLE, True, GLX_DRAWABLE_TYPE, GLX_WINDOW_BIT | GLX_PBUFFER_BIT,
                                  GLX_RENDER_TYPE, GLX_RGBA_BIT, GLX_RED_SIZE, 8, GLX_GREEN_SIZE, 8,
                                  GLX_BLUE_SIZE, 8, GLX_DOUBLEBUFFER, True, None};
        int count = 0;
        GLXFBConfig* configs = glXChooseFBConfig(display, DefaultScreen(display), attributes, &count);
        if (!configs || count == 0)
            throw GraphicsError(XR_ERROR_RUNTIME_FAILURE, "the X display has no OpenGL configuration for the panel");
        // XFree releases only the array; the configuration handle copied out of it stays valid.
        config = configs[0];
        XFree(configs);
        const int size[] = {GLX_PBUFFER_WIDTH, 1, GLX_PBUFFER_HEIGHT, 1, None};
        pbuffer = glXCreatePbuffer(display, config, size);
        // A null entry point leaves the context null, so it ends in the same exception as a failed
        // creation.
        auto create = reinterpret_cast<CreateContextAttribs>(
            glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCreateContextAttribsARB")));
        const int version[] = {GLX_CONTEXT_MAJOR_VERSION_ARB, 3, GLX_CONTEXT_MINOR_VERSION_ARB, 3,
                               GLX_CONTEXT_PROFILE_MASK_ARB, GLX_CONTEXT_CORE_PROFILE_BIT_ARB, None};
        context = create ? create(display, config, nullptr, True, version) : nullptr;
        if (!pbuffer || !context)
            throw GraphicsError(XR_ERROR_RUNTIME_FAILURE, "the compositor could not make its own OpenGL 3.3 context");
        CurrentContextKeeper keeper(display);
        if (!glXMakeContextCurrent(display, pbuffer, pbuffer, context))
            throw GraphicsError(XR_ERROR_RUNTIME_FAILURE, "the compositor's own OpenGL context cannot be made current");
        semaphores = hasGlExtension("GL_EXT_semaphore_fd");
        // The extension is tested first because glXGetProcAddressARB can return an address for a
        // function the driver does not support. If either test fails, uuid stays empty.
        if (hasGlExtension("GL_EXT_memory_object_fd") && glMemoryFunctions()) {
            DeviceUuid id{};
            glMemoryFunctions()->glGetUnsignedBytei_vEXT(GL_DEVICE_UUID_EXT, 0, id.data());
            uuid = id;
        }
    } catch (...) {
        // The destructor does not run when a constructor throws, so the handles are released here.
        // Unwinding has already destroyed the keeper, while the display was still open.
        release();
        throw;
    }
}

OwnGlContext::~OwnGlContext()
{
    release();
}

// Copes with a half-built object by skipping null handles. The display closes last because
// destroying the context and pbuffer needs it; clearing the handles makes a second call do
// nothing.
void OwnGlContext::release()
{
    if (context)
        glXDestroyContext(display, context);
    if (pbuffer)
        glXDestroyPbuffer(display, pbuffer);
    if (display)
        XCloseDisplay(display);
    context = nullptr;
    pbuffer = 0;
    display = nullptr;
}

} // namespace LVR::OpenXR
