// Functions whose parts are still being built answer XR_ERROR_FUNCTION_UNSUPPORTED
// through these weak definitions; a part's own definition replaces each.
// This file goes once every part is in.
#include "openxr/entry_points.h"

namespace LVR::OpenXR {

__attribute__((weak)) XrResult xrCreateSession(XrInstance, const XrSessionCreateInfo*, XrSession*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrDestroySession(XrSession) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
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
__attribute__((weak)) XrResult xrBeginSession(XrSession, const XrSessionBeginInfo*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrEndSession(XrSession) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrRequestExitSession(XrSession) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrWaitFrame(XrSession, const XrFrameWaitInfo*, XrFrameState*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrBeginFrame(XrSession, const XrFrameBeginInfo*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrEndFrame(XrSession, const XrFrameEndInfo*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrLocateViews(XrSession, const XrViewLocateInfo*, XrViewState*, uint32_t, uint32_t*, XrView*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrCreateActionSet(XrInstance, const XrActionSetCreateInfo*, XrActionSet*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrDestroyActionSet(XrActionSet) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrCreateAction(XrActionSet, const XrActionCreateInfo*, XrAction*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrDestroyAction(XrAction) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrSuggestInteractionProfileBindings(XrInstance, const XrInteractionProfileSuggestedBinding*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrAttachSessionActionSets(XrSession, const XrSessionActionSetsAttachInfo*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrGetCurrentInteractionProfile(XrSession, XrPath, XrInteractionProfileState*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrGetActionStateBoolean(XrSession, const XrActionStateGetInfo*, XrActionStateBoolean*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrGetActionStateFloat(XrSession, const XrActionStateGetInfo*, XrActionStateFloat*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrGetActionStateVector2f(XrSession, const XrActionStateGetInfo*, XrActionStateVector2f*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrGetActionStatePose(XrSession, const XrActionStateGetInfo*, XrActionStatePose*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrSyncActions(XrSession, const XrActionsSyncInfo*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrEnumerateBoundSourcesForAction(XrSession, const XrBoundSourcesForActionEnumerateInfo*, uint32_t, uint32_t*, XrPath*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrGetInputSourceLocalizedName(XrSession, const XrInputSourceLocalizedNameGetInfo*, uint32_t, uint32_t*, char*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrApplyHapticFeedback(XrSession, const XrHapticActionInfo*, const XrHapticBaseHeader*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrStopHapticFeedback(XrSession, const XrHapticActionInfo*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }
__attribute__((weak)) XrResult xrGetVisibilityMaskKHR(XrSession, XrViewConfigurationType, uint32_t, XrVisibilityMaskTypeKHR, XrVisibilityMaskKHR*) { return XR_ERROR_FUNCTION_UNSUPPORTED; }

} // namespace LVR::OpenXR
