/*
 * Holds the one table that decides both which extensions are listed to applications and which
 * names an instance may enable.
 */
#include "openxr/instance/extensions.h"

#include <iterator>

#include "openxr/xr_headers.h"

namespace LVR::OpenXR {

namespace {

// A new row is at once listed and accepted by extensionNamed. Core and Core11 have no row, so an
// application cannot enable them by name.
const OfferedExtension offered[] = {
    {Extension::OpenGLEnable, XR_KHR_OPENGL_ENABLE_EXTENSION_NAME, XR_KHR_opengl_enable_SPEC_VERSION},
    {Extension::VulkanEnable, XR_KHR_VULKAN_ENABLE_EXTENSION_NAME, XR_KHR_vulkan_enable_SPEC_VERSION},
    {Extension::VulkanEnable2, XR_KHR_VULKAN_ENABLE2_EXTENSION_NAME, XR_KHR_vulkan_enable2_SPEC_VERSION},
    {Extension::ConvertTimespecTime, XR_KHR_CONVERT_TIMESPEC_TIME_EXTENSION_NAME,
     XR_KHR_convert_timespec_time_SPEC_VERSION},
    {Extension::CompositionLayerDepth, XR_KHR_COMPOSITION_LAYER_DEPTH_EXTENSION_NAME,
     XR_KHR_composition_layer_depth_SPEC_VERSION},
    {Extension::VisibilityMask, XR_KHR_VISIBILITY_MASK_EXTENSION_NAME, XR_KHR_visibility_mask_SPEC_VERSION},
    {Extension::Headless, XR_MND_HEADLESS_EXTENSION_NAME, XR_MND_headless_SPEC_VERSION},
    // What OpenXR 1.1 made core, for instances of 1.0.
    {Extension::LocateSpaces, XR_KHR_LOCATE_SPACES_EXTENSION_NAME, XR_KHR_locate_spaces_SPEC_VERSION},
    {Extension::LocalFloor, XR_EXT_LOCAL_FLOOR_EXTENSION_NAME, XR_EXT_local_floor_SPEC_VERSION},
    {Extension::Maintenance1, XR_KHR_MAINTENANCE1_EXTENSION_NAME, XR_KHR_maintenance1_SPEC_VERSION},
};

} // namespace

const OfferedExtension* offeredExtensions(uint32_t* count)
{
    *count = uint32_t(std::size(offered));
    // The table is static, so the pointer stays valid and the caller must not free it.
    return offered;
}

Extension extensionNamed(std::string_view name)
{
    // The whole name must match, including case.
    for (const OfferedExtension& e : offered)
        if (name == e.name)
            return e.extension;
    // Count is one past the last flag in EnabledExtensions, so callers must test for it before
    // using the result as an index.
    return Extension::Count;
}

} // namespace LVR::OpenXR
