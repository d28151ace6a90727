// The path shapes of OpenXR's input system: top-level /user paths,
// interaction profile paths and binding paths, and the profiles whose
// bindings the runtime knows one by one.
#pragma once

#include <string_view>

#include "openxr/xr_headers.h"

namespace LVR::OpenXR {

// One of the top-level /user paths (head, both hands, gamepad, treadmill).
bool isTopLevelUserPath(std::string_view path);

// A path an action may name as a subaction path: OpenXR allows /user/head,
// /user/hand/left, /user/hand/right and /user/gamepad.
bool isSubactionPath(std::string_view path);

// /interaction_profiles/<vendor_name>/<type_name>: in Khronos' own namespace
// (/interaction_profiles/khr/) only the profiles OpenXR defines, in every
// other any of that shape (applications suggest bindings for many makers'
// controllers at once).
bool isInteractionProfilePath(std::string_view path);

// Whether `binding` may be suggested for the interaction profile `profile`
// (both well-formed paths, the profile of the shape above). A binding is a
// top-level /user path followed by /input/<identifier>[/<component>] or
// /output/<identifier>; for a profile the runtime knows, it must also be one
// of that profile's user paths and one of its inputs or outputs (or the
// parent of one, whose component the runtime then picks) at the instance's
// OpenXR version `apiVersion` (.../input/grip_surface/pose from 1.1 on).
bool isSuggestibleBinding(std::string_view profile, std::string_view binding, XrVersion apiVersion);

} // namespace LVR::OpenXR
