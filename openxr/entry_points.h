// Every OpenXR function the runtime offers, as one list: the function's name
// and the extension it belongs to (Extension::Core for OpenXR 1.0 itself,
// Extension::Core11 for what 1.1 adds).
// xrGetInstanceProcAddr hands out exactly these; each is defined, with
// OpenXR's own name and parameters, in namespace LVR::OpenXR in the file of
// the part it belongs to.
#pragma once

#include <type_traits>

#include "openxr/instance/extensions.h"
#include "openxr/xr_headers.h"

// The list is a macro that takes another macro: X is applied to each row, and a user defines X to
// make what it needs from the name and the extension. Rows have no separator between them, so X
// must bring its own semicolon or comma. The second argument is a bare word such as Core11, which
// X has to qualify as Extension::Core11 or ignore. Every row but the last ends in a backslash, and
// a // comment inside the list would swallow the rows after it. xrLocateSpaces and
// xrLocateSpacesKHR are separate rows, so each name needs its own definition.
#define LVR_XR_ENTRY_POINTS(X)                                        \
    X(xrEnumerateApiLayerProperties, Core)                             \
    X(xrEnumerateInstanceExtensionProperties, Core)                    \
    X(xrCreateInstance, Core)                                          \
    X(xrDestroyInstance, Core)                                         \
    X(xrGetInstanceProperties, Core)                                   \
    X(xrPollEvent, Core)                                               \
    X(xrResultToString, Core)                                          \
    X(xrStructureTypeToString, Core)                                   \
    X(xrGetSystem, Core)                                               \
    X(xrGetSystemProperties, Core)                                     \
    X(xrEnumerateEnvironmentBlendModes, Core)                          \
    X(xrCreateSession, Core)                                           \
    X(xrDestroySession, Core)                                          \
    X(xrEnumerateReferenceSpaces, Core)                                \
    X(xrCreateReferenceSpace, Core)                                    \
    X(xrGetReferenceSpaceBoundsRect, Core)                             \
    X(xrCreateActionSpace, Core)                                       \
    X(xrLocateSpace, Core)                                             \
    X(xrLocateSpaces, Core11)                                          \
    X(xrLocateSpacesKHR, LocateSpaces)                                 \
    X(xrDestroySpace, Core)                                            \
    X(xrEnumerateViewConfigurations, Core)                             \
    X(xrGetViewConfigurationProperties, Core)                          \
    X(xrEnumerateViewConfigurationViews, Core)                         \
    X(xrEnumerateSwapchainFormats, Core)                               \
    X(xrCreateSwapchain, Core)                                         \
    X(xrDestroySwapchain, Core)                                        \
    X(xrEnumerateSwapchainImages, Core)                                \
    X(xrAcquireSwapchainImage, Core)                                   \
    X(xrWaitSwapchainImage, Core)                                      \
    X(xrReleaseSwapchainImage, Core)                                   \
    X(xrBeginSession, Core)                                            \
    X(xrEndSession, Core)                                              \
    X(xrRequestExitSession, Core)                                      \
    X(xrWaitFrame, Core)                                               \
    X(xrBeginFrame, Core)                                              \
    X(xrEndFrame, Core)                                                \
    X(xrLocateViews, Core)                                             \
    X(xrStringToPath, Core)                                            \
    X(xrPathToString, Core)                                            \
    X(xrCreateActionSet, Core)                                         \
    X(xrDestroyActionSet, Core)                                        \
    X(xrCreateAction, Core)                                            \
    X(xrDestroyAction, Core)                                           \
    X(xrSuggestInteractionProfileBindings, Core)                       \
    X(xrAttachSessionActionSets, Core)                                 \
    X(xrGetCurrentInteractionProfile, Core)                            \
    X(xrGetActionStateBoolean, Core)                                   \
    X(xrGetActionStateFloat, Core)                                     \
    X(xrGetActionStateVector2f, Core)                                  \
    X(xrGetActionStatePose, Core)                                      \
    X(xrSyncActions, Core)                                             \
    X(xrEnumerateBoundSourcesForAction, Core)                          \
    X(xrGetInputSourceLocalizedName, Core)                             \
    X(xrApplyHapticFeedback, Core)                                     \
    X(xrStopHapticFeedback, Core)                                      \
    X(xrGetOpenGLGraphicsRequirementsKHR, OpenGLEnable)                \
    X(xrGetVulkanGraphicsRequirementsKHR, VulkanEnable)                \
    X(xrGetVulkanInstanceExtensionsKHR, VulkanEnable)                  \
    X(xrGetVulkanDeviceExtensionsKHR, VulkanEnable)                    \
    X(xrGetVulkanGraphicsDeviceKHR, VulkanEnable)                      \
    X(xrGetVulkanGraphicsRequirements2KHR, VulkanEnable2)              \
    X(xrCreateVulkanInstanceKHR, VulkanEnable2)                        \
    X(xrCreateVulkanDeviceKHR, VulkanEnable2)                          \
    X(xrGetVulkanGraphicsDevice2KHR, VulkanEnable2)                    \
    X(xrConvertTimespecTimeToTimeKHR, ConvertTimespecTime)             \
    X(xrConvertTimeToTimespecTimeKHR, ConvertTimespecTime)             \
    X(xrGetVisibilityMaskKHR, VisibilityMask)

namespace LVR::OpenXR {

// Declares a function from OpenXR's own pointer type, so no parameter list is repeated here. For
// xrPollEvent, PFN_xrPollEvent is a pointer to a function; removing the pointer leaves the
// function type, and a declaration of that type followed by a name declares the function
// xrPollEvent with exactly that signature. The extension is not used. A new row therefore needs a
// PFN_ type visible through the included headers. A definition with other parameters would compile
// as a separate overload and leave the declared function undefined, which shows up only when
// something that uses it is linked.
#define LVR_XR_DECLARE_ENTRY_POINT(name, extension) std::remove_pointer_t<PFN_##name> name;
// Expanded inside the namespace, so the row for xrPollEvent declares LVR::OpenXR::xrPollEvent, a
// different function from a global one of that name in OpenXR's headers. Definitions must sit in
// this namespace as well to match. Each expansion ends in its own semicolon, so none follows here,
// and the helper macro is undefined straight after to keep it from files that include this one.
LVR_XR_ENTRY_POINTS(LVR_XR_DECLARE_ENTRY_POINT)
#undef LVR_XR_DECLARE_ENTRY_POINT

// xrGetInstanceProcAddr as the runtime hands it out (the exported symbol of
// the same name forwards to it).
XrResult XRAPI_CALL getInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function);

} // namespace LVR::OpenXR
