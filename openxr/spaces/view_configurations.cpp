// The view configurations of the HMD system: primary stereo only, its
// properties and its two views' image sizes.
#include <algorithm>

#include "openxr/entry_points.h"
#include "openxr/runtime_call.h"
#include "openxr/runtime_objects.h"
#include "openxr/instance/system.h"
#include "openxr/validation.h"
#include "openxr/spaces/views.h"

namespace LVR::OpenXR {

namespace {

// Swapchain sample counts: the swapchains offer 1 and 4.
constexpr uint32_t RecommendedSampleCount = 1;
constexpr uint32_t MaxSampleCount = 4;

// The instance's HMD when `systemId` is its system.
XrResult findHmd(XrInstance instance, XrSystemId systemId, HmdDescriptor** hmd)
{
    // The handle is resolved before the system id is looked at, because checkSystem needs the
    // instance the id is checked against. A bad handle is therefore reported ahead of a bad system
    // id.
    Instance* owner = lookup<Instance>(instance);
    if (!owner)
        return XR_ERROR_HANDLE_INVALID;
    if (XrResult r = checkSystem(*owner, systemId); XR_FAILED(r))
        return r;
    *hmd = owner->hmd;
    // The out pointer is written only on the way to success. Callers start it at nullptr and
    // return on a failed result, so they reach the HMD only after both checks have passed.
    return XR_SUCCESS;
}

// The clamp runs on the signed value, before the conversion: -5 cast first would become 4294967291
// and end up at the upper limit, while here it gives 1. Zero also gives 1, so a reported side is
// never empty.
uint32_t imageSide(int32_t pixels)
{
    return uint32_t(std::clamp<int32_t>(pixels, 1, int32_t(MaxSwapchainImageSize)));
}

} // namespace

// Declared outside the unnamed namespace because xrLocateViews runs the same check, before it
// compares the type with the session's own configuration.
XrResult checkViewConfigurationType(XrViewConfigurationType type)
{
    switch (type) {
    case XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO:
        return XR_SUCCESS;
    default:
        return XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED;
    }
}

XrResult xrEnumerateViewConfigurations(XrInstance instance, XrSystemId systemId,
                                       uint32_t viewConfigurationTypeCapacityInput,
                                       uint32_t* viewConfigurationTypeCountOutput,
                                       XrViewConfigurationType* viewConfigurationTypes)
{
    return runtimeCall([&] {
        HmdDescriptor* hmd = nullptr;
        if (XrResult r = findHmd(instance, systemId, &hmd); XR_FAILED(r))
            return r;
        // The count is fixed at 1, so the callback has a single value to write and ignores its
        // index.
        return twoCall(viewConfigurationTypeCapacityInput, viewConfigurationTypeCountOutput, 1,
                       viewConfigurationTypes != nullptr,
                       [&](uint32_t i) { viewConfigurationTypes[i] = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO; });
    });
}

XrResult xrGetViewConfigurationProperties(XrInstance instance, XrSystemId systemId,
                                          XrViewConfigurationType viewConfigurationType,
                                          XrViewConfigurationProperties* configurationProperties)
{
    return runtimeCall([&] {
        HmdDescriptor* hmd = nullptr;
        if (XrResult r = findHmd(instance, systemId, &hmd); XR_FAILED(r))
            return r;
        if (!hasType(configurationProperties, XR_TYPE_VIEW_CONFIGURATION_PROPERTIES))
            return XR_ERROR_VALIDATION_FAILURE;
        if (XrResult r = checkViewConfigurationType(viewConfigurationType); XR_FAILED(r))
            return r;
        // Written only after every check has passed, so a failed call leaves the caller's record
        // as it was. The type and next members are not touched.
        configurationProperties->viewConfigurationType = viewConfigurationType;
        // The lenses fix what each eye sees.
        configurationProperties->fovMutable = XR_FALSE;
        return XR_SUCCESS;
    });
}

XrResult xrEnumerateViewConfigurationViews(XrInstance instance, XrSystemId systemId,
                                           XrViewConfigurationType viewConfigurationType, uint32_t viewCapacityInput,
                                           uint32_t* viewCountOutput, XrViewConfigurationView* views)
{
    return runtimeCall([&] {
        HmdDescriptor* hmd = nullptr;
        if (XrResult r = findHmd(instance, systemId, &hmd); XR_FAILED(r))
            return r;
        if (XrResult r = checkViewConfigurationType(viewConfigurationType); XR_FAILED(r))
            return r;
        // The callback receives a record without an index, so it counts the eyes itself in a
        // captured variable, which is why it is mutable. This relies on the records being filled
        // in order, starting with the left eye at 0.
        return twoCallRecords(viewCapacityInput, viewCountOutput, views, XR_TYPE_VIEW_CONFIGURATION_VIEW,
                              StereoViewCount, [&, eye = EyeIndex(0)](XrViewConfigurationView& view) mutable {
                                  // One image pixel per panel pixel at the centre of the lens.
                                  const PixelSize recommended =
                                      visorRecommendedEyeTextureSize(hmd, eye, hmd->recommendedFov[eye], 1.0f);
                                  const PixelSize widest =
                                      visorRecommendedEyeTextureSize(hmd, eye, hmd->widestFov[eye], 1.0f);
                                  view.recommendedImageRectWidth = imageSide(recommended.width);
                                  view.recommendedImageRectHeight = imageSide(recommended.height);
                                  // Keeps the maximum from falling below the recommended size: a
                                  // widest width of 1900 beside a recommended 2000 reports 2000.
                                  // Both sides are clamped first, so the larger one still respects
                                  // the swapchain limit.
                                  view.maxImageRectWidth = std::max(imageSide(widest.width), view.recommendedImageRectWidth);
                                  view.maxImageRectHeight =
                                      std::max(imageSide(widest.height), view.recommendedImageRectHeight);
                                  view.recommendedSwapchainSampleCount = RecommendedSampleCount;
                                  view.maxSwapchainSampleCount = MaxSampleCount;
                                  // Advanced last, since both size queries above index the fields
                                  // of view with the current eye.
                                  ++eye;
                              });
    });
}

} // namespace LVR::OpenXR
