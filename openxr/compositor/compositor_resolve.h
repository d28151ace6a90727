// Multisample images are resolved before the compositor samples them: each
// is blitted into a single-sample texture of its format and size, kept from
// frame to frame.
#pragma once

#include "openxr/compositor/compositor_layers.h"
#include "openxr/opengl/gl_functions.h"

#include <vector>

namespace LVR::OpenXR {

class MultisampleResolver {
public:
    MultisampleResolver();
    ~MultisampleResolver();
    MultisampleResolver(const MultisampleResolver&) = delete;
    MultisampleResolver& operator=(const MultisampleResolver&) = delete;

    // Each frame starts reusing the resolved textures from the first.
    void beginFrame() { used = 0; }
    // A single-sample image: the image itself, or its resolved copy.
    LayerImage sampleable(const LayerImage& image);

private:
    struct Resolved {
        GLuint texture = 0;
        GLenum format = 0;
        XrExtent2Di size{};
    };
    GLuint resolvedFor(const LayerImage& image);

    std::vector<Resolved> textures;
    size_t used = 0;
    GLuint framebuffers[2] = {};
};

} // namespace LVR::OpenXR
