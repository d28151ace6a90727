// An OpenXR API layer for the end-to-end tests: it sits between an
// application we do not change (hello_xr) and our runtime, counts the
// application's frames and the calls that failed, checks that predicted
// display times only grow, times where each frame goes (in xrWaitFrame, in
// the application, in xrEndFrame), and writes what it saw to the file named by
// LVR_FRAME_PROBE_FILE every 25 frames and, marked final, when the
// application destroys its instance (frame_probe.h reads it). Once the file named by LVR_FRAME_PROBE_EXIT_FILE
// exists, it asks the runtime to end the session (xrRequestExitSession, as a
// system menu's "quit" would) before the application's next xrWaitFrame.
// Enabled with XR_API_LAYER_PATH (the folder of its manifest) and
// XR_ENABLE_API_LAYERS=XR_APILAYER_LVR_frame_probe.
#include "openxr/loader_interface.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <time.h>
#include <unistd.h>

namespace {

using LVR::OpenXR::LoaderInterfaceStruct;
using LVR::OpenXR::NegotiateLoaderInfo;

// The records the loader hands an API layer (the loader's interface header,
// which Debian's OpenXR headers do not carry, declares them so).
struct ApiLayerCreateInfo;
using CreateApiLayerInstance = XrResult (*)(const XrInstanceCreateInfo*, const ApiLayerCreateInfo*, XrInstance*);

struct NegotiateApiLayerRequest {
    LoaderInterfaceStruct structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t layerInterfaceVersion;
    XrVersion layerApiVersion;
    PFN_xrGetInstanceProcAddr getInstanceProcAddr;
    CreateApiLayerInstance createApiLayerInstance;
};

struct ApiLayerNextInfo {
    LoaderInterfaceStruct structType;
    uint32_t structVersion;
    size_t structSize;
    char layerName[XR_MAX_API_LAYER_NAME_SIZE];
    PFN_xrGetInstanceProcAddr nextGetInstanceProcAddr;
    CreateApiLayerInstance nextCreateApiLayerInstance;
    ApiLayerNextInfo* next;
};

struct ApiLayerCreateInfo {
    LoaderInterfaceStruct structType;
    uint32_t structVersion;
    size_t structSize;
    void* loaderInstance;
    char settingsFileLocation[512];
    ApiLayerNextInfo* nextInfo;
};

// The next layer's (or the runtime's) functions.
PFN_xrGetInstanceProcAddr nextGetInstanceProcAddr = nullptr;
PFN_xrDestroyInstance nextDestroyInstance = nullptr;
PFN_xrWaitFrame nextWaitFrame = nullptr;
PFN_xrBeginFrame nextBeginFrame = nullptr;
PFN_xrEndFrame nextEndFrame = nullptr;
PFN_xrRequestExitSession nextRequestExitSession = nullptr;

// What the application's frames did (one frame loop per application).
struct Seen {
    long waitFrames = 0;
    long beginFrames = 0;
    long endFrames = 0;
    long failedCalls = 0;
    XrResult firstFailure = XR_SUCCESS;
    XrTime lastDisplayTime = 0;
    bool displayTimesGrow = true;
    XrDuration period = 0;
    bool exitRequested = false;
    XrResult exitRequestResult = XR_SUCCESS;
    // Nanoseconds in all: inside xrWaitFrame, from its return to the
    // application's xrEndFrame, inside xrEndFrame.
    int64_t waiting = 0, applying = 0, ending = 0;
    int64_t waitReturned = 0;
} seen;

int64_t now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void count(XrResult result)
{
    if (XR_FAILED(result)) {
        if (seen.failedCalls == 0)
            seen.firstFailure = result;
        ++seen.failedCalls;
    }
}

void writeSummary(bool final)
{
    const char* name = std::getenv("LVR_FRAME_PROBE_FILE");
    if (!name)
        return;
    // Written aside and renamed into place: a reader sees a whole file.
    const std::string part = std::string(name) + ".part";
    FILE* file = std::fopen(part.c_str(), "w");
    if (!file)
        return;
    const auto perFrameUs = [](int64_t total, long frames) {
        return frames ? (long long)(total / frames / 1000) : 0LL;
    };
    std::fprintf(file,
                 "waitFrames %ld\nbeginFrames %ld\nendFrames %ld\nfailedCalls %ld\nfirstFailure %d\n"
                 "displayTimesGrow %d\nperiodNs %lld\nexitRequested %d\nexitRequestResult %d\n"
                 "waitUsPerFrame %lld\napplicationUsPerFrame %lld\nendUsPerFrame %lld\nfinal %d\n",
                 seen.waitFrames, seen.beginFrames, seen.endFrames, seen.failedCalls, int(seen.firstFailure),
                 seen.displayTimesGrow ? 1 : 0, (long long)seen.period, seen.exitRequested ? 1 : 0,
                 int(seen.exitRequestResult), perFrameUs(seen.waiting, seen.waitFrames),
                 perFrameUs(seen.applying, seen.endFrames), perFrameUs(seen.ending, seen.endFrames), final ? 1 : 0);
    std::fclose(file);
    std::rename(part.c_str(), name);
}

// True once the exit file exists.
bool exitAsked()
{
    const char* name = std::getenv("LVR_FRAME_PROBE_EXIT_FILE");
    return name && access(name, F_OK) == 0;
}

XRAPI_ATTR XrResult XRAPI_CALL probeWaitFrame(XrSession session, const XrFrameWaitInfo* info, XrFrameState* state)
{
    if (!seen.exitRequested && exitAsked()) {
        seen.exitRequested = true;
        seen.exitRequestResult = nextRequestExitSession(session);
    }
    const int64_t start = now();
    const XrResult result = nextWaitFrame(session, info, state);
    seen.waitReturned = now();
    count(result);
    if (XR_SUCCEEDED(result)) {
        ++seen.waitFrames;
        seen.waiting += seen.waitReturned - start;
        if (state->predictedDisplayTime <= seen.lastDisplayTime)
            seen.displayTimesGrow = false;
        seen.lastDisplayTime = state->predictedDisplayTime;
        seen.period = state->predictedDisplayPeriod;
    }
    return result;
}

XRAPI_ATTR XrResult XRAPI_CALL probeBeginFrame(XrSession session, const XrFrameBeginInfo* info)
{
    const XrResult result = nextBeginFrame(session, info);
    count(result);
    if (XR_SUCCEEDED(result))
        ++seen.beginFrames;
    return result;
}

XRAPI_ATTR XrResult XRAPI_CALL probeEndFrame(XrSession session, const XrFrameEndInfo* info)
{
    const int64_t start = now();
    const XrResult result = nextEndFrame(session, info);
    count(result);
    if (XR_SUCCEEDED(result)) {
        ++seen.endFrames;
        seen.applying += start - seen.waitReturned;
        seen.ending += now() - start;
        if (seen.endFrames % 25 == 0)
            writeSummary(false);
    }
    return result;
}

XRAPI_ATTR XrResult XRAPI_CALL probeDestroyInstance(XrInstance instance)
{
    writeSummary(true);
    return nextDestroyInstance(instance);
}

XRAPI_ATTR XrResult XRAPI_CALL probeGetInstanceProcAddr(XrInstance instance, const char* name,
                                                        PFN_xrVoidFunction* function)
{
    struct Own {
        const char* name;
        PFN_xrVoidFunction function;
    };
    static const Own own[] = {
        {"xrGetInstanceProcAddr", reinterpret_cast<PFN_xrVoidFunction>(probeGetInstanceProcAddr)},
        {"xrDestroyInstance", reinterpret_cast<PFN_xrVoidFunction>(probeDestroyInstance)},
        {"xrWaitFrame", reinterpret_cast<PFN_xrVoidFunction>(probeWaitFrame)},
        {"xrBeginFrame", reinterpret_cast<PFN_xrVoidFunction>(probeBeginFrame)},
        {"xrEndFrame", reinterpret_cast<PFN_xrVoidFunction>(probeEndFrame)},
    };
    if (instance != XR_NULL_HANDLE && name) {
        for (const Own& o : own) {
            if (std::strcmp(name, o.name) == 0) {
                *function = o.function;
                return XR_SUCCESS;
            }
        }
    }
    return nextGetInstanceProcAddr(instance, name, function);
}

template <class Function>
Function next(XrInstance instance, const char* name)
{
    PFN_xrVoidFunction function = nullptr;
    nextGetInstanceProcAddr(instance, name, &function);
    return reinterpret_cast<Function>(function);
}

XRAPI_ATTR XrResult XRAPI_CALL probeCreateApiLayerInstance(const XrInstanceCreateInfo* info,
                                                           const ApiLayerCreateInfo* layerInfo, XrInstance* instance)
{
    if (!layerInfo || !layerInfo->nextInfo)
        return XR_ERROR_INITIALIZATION_FAILED;
    // The layers after this one see the chain without it.
    ApiLayerCreateInfo forNext = *layerInfo;
    forNext.nextInfo = layerInfo->nextInfo->next;
    const XrResult result = layerInfo->nextInfo->nextCreateApiLayerInstance(info, &forNext, instance);
    if (XR_FAILED(result))
        return result;
    nextGetInstanceProcAddr = layerInfo->nextInfo->nextGetInstanceProcAddr;
    nextDestroyInstance = next<PFN_xrDestroyInstance>(*instance, "xrDestroyInstance");
    nextWaitFrame = next<PFN_xrWaitFrame>(*instance, "xrWaitFrame");
    nextBeginFrame = next<PFN_xrBeginFrame>(*instance, "xrBeginFrame");
    nextEndFrame = next<PFN_xrEndFrame>(*instance, "xrEndFrame");
    nextRequestExitSession = next<PFN_xrRequestExitSession>(*instance, "xrRequestExitSession");
    return result;
}

} // namespace

extern "C" __attribute__((visibility("default"))) XrResult
xrNegotiateLoaderApiLayerInterface(const NegotiateLoaderInfo* loaderInfo, const char* /*layerName*/,
                                   NegotiateApiLayerRequest* request)
{
    if (!loaderInfo || !request || loaderInfo->minInterfaceVersion > 1 || loaderInfo->maxInterfaceVersion < 1)
        return XR_ERROR_INITIALIZATION_FAILED;
    request->layerInterfaceVersion = 1;
    request->layerApiVersion = XR_CURRENT_API_VERSION;
    request->getInstanceProcAddr = probeGetInstanceProcAddr;
    request->createApiLayerInstance = probeCreateApiLayerInstance;
    return XR_SUCCESS;
}
