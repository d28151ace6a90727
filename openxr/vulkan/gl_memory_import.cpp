/*
 * Puts an OpenGL texture on memory that another API allocated and exported as a file descriptor.
 * The import makes the binding's context current, wraps the descriptor in a memory object, then
 * lays texture storage over that object in the shape the caller gives. Extension functions come
 * from one table shared by the whole process, and import refuses to start unless that table is
 * complete. Deletion needs the same binding, because the texture and memory names belong to its
 * context.
 */
#include "openxr/vulkan/gl_memory_import.h"

namespace LVR::OpenXR {

const GlMemoryFunctions* glMemoryFunctions()
{
    // Addresses are looked up once and kept, failed lookups too, so a missing function stays
    // missing for the life of the process.
    static const GlMemoryFunctions functions = [] {
        GlMemoryFunctions f;
#define LVR_GL_MEMORY_LOAD(name, type) \
    f.name = reinterpret_cast<type>(glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(#name)));
        LVR_GL_MEMORY_FUNCTIONS(LVR_GL_MEMORY_LOAD)
#undef LVR_GL_MEMORY_LOAD
        return f;
    }();
    bool complete = true;
#define LVR_GL_MEMORY_CHECK(name, type) complete = complete && functions.name != nullptr;
    LVR_GL_MEMORY_FUNCTIONS(LVR_GL_MEMORY_CHECK)
#undef LVR_GL_MEMORY_CHECK
    return complete ? &functions : nullptr;
}

ImportedTexture importTexture(const GlXlibBinding& binding, int fd, uint64_t size, const SwapchainImageShape& shape)
{
    ApplicationContextScope current(binding);
    const GlMemoryFunctions* m = glMemoryFunctions();
    if (!m)
        throw GraphicsError(XR_ERROR_RUNTIME_FAILURE, "OpenGL cannot import memory (GL_EXT_memory_object_fd)");
    // Empties the error flags left by earlier calls in this context, so that the check at the end
    // reports only errors raised by the import.
    while (glGetError() != GL_NO_ERROR) {
    }
    ImportedTexture made;
    m->glCreateMemoryObjectsEXT(1, &made.memory);
    // Must be set before the import: a memory object's parameters cannot change once it holds
    // memory.
    const GLint dedicated = GL_TRUE;
    m->glMemoryObjectParameterivEXT(made.memory, GL_DEDICATED_MEMORY_OBJECT_EXT, &dedicated);
    m->glImportMemoryFdEXT(made.memory, size, GL_HANDLE_TYPE_OPAQUE_FD_EXT, fd);
    const GLenum target = swapchainTarget(shape);
    glGenTextures(1, &made.texture);
    glBindTexture(target, made.texture);
    // Single-sample images may have levels; an optimal tiling as Vulkan made them.
    if (shape.samples == 1)
        glTexParameteri(target, GL_TEXTURE_TILING_EXT, GL_OPTIMAL_TILING_EXT);
    // Storage starts at offset 0 in each case, since a dedicated allocation holds just this image.
    // Only the single-sample targets take a level count; the multisample ones take the sample
    // count in its place.
    switch (target) {
    case GL_TEXTURE_2D:
        m->glTexStorageMem2DEXT(target, shape.mipCount, shape.format, shape.width, shape.height, made.memory, 0);
        break;
    case GL_TEXTURE_2D_ARRAY:
        m->glTexStorageMem3DEXT(target, shape.mipCount, shape.format, shape.width, shape.height, shape.arraySize,
                                made.memory, 0);
        break;
    case GL_TEXTURE_2D_MULTISAMPLE:
        m->glTexStorageMem2DMultisampleEXT(target, shape.samples, shape.format, shape.width, shape.height, GL_TRUE,
                                           made.memory, 0);
        break;
    default:
        m->glTexStorageMem3DMultisampleEXT(target, shape.samples, shape.format, shape.width, shape.height,
                                           shape.arraySize, GL_TRUE, made.memory, 0);
        break;
    }
    glBindTexture(target, 0);
    // The compositor's context uses the texture next: it must be complete.
    glFinish();
    // One check covers every call since the flags were emptied. Both names are deleted before the
    // throw, as the caller gets no ImportedTexture to clean up.
    if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
        glDeleteTextures(1, &made.texture);
        m->glDeleteMemoryObjectsEXT(1, &made.memory);
        throw GraphicsError(XR_ERROR_RUNTIME_FAILURE,
                            std::string("OpenGL could not import the swapchain's image: ") + glErrorName(error));
    }
    return made;
}

void deleteImportedTexture(const GlXlibBinding& binding, const ImportedTexture& imported)
{
    ApplicationContextScope current(binding);
    glDeleteTextures(1, &imported.texture);
    if (const GlMemoryFunctions* m = glMemoryFunctions())
        m->glDeleteMemoryObjectsEXT(1, &imported.memory);
}

} // namespace LVR::OpenXR
