// The compositor: runs in the application's process with an OpenGL context
// of its own that shares the application's objects. It opens the headset's
// panel window and, once per xrEndFrame, composes the frame's layers into
// one linear eye image per eye (at the HMD's recommended field of view and
// the predicted head pose) and draws each eye image through its
// lens-distortion mesh onto the panel, time-warped to the head's latest
// orientation.
#pragma once

#include "lvr/visor.h"
#include "openxr/compositor_layers.h"
#include "openxr/gl_context.h"

#include <memory>

namespace LVR::OpenXR {

class Compositor {
public:
    // Makes the context and the panel window, binds the window to the HMD
    // and builds the eye images and distortion meshes. Throws GraphicsError
    // (see gl_context.h for its results). The application's current context
    // is current again when it returns.
    Compositor(HmdDescriptor* hmd, const GlXlibBinding& binding, const char* windowTitle);
    ~Compositor();
    Compositor(const Compositor&) = delete;
    Compositor& operator=(const Compositor&) = delete;

    // Shows one frame's layers, composed in order (the first at the back).
    // Called on the application's thread with its context current, which is
    // current again when it returns. Throws GraphicsError on an OpenGL error.
    void present(const FrameLayers& layers);

    Window panelWindow() const;
    // The size of the eye image the layers are composed into.
    PixelSize eyeImageSize(EyeIndex eye) const;

private:
    struct Resources;
    HmdDescriptor* hmd;
    std::unique_ptr<Resources> resources;
    uint32_t frameIndex = 0;
};

} // namespace LVR::OpenXR
