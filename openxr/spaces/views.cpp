// xrLocateViews: each eye of the primary stereo configuration where the
// head is at the display time, and the field of view its lens gives.
#include "openxr/spaces/views.h"

#include <cmath>

#include "openxr/entry_points.h"
#include "openxr/runtime_call.h"
#include "openxr/runtime_objects.h"
#include "openxr/session/session_state.h"
#include "openxr/validation.h"

namespace LVR::OpenXR {

namespace {

// XrSpaceLocationFlags and XrViewStateFlags share their bits.
static_assert(XR_VIEW_STATE_ORIENTATION_VALID_BIT == XR_SPACE_LOCATION_ORIENTATION_VALID_BIT &&
              XR_VIEW_STATE_POSITION_VALID_BIT == XR_SPACE_LOCATION_POSITION_VALID_BIT &&
              XR_VIEW_STATE_ORIENTATION_TRACKED_BIT == XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT &&
              XR_VIEW_STATE_POSITION_TRACKED_BIT == XR_SPACE_LOCATION_POSITION_TRACKED_BIT);

} // namespace

Placement eyePlacement(HmdDescriptor* hmd, EyeIndex eye)
{
    // The offset moves the head-centred view onto the eye: the eye sits at
    // its negation (the left eye's offset points right).
    const Vec3f offset = visorEyeRenderParams(hmd, eye, hmd->recommendedFov[eye]).eyeOffset;
    return {SpaceAnchor::Head, {{0.0f, 0.0f, 0.0f, 1.0f}, {-offset.x, -offset.y, -offset.z}}};
}

XrFovf eyeFov(const HmdDescriptor& hmd, EyeIndex eye)
{
    const FovTangents& fov = hmd.recommendedFov[eye];
    return {-std::atan(fov.left), std::atan(fov.right), std::atan(fov.up), -std::atan(fov.down)};
}

XrResult xrLocateViews(XrSession session, const XrViewLocateInfo* viewLocateInfo, XrViewState* viewState,
                       uint32_t viewCapacityInput, uint32_t* viewCountOutput, XrView* views)
{
    return runtimeCall([&] {
        const SessionCall call = findSession(session);
        if (XR_FAILED(call.result))
            return call.result;
        const Session* owner = call.session;
        if (!hasType(viewLocateInfo, XR_TYPE_VIEW_LOCATE_INFO) || !hasType(viewState, XR_TYPE_VIEW_STATE))
            return XR_ERROR_VALIDATION_FAILURE;
        const Space* base = lookup<Space>(viewLocateInfo->space);
        if (!base)
            return XR_ERROR_HANDLE_INVALID;
        if (base->parent != owner->handle)
            return XR_ERROR_VALIDATION_FAILURE;
        if (XrResult r = checkViewConfigurationType(viewLocateInfo->viewConfigurationType); XR_FAILED(r))
            return r;
        // OpenXR requires the configuration the session runs with.
        if (viewLocateInfo->viewConfigurationType != owner->viewConfiguration)
            return XR_ERROR_VALIDATION_FAILURE;
        if (viewLocateInfo->displayTime <= 0)
            return XR_ERROR_TIME_INVALID;

        const Location head = headInLocal(owner->hmd, viewLocateInfo->displayTime);
        Location eyes[StereoViewCount];
        for (EyeIndex eye = 0; eye < EyeIndex(StereoViewCount); ++eye)
            eyes[eye] = locate(eyePlacement(owner->hmd, eye), base->placement, head);
        const XrResult result = twoCallRecords(viewCapacityInput, viewCountOutput, views, XR_TYPE_VIEW, StereoViewCount,
                                               [&, eye = EyeIndex(0)](XrView& view) mutable {
                                                   view.pose = eyes[eye].pose;
                                                   view.fov = eyeFov(*owner->hmd, eye);
                                                   ++eye;
                                               });
        if (XR_SUCCEEDED(result))
            // Both eyes ride on the head: they share what is known.
            viewState->viewStateFlags = eyes[0].flags;
        return result;
    });
}

} // namespace LVR::OpenXR
