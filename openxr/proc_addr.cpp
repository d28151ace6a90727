// The two functions the loader finds in the library: interface negotiation
// and xrGetInstanceProcAddr, which hands out every other function.
#include <cstring>
#include <string_view>

#include "openxr/entry_points.h"
#include "openxr/handle_table.h"
#include "openxr/loader_interface.h"
#include "openxr/runtime_call.h"
#include "openxr/runtime_objects.h"

namespace LVR::OpenXR {

namespace {

struct EntryPoint {
    const char* name;
    PFN_xrVoidFunction function;
    Extension extension;
};

#define LVR_XR_ENTRY(name, extension) \
    {#name, reinterpret_cast<PFN_xrVoidFunction>(&LVR::OpenXR::name), Extension::extension},
const EntryPoint entryPoints[] = {LVR_XR_ENTRY_POINTS(LVR_XR_ENTRY)};
#undef LVR_XR_ENTRY

// The functions an application may ask for before it has an instance.
bool needsNoInstance(std::string_view name)
{
    return name == "xrEnumerateInstanceExtensionProperties" || name == "xrEnumerateApiLayerProperties" ||
           name == "xrCreateInstance";
}

// A core function, of OpenXR 1.0 or 1.1, for any instance (OpenXR requires
// a pointer for every core function; one of 1.1 called on a 1.0 instance
// answers XR_ERROR_FUNCTION_UNSUPPORTED), an extension's only for an instance
// that enabled it.
PFN_xrVoidFunction functionNamed(std::string_view name, const EnabledExtensions& enabled)
{
    if (name == "xrGetInstanceProcAddr")
        return reinterpret_cast<PFN_xrVoidFunction>(&getInstanceProcAddr);
    for (const EntryPoint& e : entryPoints)
        if (name == e.name)
            return e.extension == Extension::Core11 || enabled.has(e.extension) ? e.function : nullptr;
    return nullptr;
}

} // namespace

XrResult XRAPI_CALL getInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function)
{
    if (!name || !function)
        return XR_ERROR_VALIDATION_FAILURE;
    return runtimeCall([&] {
        *function = nullptr;
        if (instance == XR_NULL_HANDLE) {
            if (!needsNoInstance(name))
                return XR_ERROR_HANDLE_INVALID;
            *function = functionNamed(name, EnabledExtensions{});
            return XR_SUCCESS;
        }
        const Instance* owner = lookup<Instance>(instance);
        if (!owner)
            return XR_ERROR_HANDLE_INVALID;
        *function = functionNamed(name, owner->extensions);
        return *function ? XR_SUCCESS : XR_ERROR_FUNCTION_UNSUPPORTED;
    });
}

} // namespace LVR::OpenXR

using namespace LVR::OpenXR;

extern "C" __attribute__((visibility("default"))) XrResult XRAPI_CALL
xrGetInstanceProcAddr(XrInstance instance, const char* name, PFN_xrVoidFunction* function)
{
    return getInstanceProcAddr(instance, name, function);
}

// The loader offers its range of interface and API versions; the runtime
// speaks interface version 1 and OpenXR 1.0 and 1.1, and reports the newest
// of those the loader takes (a loader of 1.0 refuses a runtime of 1.1).
extern "C" __attribute__((visibility("default"))) XrResult XRAPI_CALL
xrNegotiateLoaderRuntimeInterface(const NegotiateLoaderInfo* loaderInfo, NegotiateRuntimeRequest* runtimeRequest)
{
    if (!loaderInfo || !runtimeRequest || loaderInfo->structType != LoaderInterfaceStruct_LoaderInfo ||
        loaderInfo->structVersion != LoaderInfoStructVersion || loaderInfo->structSize != sizeof(NegotiateLoaderInfo) ||
        runtimeRequest->structType != LoaderInterfaceStruct_RuntimeRequest ||
        runtimeRequest->structVersion != RuntimeRequestStructVersion ||
        runtimeRequest->structSize != sizeof(NegotiateRuntimeRequest))
        return XR_ERROR_INITIALIZATION_FAILED;
    if (loaderInfo->minInterfaceVersion > LoaderRuntimeInterfaceVersion ||
        loaderInfo->maxInterfaceVersion < LoaderRuntimeInterfaceVersion)
        return XR_ERROR_INITIALIZATION_FAILED;
    const XrVersion oldest = XR_MAKE_VERSION(1, 0, 0), newest = XR_MAKE_VERSION(1, 1, 0);
    // Versions compare by major and minor only: any 1.0 patch is 1.0.
    const auto majorMinor = [](XrVersion v) { return v & ~XrVersion(0xffffffff); };
    const XrVersion loaderNewest = majorMinor(loaderInfo->maxApiVersion);
    if (majorMinor(loaderInfo->minApiVersion) > newest || loaderNewest < oldest)
        return XR_ERROR_INITIALIZATION_FAILED;
    runtimeRequest->runtimeInterfaceVersion = LoaderRuntimeInterfaceVersion;
    runtimeRequest->runtimeApiVersion = XR_MAKE_VERSION(1, loaderNewest >= newest ? 1 : 0, XR_VERSION_PATCH(XR_CURRENT_API_VERSION));
    runtimeRequest->getInstanceProcAddr = &getInstanceProcAddr;
    return XR_SUCCESS;
}
