// Functions whose parts are still being built answer XR_ERROR_FUNCTION_UNSUPPORTED
// through these weak definitions; a part's own definition replaces each.
// This file goes once every part is in.
#include "openxr/entry_points.h"

namespace LVR::OpenXR {

__attribute__((weak)) XrResult xrEnumerateSwapchainFormats(XrSession, uint32_t, uint32_t*, int64_t*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrCreateSwapchain(XrSession, const XrSwapchainCreateInfo*, XrSwapchain*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrDestroySwapchain(XrSwapchain) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrEnumerateSwapchainImages(XrSwapchain, uint32_t, uint32_t*, XrSwapchainImageBaseHeader*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrAcquireSwapchainImage(XrSwapchain, const XrSwapchainImageAcquireInfo*, uint32_t*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrWaitSwapchainImage(XrSwapchain, const XrSwapchainImageWaitInfo*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrReleaseSwapchainImage(XrSwapchain, const XrSwapchainImageReleaseInfo*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }

} // namespace LVR::OpenXR
