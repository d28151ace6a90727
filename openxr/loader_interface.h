// The records the OpenXR loader and a runtime exchange when the loader
// negotiates the runtime interface. Debian's OpenXR 1.0.20 headers do not
// declare them (they belong to the loader's own interface header), so they
// are declared here as the loader documents them.
#pragma once

#include <cstddef>
#include <openxr/openxr.h>

namespace LVR::OpenXR {

enum LoaderInterfaceStruct : int32_t {
    LoaderInterfaceStruct_Uninitialized = 0,
    LoaderInterfaceStruct_LoaderInfo = 1,
    LoaderInterfaceStruct_ApiLayerRequest = 2,
    LoaderInterfaceStruct_RuntimeRequest = 3,
    LoaderInterfaceStruct_ApiLayerCreateInfo = 4,
    LoaderInterfaceStruct_ApiLayerNextInfo = 5,
};

constexpr uint32_t LoaderInfoStructVersion = 1;
constexpr uint32_t RuntimeRequestStructVersion = 1;
// The one loader-runtime interface version there is.
constexpr uint32_t LoaderRuntimeInterfaceVersion = 1;

struct NegotiateLoaderInfo {
    LoaderInterfaceStruct structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t minInterfaceVersion;
    uint32_t maxInterfaceVersion;
    XrVersion minApiVersion;
    XrVersion maxApiVersion;
};

struct NegotiateRuntimeRequest {
    LoaderInterfaceStruct structType;
    uint32_t structVersion;
    size_t structSize;
    uint32_t runtimeInterfaceVersion;
    XrVersion runtimeApiVersion;
    PFN_xrGetInstanceProcAddr getInstanceProcAddr;
};

} // namespace LVR::OpenXR
