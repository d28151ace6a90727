// The compositor's own copies of swapchain images. When the application
// takes back an image a frame still shows (to draw into it), the frame is
// given a copy of the image as the application released it, so the panel
// keeps its picture while the application draws.
#pragma once

#include "openxr/compositor/compositor_layers.h"

#include <vector>

namespace LVR::OpenXR {

// A texture of the same target, format and size holding level 0 of every
// layer of `image.texture`, copied once the application's work on the image
// (its fence, or another API's writing) is done. The compositor's context
// must be current; throws GraphicsError when OpenGL fails.
GLuint copyImageTexture(const LayerImage& image);

// Deletes copies made by copyImageTexture (a context of the share group
// current).
void deleteImageCopies(const std::vector<GLuint>& copies);

} // namespace LVR::OpenXR
