// xrGetSystem opens the HMD of the tracking service; the system's
// properties come from its descriptor.
#include "openxr/instance/system.h"

#include <cstdio>
#include <cstring>

#include "openxr/entry_points.h"
#include "openxr/runtime_call.h"
#include "openxr/runtime_objects.h"
#include "openxr/validation.h"
#include "openxr/spaces/views.h"

namespace LVR::OpenXR {

namespace {

// Bit of HmdDescriptor.trackingCapabilities: the model tracks position.
constexpr uint32_t PositionTrackingCapability = 0x0040;

// Opens the service's first HMD when it has one; never waits for a service
// that is not there.
HmdDescriptor* openHmd()
{
    if (visorHmdCount() <= 0)
        return nullptr;
    return visorOpenHmd(0);
}

} // namespace

bool hmdLost(HmdDescriptor* hmd)
{
    // The status bits are the record's latest whatever the time asked for.
    return (visorTrackingSnapshot(hmd, 0.0).trackingStatus & TrackingStatus_HmdLost) != 0;
}

bool tracksPosition(const HmdDescriptor& hmd)
{
    return (hmd.trackingCapabilities & PositionTrackingCapability) != 0;
}

XrResult checkSystem(const Instance& instance, XrSystemId systemId)
{
    return instance.hmd && systemId == instance.systemId ? XR_SUCCESS : XR_ERROR_SYSTEM_INVALID;
}

XrResult xrGetSystem(XrInstance instance, const XrSystemGetInfo* getInfo, XrSystemId* systemId)
{
    return runtimeCall([&] {
        Instance* owner = lookup<Instance>(instance);
        if (!owner)
            return XR_ERROR_HANDLE_INVALID;
        if (!hasType(getInfo, XR_TYPE_SYSTEM_GET_INFO) || !systemId)
            return XR_ERROR_VALIDATION_FAILURE;
        // Every other form factor, named by OpenXR, an extension or nothing.
        if (getInfo->formFactor != XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY)
            return XR_ERROR_FORM_FACTOR_UNSUPPORTED;
        // An HMD whose service went away stays lost, and so does the system
        // of it (its id is refused from then on). The application polls for
        // a new system: once the service is back, a new HMD is opened and
        // given a new id.
        if (owner->hmd && hmdLost(owner->hmd)) {
            HmdDescriptor* found = openHmd();
            if (!found)
                return XR_ERROR_FORM_FACTOR_UNAVAILABLE;
            owner->lostHmds.push_back(owner->hmd);
            owner->hmd = found;
            ++owner->systemId;
        }
        if (!owner->hmd) {
            owner->hmd = openHmd();
            if (!owner->hmd)
                return XR_ERROR_FORM_FACTOR_UNAVAILABLE;
            ++owner->systemId;
        }
        *systemId = owner->systemId;
        return XR_SUCCESS;
    });
}

XrResult xrGetSystemProperties(XrInstance instance, XrSystemId systemId, XrSystemProperties* properties)
{
    return runtimeCall([&] {
        Instance* owner = lookup<Instance>(instance);
        if (!owner)
            return XR_ERROR_HANDLE_INVALID;
        if (!hasType(properties, XR_TYPE_SYSTEM_PROPERTIES))
            return XR_ERROR_VALIDATION_FAILURE;
        if (XrResult r = checkSystem(*owner, systemId); XR_FAILED(r))
            return r;
        const HmdDescriptor& hmd = *owner->hmd;
        properties->systemId = systemId;
        properties->vendorId = hmd.vendorId;
        std::snprintf(properties->systemName, sizeof(properties->systemName), "%s",
                      hmd.productName ? hmd.productName : "HMD");
        properties->graphicsProperties.maxSwapchainImageWidth = MaxSwapchainImageSize;
        properties->graphicsProperties.maxSwapchainImageHeight = MaxSwapchainImageSize;
        properties->graphicsProperties.maxLayerCount = MaxLayerCount;
        properties->trackingProperties.orientationTracking = XR_TRUE;
        properties->trackingProperties.positionTracking = tracksPosition(hmd) ? XR_TRUE : XR_FALSE;
        return XR_SUCCESS;
    });
}

XrResult xrEnumerateEnvironmentBlendModes(XrInstance instance, XrSystemId systemId,
                                          XrViewConfigurationType viewConfigurationType,
                                          uint32_t environmentBlendModeCapacityInput,
                                          uint32_t* environmentBlendModeCountOutput,
                                          XrEnvironmentBlendMode* environmentBlendModes)
{
    return runtimeCall([&] {
        Instance* owner = lookup<Instance>(instance);
        if (!owner)
            return XR_ERROR_HANDLE_INVALID;
        if (XrResult r = checkSystem(*owner, systemId); XR_FAILED(r))
            return r;
        if (XrResult r = checkViewConfigurationType(viewConfigurationType); XR_FAILED(r))
            return r;
        // The panel shows only what the application draws.
        return twoCall(environmentBlendModeCapacityInput, environmentBlendModeCountOutput, 1,
                       environmentBlendModes != nullptr,
                       [&](uint32_t i) { environmentBlendModes[i] = XR_ENVIRONMENT_BLEND_MODE_OPAQUE; });
    });
}

XrResult xrGetOpenGLGraphicsRequirementsKHR(XrInstance instance, XrSystemId systemId,
                                            XrGraphicsRequirementsOpenGLKHR* graphicsRequirements)
{
    return runtimeCall([&] {
        Instance* owner = lookup<Instance>(instance);
        if (!owner)
            return XR_ERROR_HANDLE_INVALID;
        if (!hasType(graphicsRequirements, XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR))
            return XR_ERROR_VALIDATION_FAILURE;
        if (XrResult r = checkSystem(*owner, systemId); XR_FAILED(r))
            return r;
        // The compositor's shaders are GLSL 3.30; its context shares the
        // application's objects.
        graphicsRequirements->minApiVersionSupported = XR_MAKE_VERSION(3, 3, 0);
        graphicsRequirements->maxApiVersionSupported = XR_MAKE_VERSION(4, 6, 0);
        owner->graphicsRequirementsQueried = true;
        return XR_SUCCESS;
    });
}

} // namespace LVR::OpenXR
