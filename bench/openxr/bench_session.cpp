/*
 * Takes an OpenXR program from no instance to submitted stereo frames, and supplies the clock,
 * median and benchmark start-up around that. The calls build on each other's handles: makeInstance
 * fills the instance and system that beginSession needs, and its session and space then serve
 * makeEyeSwapchain and endProjectionFrame. beginSession drives reachState, which consumes the
 * instance's event queue. No OpenXR handle is kept or destroyed here, so whatever was created
 * before a failure stays with the caller.
 */
#include "bench_session.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>

namespace LVR::Bench {

XrTime monotonicNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // The seconds are widened to XrTime before multiplying, so the product is 64-bit: 12 s and 345
    // ns give 12000000345.
    return XrTime(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    // For 1, 2, 3, 4 the middle is index 2, giving (2 + 3) / 2 = 2.5; for three values it is index
    // 1, the median itself.
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

bool initializeInterleaved(int argc, char** argv)
{
    // Static, so the argument array outlives this call along with the strings it points to.
    static std::vector<char*> args;
    args.assign(argv, argv + argc);
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    // Goes right after the program name and ahead of the caller's flags, which lets those win;
    // argc must be at least 1.
    args.insert(args.begin() + 1, interleave);
    int count = int(args.size());
    benchmark::Initialize(&count, args.data());
    // Initialize has removed the flags it knows and lowered count, so anything left past the
    // program name is unknown.
    return !benchmark::ReportUnrecognizedArguments(count, args.data());
}

bool reachState(XrInstance instance, XrSessionState wanted)
{
    // 500 rounds with 10 ms sleeps make about 5 s.
    for (int i = 0; i < 500; ++i) {
        XrEventDataBuffer event{XR_TYPE_EVENT_DATA_BUFFER};
        // Each round drains the queue and drops other events, so a state whose event was already
        // polled is not seen again. Events after the wanted one stay queued. An empty queue gives
        // XR_EVENT_UNAVAILABLE, which also ends the inner loop.
        while (xrPollEvent(instance, &event) == XR_SUCCESS) {
            if (event.type == XR_TYPE_EVENT_DATA_SESSION_STATE_CHANGED &&
                reinterpret_cast<const XrEventDataSessionStateChanged&>(event).state == wanted)
                return true;
            // The last event overwrote the type, which must be set again before the next poll.
            event = {XR_TYPE_EVENT_DATA_BUFFER};
        }
        usleep(10000);
    }
    return false;
}

const char* makeInstance(const char* applicationName, const std::vector<const char*>& extensions,
                         XrInstance* instance, XrSystemId* system)
{
    XrInstanceCreateInfo info{XR_TYPE_INSTANCE_CREATE_INFO};
    // One byte less than the array: info starts zeroed, so a name cut short still ends in a null.
    std::strncpy(info.applicationInfo.applicationName, applicationName, XR_MAX_APPLICATION_NAME_SIZE - 1);
    info.applicationInfo.apiVersion = XR_MAKE_VERSION(1, 0, 0);
    info.enabledExtensionCount = uint32_t(extensions.size());
    info.enabledExtensionNames = extensions.data();
    if (xrCreateInstance(&info, instance) != XR_SUCCESS)
        return "xrCreateInstance failed";
    XrSystemGetInfo systemInfo{XR_TYPE_SYSTEM_GET_INFO};
    systemInfo.formFactor = XR_FORM_FACTOR_HEAD_MOUNTED_DISPLAY;
    if (xrGetSystem(*instance, &systemInfo, system) != XR_SUCCESS)
        return "xrGetSystem failed";
    return nullptr;
}

const char* beginSession(XrInstance instance, XrSystemId system, const void* binding, XrSession* session,
                         XrSpace* local)
{
    XrSessionCreateInfo sessionInfo{XR_TYPE_SESSION_CREATE_INFO};
    sessionInfo.next = binding;
    sessionInfo.systemId = system;
    if (xrCreateSession(instance, &sessionInfo, session) != XR_SUCCESS)
        return "xrCreateSession failed";
    // xrBeginSession is refused until the runtime has announced READY.
    if (!reachState(instance, XR_SESSION_STATE_READY))
        return "the session did not become ready";
    XrSessionBeginInfo begin{XR_TYPE_SESSION_BEGIN_INFO};
    begin.primaryViewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    if (xrBeginSession(*session, &begin) != XR_SUCCESS)
        return "xrBeginSession failed";
    XrReferenceSpaceCreateInfo spaceInfo{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
    spaceInfo.referenceSpaceType = XR_REFERENCE_SPACE_TYPE_LOCAL;
    // Makes the identity rotation; the zeroed quaternion is not a valid pose.
    spaceInfo.poseInReferenceSpace.orientation.w = 1.0f;
    if (xrCreateReferenceSpace(*session, &spaceInfo, local) != XR_SUCCESS)
        return "xrCreateReferenceSpace failed";
    return nullptr;
}

const char* recommendedEyeSizes(XrInstance instance, XrSystemId system, XrExtent2Di sizes[2])
{
    XrViewConfigurationView views[2] = {{XR_TYPE_VIEW_CONFIGURATION_VIEW}, {XR_TYPE_VIEW_CONFIGURATION_VIEW}};
    uint32_t count = 0;
    if (xrEnumerateViewConfigurationViews(instance, system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, 2, &count,
                                          views) != XR_SUCCESS)
        return "no views";
    for (int eye = 0; eye < 2; ++eye)
        sizes[eye] = {int32_t(views[eye].recommendedImageRectWidth), int32_t(views[eye].recommendedImageRectHeight)};
    return nullptr;
}

const char* makeEyeSwapchain(XrSession session, int64_t format, XrExtent2Di size, XrSwapchainUsageFlags usage,
                             XrSwapchain* swapchain)
{
    XrSwapchainCreateInfo chain{XR_TYPE_SWAPCHAIN_CREATE_INFO};
    chain.usageFlags = usage;
    chain.format = format;
    chain.sampleCount = 1;
    chain.width = uint32_t(size.width);
    chain.height = uint32_t(size.height);
    chain.faceCount = chain.arraySize = chain.mipCount = 1;
    return xrCreateSwapchain(session, &chain, swapchain) == XR_SUCCESS ? nullptr : "xrCreateSwapchain failed";
}

XrResult endProjectionFrame(XrSession session, XrSpace local, XrTime displayTime, const XrView views[2],
                            const XrSwapchain swapchains[2], const XrExtent2Di sizes[2])
{
    XrCompositionLayerProjectionView projected[2] = {{XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW},
                                                     {XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW}};
    for (int eye = 0; eye < 2; ++eye) {
        projected[eye].pose = views[eye].pose;
        projected[eye].fov = views[eye].fov;
        projected[eye].subImage.swapchain = swapchains[eye];
        projected[eye].subImage.imageRect = {{0, 0}, sizes[eye]};
    }
    XrCompositionLayerProjection layer{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
    layer.space = local;
    layer.viewCount = 2;
    // The layer only points at projected, so both must stay in scope until xrEndFrame returns.
    layer.views = projected;
    const XrCompositionLayerBaseHeader* layers[] = {reinterpret_cast<const XrCompositionLayerBaseHeader*>(&layer)};
    XrFrameEndInfo end{XR_TYPE_FRAME_END_INFO};
    end.displayTime = displayTime;
    end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    end.layerCount = 1;
    end.layers = layers;
    return xrEndFrame(session, &end);
}

} // namespace LVR::Bench
