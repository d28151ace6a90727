// Memory of another API's images made into OpenGL textures
// (GL_EXT_memory_object, GL_EXT_memory_object_fd): its functions, fetched
// with glXGetProcAddressARB, and one image's import.
#pragma once

#include "openxr/opengl/gl_functions.h"
#include "openxr/opengl/gl_swapchain_images.h"

#include <string>

namespace LVR::OpenXR {

#define LVR_GL_MEMORY_FUNCTIONS(X)                                              \
    X(glCreateMemoryObjectsEXT, PFNGLCREATEMEMORYOBJECTSEXTPROC)                \
    X(glDeleteMemoryObjectsEXT, PFNGLDELETEMEMORYOBJECTSEXTPROC)                \
    X(glMemoryObjectParameterivEXT, PFNGLMEMORYOBJECTPARAMETERIVEXTPROC)        \
    X(glImportMemoryFdEXT, PFNGLIMPORTMEMORYFDEXTPROC)                          \
    X(glTexStorageMem2DEXT, PFNGLTEXSTORAGEMEM2DEXTPROC)                        \
    X(glTexStorageMem3DEXT, PFNGLTEXSTORAGEMEM3DEXTPROC)                        \
    X(glTexStorageMem2DMultisampleEXT, PFNGLTEXSTORAGEMEM2DMULTISAMPLEEXTPROC)  \
    X(glTexStorageMem3DMultisampleEXT, PFNGLTEXSTORAGEMEM3DMULTISAMPLEEXTPROC)  \
    X(glGetUnsignedBytei_vEXT, PFNGLGETUNSIGNEDBYTEI_VEXTPROC)

struct GlMemoryFunctions {
#define LVR_GL_MEMORY_MEMBER(name, type) type name = nullptr;
    LVR_GL_MEMORY_FUNCTIONS(LVR_GL_MEMORY_MEMBER)
#undef LVR_GL_MEMORY_MEMBER
};

// The table, loaded on first use; null when OpenGL lacks one of them.
const GlMemoryFunctions* glMemoryFunctions();

// An OpenGL texture and the memory object under it.
struct ImportedTexture {
    GLuint texture = 0;
    GLuint memory = 0;
};

// Makes a texture of the shape (with its levels, layers or samples) on the
// memory behind `fd` (an opaque file descriptor of `size` bytes, a
// dedicated allocation of one optimally tiled image), which OpenGL then
// owns. The context of `binding` is made current for it. Throws
// GraphicsError.
ImportedTexture importTexture(const GlXlibBinding& binding, int fd, uint64_t size, const SwapchainImageShape& shape);
void deleteImportedTexture(const GlXlibBinding& binding, const ImportedTexture& imported);

} // namespace LVR::OpenXR
