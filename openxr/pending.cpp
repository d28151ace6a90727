// Functions whose parts are still being built answer XR_ERROR_FUNCTION_UNSUPPORTED
// through these weak definitions; a part's own definition replaces each.
// This file goes once every part is in.
#include "openxr/entry_points.h"

namespace LVR::OpenXR {

__attribute__((weak)) XrResult xrEnumerateReferenceSpaces(XrSession, uint32_t, uint32_t*, XrReferenceSpaceType*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrCreateReferenceSpace(XrSession, const XrReferenceSpaceCreateInfo*, XrSpace*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrGetReferenceSpaceBoundsRect(XrSession, XrReferenceSpaceType, XrExtent2Df*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrCreateActionSpace(XrSession, const XrActionSpaceCreateInfo*, XrSpace*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrLocateSpace(XrSpace, XrSpace, XrTime, XrSpaceLocation*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrDestroySpace(XrSpace) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrEnumerateViewConfigurations(XrInstance, XrSystemId, uint32_t, uint32_t*, XrViewConfigurationType*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrGetViewConfigurationProperties(XrInstance, XrSystemId, XrViewConfigurationType, XrViewConfigurationProperties*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrEnumerateViewConfigurationViews(XrInstance, XrSystemId, XrViewConfigurationType, uint32_t, uint32_t*, XrViewConfigurationView*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrEnumerateSwapchainFormats(XrSession, uint32_t, uint32_t*, int64_t*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrCreateSwapchain(XrSession, const XrSwapchainCreateInfo*, XrSwapchain*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrDestroySwapchain(XrSwapchain) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrEnumerateSwapchainImages(XrSwapchain, uint32_t, uint32_t*, XrSwapchainImageBaseHeader*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrAcquireSwapchainImage(XrSwapchain, const XrSwapchainImageAcquireInfo*, uint32_t*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrWaitSwapchainImage(XrSwapchain, const XrSwapchainImageWaitInfo*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrReleaseSwapchainImage(XrSwapchain, const XrSwapchainImageReleaseInfo*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrLocateViews(XrSession, const XrViewLocateInfo*, XrViewState*, uint32_t, uint32_t*, XrView*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrGetVisibilityMaskKHR(XrSession, XrViewConfigurationType, uint32_t, XrVisibilityMaskTypeKHR, XrVisibilityMaskKHR*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }

} // namespace LVR::OpenXR
