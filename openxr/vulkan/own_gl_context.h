// The runtime's own OpenGL for a session whose application draws with
// Vulkan: its own connection to the X server ($DISPLAY), a frame-buffer
// configuration with a visual (for the panel window), a 1×1 pbuffer and an
// OpenGL 3.3 core context that shares nothing of the application's. The
// compositor's context shares this one's objects: the application's images
// are imported here and sampled there.
#pragma once

#include "openxr/opengl/gl_context.h"

#include <array>
#include <cstdint>
#include <optional>

namespace LVR::OpenXR {

using DeviceUuid = std::array<uint8_t, 16>;

class OwnGlContext {
public:
    // Throws GraphicsError (XR_ERROR_RUNTIME_FAILURE) when there is no X
    // display, no suitable configuration or no context.
    OwnGlContext();
    ~OwnGlContext();
    OwnGlContext(const OwnGlContext&) = delete;
    OwnGlContext& operator=(const OwnGlContext&) = delete;

    // As the compositor and the swapchains take an application's binding.
    GlXlibBinding binding() const { return {display, config, pbuffer, context}; }
    // The OpenGL device's identity (GL_EXT_memory_object's GL_DEVICE_UUID_EXT);
    // empty when OpenGL cannot import memory (no GL_EXT_memory_object_fd).
    std::optional<DeviceUuid> deviceUuid() const { return uuid; }
    // GL_EXT_semaphore_fd is offered.
    bool hasSemaphores() const { return semaphores; }

private:
    void release();

    Display* display = nullptr;
    GLXFBConfig config = nullptr;
    GLXPbuffer pbuffer = 0;
    GLXContext context = nullptr;
    std::optional<DeviceUuid> uuid;
    bool semaphores = false;
};

} // namespace LVR::OpenXR
