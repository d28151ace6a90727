// The head-mounted-display system: what xrGetSystem opens and describes.
#pragma once

#include <cstdint>

#include <lvr/visor.h>

#include "openxr/xr_headers.h"

namespace LVR::OpenXR {

struct Instance;

// The largest swapchain image the runtime makes, either side.
constexpr uint32_t MaxSwapchainImageSize = 4096;
// Composition layers one frame may submit.
constexpr uint32_t MaxLayerCount = XR_MIN_COMPOSITION_LAYERS_SUPPORTED;

// The service that tracks the HMD is gone (its tracking says so).
bool hmdLost(HmdDescriptor* hmd);

// The model tracks the head's position (not only its orientation).
bool tracksPosition(const HmdDescriptor& hmd);

// XR_SUCCESS when `systemId` is the system xrGetSystem gave this instance;
// XR_ERROR_SYSTEM_INVALID otherwise.
XrResult checkSystem(const Instance& instance, XrSystemId systemId);

} // namespace LVR::OpenXR
