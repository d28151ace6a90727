/*
 * Gives the compositor a texture that an ordinary sampler can read: single-sample images pass
 * through untouched, multisample ones are blitted into pooled textures. Slots are handed out in
 * call order and counted by used, so beginFrame has to run before a frame's first sampleable call.
 * Construction, destruction and resolving need a current GL context.
 */
#include "openxr/compositor/compositor_resolve.h"

namespace LVR::OpenXR {

MultisampleResolver::MultisampleResolver()
{
    gl().glGenFramebuffers(2, framebuffers);
}

MultisampleResolver::~MultisampleResolver()
{
    for (const Resolved& r : textures)
        glDeleteTextures(1, &r.texture);
    gl().glDeleteFramebuffers(2, framebuffers);
}

GLuint MultisampleResolver::resolvedFor(const LayerImage& image)
{
    if (used == textures.size())
        textures.emplace_back();
    // Two multisample images in a frame take slots 0 and 1; asked for in the same order next
    // frame, they find the same textures again.
    Resolved& r = textures[used++];
    if (r.texture && r.format == image.format && r.size.width == image.size.width &&
        r.size.height == image.size.height)
        return r.texture;
    // glTexStorage2D makes immutable storage, so another size or format needs a new texture.
    if (r.texture)
        glDeleteTextures(1, &r.texture);
    glGenTextures(1, &r.texture);
    glBindTexture(GL_TEXTURE_2D, r.texture);
    gl().glTexStorage2D(GL_TEXTURE_2D, 1, image.format, image.size.width, image.size.height);
    glBindTexture(GL_TEXTURE_2D, 0);
    r.format = image.format;
    r.size = image.size;
    return r.texture;
}

LayerImage MultisampleResolver::sampleable(const LayerImage& image)
{
    if (image.target != GL_TEXTURE_2D_MULTISAMPLE && image.target != GL_TEXTURE_2D_MULTISAMPLE_ARRAY)
        return image;
    const GLuint resolved = resolvedFor(image);
    gl().glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffers[0]);
    if (image.target == GL_TEXTURE_2D_MULTISAMPLE)
        gl().glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D_MULTISAMPLE,
                                    image.texture, 0);
    else
        gl().glFramebufferTextureLayer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, image.texture, 0,
                                       GLint(image.arrayIndex));
    gl().glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffers[1]);
    gl().glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, resolved, 0);
    // A multisample blit cannot scale, so both rectangles are the same. The picture keeps its
    // place and image.rect still fits the copy; texels outside it are not written.
    const XrRect2Di& r = image.rect;
    gl().glBlitFramebuffer(r.offset.x, r.offset.y, r.offset.x + r.extent.width, r.offset.y + r.extent.height,
                           r.offset.x, r.offset.y, r.offset.x + r.extent.width, r.offset.y + r.extent.height,
                           GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl().glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    gl().glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);

    LayerImage single = image;
    single.texture = resolved;
    single.target = GL_TEXTURE_2D;
    single.arrayIndex = 0;
    return single;
}

} // namespace LVR::OpenXR
