// xrLocateSpaces (OpenXR 1.1) and xrLocateSpacesKHR (XR_KHR_locate_spaces):
// many spaces in one base space at one time, each as xrLocateSpace would
// locate it, from one reading of the head.
#include "openxr/entry_points.h"
#include "openxr/runtime_call.h"
#include "openxr/runtime_objects.h"
#include "openxr/session/session_state.h"
#include "openxr/spaces/spaces.h"
#include "openxr/validation.h"

namespace LVR::OpenXR {

namespace {

// `core`: called as xrLocateSpaces, which only an instance of 1.1 has.
XrResult locateSpaces(XrSession session, const XrSpacesLocateInfo* locateInfo, XrSpaceLocations* spaceLocations,
                      bool core)
{
    const SessionCall call = findSession(session);
    if (XR_FAILED(call.result))
        return call.result;
    // Only the core entry point is gated; the KHR one passes `core` as false and skips this.
    if (core && !call.instance->extensions.has(Extension::Core11))
        return XR_ERROR_FUNCTION_UNSUPPORTED;
    if (!hasType(locateInfo, XR_TYPE_SPACES_LOCATE_INFO) || !hasType(spaceLocations, XR_TYPE_SPACE_LOCATIONS))
        return XR_ERROR_VALIDATION_FAILURE;
    const Space* base = lookup<Space>(locateInfo->baseSpace);
    if (!base)
        return XR_ERROR_HANDLE_INVALID;
    if (base->parent != call.session->handle || locateInfo->spaceCount == 0 || !locateInfo->spaces)
        return XR_ERROR_VALIDATION_FAILURE;
    // Handles are resolved in a pass of their own, before any output is written: if the third of
    // three is bad, the caller's arrays are still untouched.
    std::vector<const Space*> spaces;
    for (uint32_t i = 0; i < locateInfo->spaceCount; ++i) {
        const Space* space = lookup<Space>(locateInfo->spaces[i]);
        if (!space)
            return XR_ERROR_HANDLE_INVALID;
        // The base space was matched to the session above, so an equal parent means the same
        // session.
        if (space->parent != base->parent)
            return XR_ERROR_VALIDATION_FAILURE;
        spaces.push_back(space);
    }
    // The counts must be equal, not merely large enough: 3 spaces with room for 4 locations fail.
    if (spaceLocations->locationCount != locateInfo->spaceCount || !spaceLocations->locations)
        return XR_ERROR_VALIDATION_FAILURE;
    XrSpaceVelocities* velocities = nullptr;
    // Structures of other types are passed over. The walk doesn't stop at a match, so the last of
    // several velocity structures is the one filled.
    for (auto* next = static_cast<XrBaseOutStructure*>(spaceLocations->next); next; next = next->next)
        if (next->type == XR_TYPE_SPACE_VELOCITIES)
            velocities = reinterpret_cast<XrSpaceVelocities*>(next);
    if (velocities && (velocities->velocityCount != locateInfo->spaceCount || !velocities->velocities))
        return XR_ERROR_VALIDATION_FAILURE;
    // Checked last, so a bad handle or count is reported ahead of a zero or negative time.
    if (locateInfo->time <= 0)
        return XR_ERROR_TIME_INVALID;

    // Read once, outside the loop, so that the results agree with each other: two spaces that
    // follow the head can't be placed from different samples.
    const Location head = headInLocal(call.session->hmd, locateInfo->time);
    for (size_t i = 0; i < spaces.size(); ++i) {
        const Location located = locate(spaces[i]->placement, base->placement, head);
        spaceLocations->locations[i] = {located.flags, located.pose};
        // Entry i of both output arrays belongs to entry i of the input; a space listed twice is
        // simply located twice.
        if (velocities)
            velocities->velocities[i] = {located.velocityFlags, located.linearVelocity, located.angularVelocity};
    }
    return XR_SUCCESS;
}

} // namespace

XrResult xrLocateSpaces(XrSession session, const XrSpacesLocateInfo* locateInfo, XrSpaceLocations* spaceLocations)
{
    return runtimeCall([&] { return locateSpaces(session, locateInfo, spaceLocations, true); });
}

XrResult xrLocateSpacesKHR(XrSession session, const XrSpacesLocateInfoKHR* locateInfo,
                           XrSpaceLocationsKHR* spaceLocations)
{
    return runtimeCall([&] { return locateSpaces(session, locateInfo, spaceLocations, false); });
}

} // namespace LVR::OpenXR
