// The path shapes of OpenXR's input system: top-level /user paths,
// interaction profile paths and binding paths, and the profiles whose
// bindings the runtime knows one by one.
#pragma once

#include <string_view>

namespace LVR::OpenXR {

// One of the top-level /user paths (head, both hands, gamepad, treadmill).
bool isTopLevelUserPath(std::string_view path);

// A path an action may name as a subaction path: OpenXR allows /user/head,
// /user/hand/left, /user/hand/right and /user/gamepad.
bool isSubactionPath(std::string_view path);

// /interaction_profiles/<vendor_name>/<type_name>.
bool isInteractionProfilePath(std::string_view path);

// Whether `binding` may be suggested for the interaction profile `profile`
// (both well-formed paths, the profile of the shape above). A binding is a
// top-level /user path followed by /input/<identifier>[/<component>] or
// /output/<identifier>; for a profile the runtime knows, it must also be one
// of that profile's user paths and one of its inputs or outputs (or the
// parent of one, whose component the runtime then picks).
bool isSuggestibleBinding(std::string_view profile, std::string_view binding);

} // namespace LVR::OpenXR
