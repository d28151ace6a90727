// The OpenGL functions the runtime calls beyond OpenGL 1.1, fetched once with
// glXGetProcAddressARB (the only portable way to reach them under GLX) into
// one table. Every call goes through gl() in a thread where a context is
// current.
#pragma once

#include <GL/gl.h>
#include <GL/glext.h>

#include <string>

namespace LVR::OpenXR {

// X(name, pointer type) for every function of the table.
#define LVR_GL_FUNCTIONS(X)                                                   \
    X(glActiveTexture, PFNGLACTIVETEXTUREPROC)                                \
    X(glAttachShader, PFNGLATTACHSHADERPROC)                                  \
    X(glBindAttribLocation, PFNGLBINDATTRIBLOCATIONPROC)                      \
    X(glBindBuffer, PFNGLBINDBUFFERPROC)                                      \
    X(glBindFramebuffer, PFNGLBINDFRAMEBUFFERPROC)                            \
    X(glBindSampler, PFNGLBINDSAMPLERPROC)                                    \
    X(glBindVertexArray, PFNGLBINDVERTEXARRAYPROC)                            \
    X(glBlendFuncSeparate, PFNGLBLENDFUNCSEPARATEPROC)                        \
    X(glBlitFramebuffer, PFNGLBLITFRAMEBUFFERPROC)                            \
    X(glBufferData, PFNGLBUFFERDATAPROC)                                      \
    X(glCheckFramebufferStatus, PFNGLCHECKFRAMEBUFFERSTATUSPROC)              \
    X(glClientWaitSync, PFNGLCLIENTWAITSYNCPROC)                              \
    X(glCompileShader, PFNGLCOMPILESHADERPROC)                                \
    X(glCopyImageSubData, PFNGLCOPYIMAGESUBDATAPROC)                          \
    X(glCreateProgram, PFNGLCREATEPROGRAMPROC)                                \
    X(glCreateShader, PFNGLCREATESHADERPROC)                                  \
    X(glDeleteBuffers, PFNGLDELETEBUFFERSPROC)                                \
    X(glDeleteFramebuffers, PFNGLDELETEFRAMEBUFFERSPROC)                      \
    X(glDeleteProgram, PFNGLDELETEPROGRAMPROC)                                \
    X(glDeleteSamplers, PFNGLDELETESAMPLERSPROC)                              \
    X(glDeleteShader, PFNGLDELETESHADERPROC)                                  \
    X(glDeleteSync, PFNGLDELETESYNCPROC)                                      \
    X(glDeleteVertexArrays, PFNGLDELETEVERTEXARRAYSPROC)                      \
    X(glEnableVertexAttribArray, PFNGLENABLEVERTEXATTRIBARRAYPROC)            \
    X(glFenceSync, PFNGLFENCESYNCPROC)                                        \
    X(glFramebufferTexture2D, PFNGLFRAMEBUFFERTEXTURE2DPROC)                  \
    X(glFramebufferTextureLayer, PFNGLFRAMEBUFFERTEXTURELAYERPROC)            \
    X(glGenBuffers, PFNGLGENBUFFERSPROC)                                      \
    X(glGenFramebuffers, PFNGLGENFRAMEBUFFERSPROC)                            \
    X(glGenSamplers, PFNGLGENSAMPLERSPROC)                                    \
    X(glGenVertexArrays, PFNGLGENVERTEXARRAYSPROC)                            \
    X(glGetProgramInfoLog, PFNGLGETPROGRAMINFOLOGPROC)                        \
    X(glGetProgramiv, PFNGLGETPROGRAMIVPROC)                                  \
    X(glGetShaderInfoLog, PFNGLGETSHADERINFOLOGPROC)                          \
    X(glGetShaderiv, PFNGLGETSHADERIVPROC)                                    \
    X(glGetUniformLocation, PFNGLGETUNIFORMLOCATIONPROC)                      \
    X(glLinkProgram, PFNGLLINKPROGRAMPROC)                                    \
    X(glSamplerParameteri, PFNGLSAMPLERPARAMETERIPROC)                        \
    X(glShaderSource, PFNGLSHADERSOURCEPROC)                                  \
    X(glTexStorage2D, PFNGLTEXSTORAGE2DPROC)                                  \
    X(glTexImage2DMultisample, PFNGLTEXIMAGE2DMULTISAMPLEPROC)                \
    X(glTexImage3DMultisample, PFNGLTEXIMAGE3DMULTISAMPLEPROC)                \
    X(glTexStorage3D, PFNGLTEXSTORAGE3DPROC)                                  \
    X(glTexStorage2DMultisample, PFNGLTEXSTORAGE2DMULTISAMPLEPROC)            \
    X(glTexStorage3DMultisample, PFNGLTEXSTORAGE3DMULTISAMPLEPROC)            \
    X(glUniform1f, PFNGLUNIFORM1FPROC)                                        \
    X(glUniform1i, PFNGLUNIFORM1IPROC)                                        \
    X(glUniform2f, PFNGLUNIFORM2FPROC)                                        \
    X(glUniform4f, PFNGLUNIFORM4FPROC)                                        \
    X(glUniformMatrix3fv, PFNGLUNIFORMMATRIX3FVPROC)                          \
    X(glUniformMatrix4fv, PFNGLUNIFORMMATRIX4FVPROC)                          \
    X(glUseProgram, PFNGLUSEPROGRAMPROC)                                      \
    X(glVertexAttribPointer, PFNGLVERTEXATTRIBPOINTERPROC)                    \
    X(glWaitSync, PFNGLWAITSYNCPROC)

// One pointer for each entry of LVR_GL_FUNCTIONS. The list is expanded twice, here to declare the
// members and in load() to fetch them, so a function is added or removed by editing the list alone
// and the two cannot drift apart. An added function also becomes a requirement: if
// glXGetProcAddressARB returns null for it, `missing` is set and making a SharedGlContext fails,
// even if the function would seldom be called.
struct GlFunctions {
// Turns X(glUseProgram, PFNGLUSEPROGRAMPROC) into "PFNGLUSEPROGRAMPROC glUseProgram = nullptr;",
// so a call reads gl().glUseProgram(...). The type in the list must be the one that belongs to the
// name: load() casts the fetched address to it, and the compiler cannot notice a wrong pair.
#define LVR_GL_MEMBER(name, type) type name = nullptr;
    // The entries follow one another without separators, which is why the macro brings its own
    // semicolon.
    LVR_GL_FUNCTIONS(LVR_GL_MEMBER)
#undef LVR_GL_MEMBER
};

// The table, loaded on first use. `missing` names the first function the
// OpenGL library does not offer; the table is usable only when it is empty.
struct GlLoad {
    // Points at a static table inside load(), so it is not owned here, is not null even when
    // functions are missing, and stays valid when a GlLoad is copied. It is const because all
    // threads share the one table.
    const GlFunctions* functions;
    // Set once, in the order of the list: if glBindSampler and glWaitSync were both absent, it
    // would hold "glBindSampler". The context code appends it to its error message, so a user sees
    // one name although more may be lacking.
    std::string missing;
};
// The outcome of the first call is kept for the rest of the process, a failed one included; later
// calls do not try again. Check `missing` before the first use of gl(), which hands out the table
// without looking at it, so that an absent function would be a call through a null pointer.
const GlLoad& loadGlFunctions();

// The loaded table (loadGlFunctions() must have succeeded before).
inline const GlFunctions& gl() { return *loadGlFunctions().functions; }

// Text for a glGetError() code ("GL_INVALID_OPERATION").
const char* glErrorName(GLenum error);

} // namespace LVR::OpenXR
