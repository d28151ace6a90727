// OpenXR's headers with the platform parts this runtime implements: OpenGL
// on Xlib, Vulkan and timespec conversion; and what OpenXR 1.1 adds
// (xr_1_1.h). Vulkan's header declares no functions here: the runtime
// reaches every Vulkan function through vkGetInstanceProcAddr /
// vkGetDeviceProcAddr.
#pragma once

#include <X11/Xlib.h>
#include <GL/glx.h>
#include <time.h>

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_OPENGL
#define XR_USE_GRAPHICS_API_VULKAN
#define XR_USE_TIMESPEC
#include <openxr/openxr.h>
#include <openxr/openxr_platform.h>

#include "openxr/xr_1_1.h"
