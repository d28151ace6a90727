// The instance extensions the runtime offers.
#pragma once

#include <cstdint>
#include <string_view>

namespace LVR::OpenXR {

enum class Extension : uint8_t {
    Core, // not an extension: OpenXR 1.0 itself
    Core11, // not an extension: what OpenXR 1.1 adds, for instances of 1.1
    OpenGLEnable,
    VulkanEnable,
    VulkanEnable2,
    ConvertTimespecTime,
    CompositionLayerDepth,
    VisibilityMask,
    Headless,
    LocateSpaces,
    LocalFloor,
    Maintenance1,
    Count
};

struct OfferedExtension {
    Extension extension;
    const char* name;
    uint32_t version;
};

// Every offered extension, in the order xrEnumerateInstanceExtensionProperties
// lists them.
const OfferedExtension* offeredExtensions(uint32_t* count);
// Extension::Count for a name the runtime does not offer.
Extension extensionNamed(std::string_view name);

// The extensions one instance enabled (and Core11 for an instance of
// OpenXR 1.1).
struct EnabledExtensions {
    bool enabled[size_t(Extension::Count)] = {true};
    bool has(Extension e) const { return enabled[size_t(e)]; }
    // What 1.1 made core, either way.
    bool hasLocalFloor() const { return has(Extension::Core11) || has(Extension::LocalFloor); }
    bool hasMaintenance1() const { return has(Extension::Core11) || has(Extension::Maintenance1); }
};

} // namespace LVR::OpenXR
