/*
 * Fills one process-wide table of OpenGL function pointers through GLX on the first request and
 * hands the same result to every later caller. It also turns glGetError() codes into text for
 * messages.
 */
#include "openxr/opengl/gl_functions.h"

#include <GL/glx.h>

namespace LVR::OpenXR {

namespace {

GlLoad load()
{
    static GlFunctions table;
    GlLoad result{&table, {}};
// Keeps the first absent name and goes on, so the remaining pointers are still filled.
#define LVR_GL_LOAD(name, type)                                                                    \
    table.name = reinterpret_cast<type>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(#name))); \
    if (!table.name && result.missing.empty())                                                     \
        result.missing = #name;
    LVR_GL_FUNCTIONS(LVR_GL_LOAD)
#undef LVR_GL_LOAD
    return result;
}

} // namespace

const GlLoad& loadGlFunctions()
{
    // C++ runs this initialiser once, even when several threads arrive together.
    static const GlLoad loaded = load();
    return loaded;
}

const char* glErrorName(GLenum error)
{
    switch (error) {
    case GL_NO_ERROR: return "GL_NO_ERROR";
    case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
    case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
    default: return "an unknown OpenGL error";
    }
}

} // namespace LVR::OpenXR
