// The compositor: runs in the application's process with an OpenGL context
// of its own that shares the application's objects. It opens the headset's
// panel window and, at each refresh its thread makes (compositor_thread.h),
// composes a frame's layers into one linear eye image per eye (at the HMD's
// recommended field of view and the predicted head pose) and draws each eye
// image through its lens-distortion mesh onto the panel, time-warped to the
// head's latest orientation.
#pragma once

#include "lvr/visor.h"
#include "openxr/compositor/compositor_layers.h"
#include "openxr/opengl/gl_context.h"

#include <memory>
#include <vector>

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

    // The compositor's context current on the calling thread, on the panel
    // window (the compositor thread's, for as long as it runs); throws
    // GraphicsError. releaseCurrent leaves the thread with none.
    void makeCurrent();
    void releaseCurrent();

    // One refresh of the panel, with the compositor's context current on the
    // calling thread: begins the HMD's frame timing (the frame clock's frame
    // starts where the previous refresh was ended), takes each eye's pose for
    // it, composes the layers in order (the first at the back), draws each
    // eye through its distortion mesh time-warped to the head's newest
    // prediction, and swaps. Returns the frame's times. The layers' images
    // must be ready (their fences signalled or about to be). Throws
    // GraphicsError on an OpenGL error.
    FrameTimes refresh(const FrameLayers& layers);
    // Ends the frame timing refresh began; called at the panel refresh that
    // follows it, so the next frame starts there.
    void endRefresh();

    // One refresh on the application's thread, ended at once (the
    // compositor's own tests and benchmark): the application's context is
    // current again when it returns.
    void present(const FrameLayers& layers);

    // Deletes textures of the compositor's own in its context, on a thread
    // that is not the compositor thread (the calling thread's context is
    // current again when it returns).
    void deleteTextures(const std::vector<GLuint>& textures);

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
