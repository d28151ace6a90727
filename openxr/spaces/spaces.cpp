// Reference spaces, action spaces and xrLocateSpace. Every space is a frame
// fixed to LOCAL or to the head (or to nothing, for action spaces); one
// space in another is worked out through LOCAL, with the head's pose at
// that time from the HMD's tracking snapshot.
#include "openxr/spaces/spaces.h"

#include <algorithm>

#include "openxr/actions/actions.h"
#include "openxr/entry_points.h"
#include "openxr/spaces/head_snapshot.h"
#include "openxr/spaces/pose_math.h"
#include "openxr/runtime_call.h"
#include "openxr/runtime_objects.h"
#include "openxr/session/session_state.h"
#include "openxr/instance/system.h"
#include "openxr/validation.h"
#include "openxr/spaces/views.h"

namespace LVR::OpenXR {

namespace {

constexpr XrSpaceLocationFlags AllLocationBits =
    XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT |
    XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT | XR_SPACE_LOCATION_POSITION_TRACKED_BIT;
constexpr XrSpaceVelocityFlags AllVelocityBits = XR_SPACE_VELOCITY_LINEAR_VALID_BIT | XR_SPACE_VELOCITY_ANGULAR_VALID_BIT;

// The wearer's eye height above the floor when the profile names none (the
// built-in profile's).
constexpr float DefaultEyeHeight = 1.675f;
// The stage's bounds: a square around its origin, meters per side.
constexpr float StageSide = 2.0f;

constexpr double SecondsPerNanosecond = 1e-9;

XrVector3f toXr(const Vec3f& v) { return {v.x, v.y, v.z}; }

bool has(XrFlags64 flags, XrFlags64 bits) { return (flags & bits) == bits; }

// A placement's frame in LOCAL.
Location inLocal(const Placement& placement, const Location& head)
{
    Location located;
    switch (placement.anchor) {
    case SpaceAnchor::World:
        located.pose = placement.offset;
        located.flags = AllLocationBits;
        located.velocityFlags = AllVelocityBits;
        break;
    case SpaceAnchor::Head: {
        located.pose = compose(head.pose, placement.offset);
        located.flags = head.flags;
        located.angularVelocity = head.angularVelocity;
        // The origin turns with the head about the head's centre.
        const XrVector3f arm = rotate(head.pose.orientation, placement.offset.position);
        located.linearVelocity = head.linearVelocity + cross(head.angularVelocity, arm);
        located.velocityFlags = head.velocityFlags;
        break;
    }
    case SpaceAnchor::Unlocated:
        break;
    }
    return located;
}

// What of `frame`'s location in `base` can be known from what is known of
// both in LOCAL: orientations need both orientations; a position needs both
// positions and the base's orientation (to turn the difference into the
// base). Velocities likewise.
void combineBits(const Location& frame, const Location& base, Location& out)
{
    const auto both = [&](XrFlags64 bits) { return has(frame.flags, bits) && has(base.flags, bits); };
    if (both(XR_SPACE_LOCATION_ORIENTATION_VALID_BIT))
        out.flags |= XR_SPACE_LOCATION_ORIENTATION_VALID_BIT;
    if (both(XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT))
        out.flags |= XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT;
    if (both(XR_SPACE_LOCATION_POSITION_VALID_BIT) && has(base.flags, XR_SPACE_LOCATION_ORIENTATION_VALID_BIT))
        out.flags |= XR_SPACE_LOCATION_POSITION_VALID_BIT;
    if (both(XR_SPACE_LOCATION_POSITION_TRACKED_BIT) && has(base.flags, XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT))
        out.flags |= XR_SPACE_LOCATION_POSITION_TRACKED_BIT;

    const bool baseTurns = has(base.velocityFlags, XR_SPACE_VELOCITY_ANGULAR_VALID_BIT) &&
                           has(base.flags, XR_SPACE_LOCATION_ORIENTATION_VALID_BIT);
    if (baseTurns && has(frame.velocityFlags, XR_SPACE_VELOCITY_ANGULAR_VALID_BIT))
        out.velocityFlags |= XR_SPACE_VELOCITY_ANGULAR_VALID_BIT;
    if (baseTurns && has(frame.velocityFlags & base.velocityFlags, XR_SPACE_VELOCITY_LINEAR_VALID_BIT) &&
        has(out.flags, XR_SPACE_LOCATION_POSITION_VALID_BIT))
        out.velocityFlags |= XR_SPACE_VELOCITY_LINEAR_VALID_BIT;
}

// LOCAL_FLOOR with OpenXR 1.1 or XR_EXT_local_floor.
XrResult checkReferenceSpaceType(const Instance& instance, XrReferenceSpaceType type)
{
    if (type == XR_REFERENCE_SPACE_TYPE_LOCAL_FLOOR)
        return instance.extensions.hasLocalFloor() ? XR_SUCCESS : XR_ERROR_REFERENCE_SPACE_UNSUPPORTED;
    switch (type) {
    case XR_REFERENCE_SPACE_TYPE_VIEW:
    case XR_REFERENCE_SPACE_TYPE_LOCAL:
    case XR_REFERENCE_SPACE_TYPE_STAGE:
        return XR_SUCCESS;
    default:
        // Any other value, named by an extension or by nothing.
        return XR_ERROR_REFERENCE_SPACE_UNSUPPORTED;
    }
}

// STAGE's origin in LOCAL, and LOCAL_FLOOR's: on the floor below LOCAL's,
// turned alike.
XrPosef floorInLocal(HmdDescriptor* hmd)
{
    const float eyeHeight = visorGetFloatProperty(hmd, "EyeHeight", DefaultEyeHeight);
    return {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, -eyeHeight, 0.0f}};
}

Placement referenceSpacePlacement(HmdDescriptor* hmd, XrReferenceSpaceType type, const XrPosef& pose)
{
    if (type == XR_REFERENCE_SPACE_TYPE_LOCAL_FLOOR)
        return {SpaceAnchor::World, compose(floorInLocal(hmd), pose)};
    switch (type) {
    case XR_REFERENCE_SPACE_TYPE_VIEW:
        return {SpaceAnchor::Head, pose};
    case XR_REFERENCE_SPACE_TYPE_STAGE:
        return {SpaceAnchor::World, compose(floorInLocal(hmd), pose)};
    default:
        return {SpaceAnchor::World, pose};
    }
}

void createSpace(Session& session, const Placement& placement, XrSpace* space)
{
    Space* made = handles().create<Space>(session.handle);
    made->placement = placement;
    *space = handleOf<XrSpace>(made);
}

// The space's velocity record in the location's chain, when asked for.
XrSpaceVelocity* velocityIn(XrSpaceLocation& location)
{
    for (auto* base = static_cast<XrBaseOutStructure*>(location.next); base; base = base->next)
        if (base->type == XR_TYPE_SPACE_VELOCITY)
            return reinterpret_cast<XrSpaceVelocity*>(base);
    return nullptr;
}

} // namespace

Location headInLocal(HmdDescriptor* hmd, XrTime time)
{
    Location head;
    const HeadSnapshot read = headSnapshot(hmd, double(time) * SecondsPerNanosecond);
    const TrackingSnapshot& snapshot = read.snapshot;
    // A lost HMD, or a time older than the record's history, reports no
    // tracked bit: nothing is known of the head then.
    if (!(snapshot.trackingStatus & TrackingStatus_OrientationTracked))
        return head;
    const RigidPose& pose = snapshot.head.pose;
    head.pose = normalized({{pose.orientation.x, pose.orientation.y, pose.orientation.z, pose.orientation.w},
                            toXr(pose.position)});
    if (read.stale) {
        // The service stopped publishing: its last pose is what is known,
        // valid and no longer tracked.
        head.flags = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT;
        return head;
    }
    head.flags = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT;
    // The snapshot's turn rate is in the head's own frame.
    head.angularVelocity = rotate(head.pose.orientation, toXr(snapshot.head.angularVelocity));
    head.velocityFlags = XR_SPACE_VELOCITY_ANGULAR_VALID_BIT;
    // Without position tracking the head's position is the neck model's
    // guess. OpenXR requires an inferred position to be reported valid, and
    // only a tracked one as tracked (applications draw nothing without a
    // valid position).
    head.flags |= XR_SPACE_LOCATION_POSITION_VALID_BIT;
    if (tracksPosition(*hmd) && (snapshot.trackingStatus & TrackingStatus_PositionTracked)) {
        head.flags |= XR_SPACE_LOCATION_POSITION_TRACKED_BIT;
        head.linearVelocity = toXr(snapshot.head.linearVelocity);
        head.velocityFlags |= XR_SPACE_VELOCITY_LINEAR_VALID_BIT;
    }
    return head;
}

Location locate(const Placement& frame, const Placement& base, const Location& head)
{
    Location out;
    if (frame.anchor == base.anchor && frame.device == base.device) {
        // Fixed to the same thing: known exactly, whatever the tracking
        // (OpenXR requires this even of a device that is not tracked).
        out.pose = compose(inverse(base.offset), frame.offset);
        out.flags = AllLocationBits;
        out.velocityFlags = AllVelocityBits;
        return out;
    }
    if (frame.anchor == SpaceAnchor::Unlocated || base.anchor == SpaceAnchor::Unlocated)
        return out;
    const Location a = inLocal(frame, head);
    const Location b = inLocal(base, head);
    const XrPosef fromLocal = inverse(b.pose);
    out.pose = compose(fromLocal, a.pose);
    // The frame's origin seen from the moving base, in the base's axes.
    const XrVector3f relative = a.pose.position - b.pose.position;
    out.angularVelocity = rotate(fromLocal.orientation, a.angularVelocity - b.angularVelocity);
    out.linearVelocity = rotate(fromLocal.orientation,
                                a.linearVelocity - b.linearVelocity - cross(b.angularVelocity, relative));
    combineBits(a, b, out);
    return out;
}

Session* sessionOf(const Space& space) { return handles().find<Session>(space.parent); }

bool poseInLocal(const Space& space, XrTime time, XrPosef* out)
{
    const Session* session = sessionOf(space);
    if (!session)
        return false;
    const Location located = locate(space.placement, Placement{}, headInLocal(session->hmd, time));
    if (!has(located.flags, XR_SPACE_LOCATION_ORIENTATION_VALID_BIT))
        return false;
    *out = located.pose;
    return true;
}

bool eyePosesInLocal(HmdDescriptor* hmd, XrTime time, XrPosef out[2])
{
    const Location head = headInLocal(hmd, time);
    if (!has(head.flags, XR_SPACE_LOCATION_ORIENTATION_VALID_BIT))
        return false;
    for (EyeIndex eye = 0; eye < EyeIndex(StereoViewCount); ++eye)
        out[eye] = locate(eyePlacement(hmd, eye), Placement{}, head).pose;
    return true;
}

XrResult xrEnumerateReferenceSpaces(XrSession session, uint32_t spaceCapacityInput, uint32_t* spaceCountOutput,
                                    XrReferenceSpaceType* spaces)
{
    return runtimeCall([&] {
        const SessionCall call = findSession(session);
        if (XR_FAILED(call.result))
            return call.result;
        static constexpr XrReferenceSpaceType offered[] = {XR_REFERENCE_SPACE_TYPE_VIEW, XR_REFERENCE_SPACE_TYPE_LOCAL,
                                                           XR_REFERENCE_SPACE_TYPE_STAGE,
                                                           XR_REFERENCE_SPACE_TYPE_LOCAL_FLOOR};
        const uint32_t count = uint32_t(std::size(offered)) - (call.instance->extensions.hasLocalFloor() ? 0 : 1);
        return twoCall(spaceCapacityInput, spaceCountOutput, count, spaces != nullptr,
                       [&](uint32_t i) { spaces[i] = offered[i]; });
    });
}

XrResult xrCreateReferenceSpace(XrSession session, const XrReferenceSpaceCreateInfo* createInfo, XrSpace* space)
{
    return runtimeCall([&] {
        const SessionCall call = findSession(session);
        if (XR_FAILED(call.result))
            return call.result;
        Session* owner = call.session;
        if (!hasType(createInfo, XR_TYPE_REFERENCE_SPACE_CREATE_INFO) || !space)
            return XR_ERROR_VALIDATION_FAILURE;
        if (XrResult r = checkReferenceSpaceType(*call.instance, createInfo->referenceSpaceType); XR_FAILED(r))
            return r;
        if (!isValidPose(createInfo->poseInReferenceSpace))
            return XR_ERROR_POSE_INVALID;
        const XrPosef pose = normalized(createInfo->poseInReferenceSpace);
        createSpace(*owner, referenceSpacePlacement(owner->hmd, createInfo->referenceSpaceType, pose), space);
        return XR_SUCCESS;
    });
}

XrResult xrCreateActionSpace(XrSession session, const XrActionSpaceCreateInfo* createInfo, XrSpace* space)
{
    return runtimeCall([&] {
        const SessionCall call = findSession(session);
        if (XR_FAILED(call.result))
            return call.result;
        if (!hasType(createInfo, XR_TYPE_ACTION_SPACE_CREATE_INFO) || !space)
            return XR_ERROR_VALIDATION_FAILURE;
        const Action* action = lookup<Action>(createInfo->action);
        if (!action)
            return XR_ERROR_HANDLE_INVALID;
        if (action->instance != call.session->instance)
            return XR_ERROR_VALIDATION_FAILURE;
        if (action->type != XR_ACTION_TYPE_POSE_INPUT)
            return XR_ERROR_ACTION_TYPE_MISMATCH;
        const XrPath subaction = createInfo->subactionPath;
        if (subaction != XR_NULL_PATH) {
            if (!instancePaths(*action).text(subaction))
                return XR_ERROR_PATH_INVALID;
            if (std::find(action->subactionPaths.begin(), action->subactionPaths.end(), subaction) ==
                action->subactionPaths.end())
                return XR_ERROR_PATH_UNSUPPORTED;
        }
        if (!isValidPose(createInfo->poseInActionSpace))
            return XR_ERROR_POSE_INVALID;
        // No device gives the action a pose: the space is located only
        // against another space of the same action and subaction path.
        createSpace(*call.session,
                    {SpaceAnchor::Unlocated, normalized(createInfo->poseInActionSpace), {action->handle, subaction}},
                    space);
        return XR_SUCCESS;
    });
}

XrResult xrGetReferenceSpaceBoundsRect(XrSession session, XrReferenceSpaceType referenceSpaceType,
                                       XrExtent2Df* bounds)
{
    return runtimeCall([&] {
        const SessionCall call = findSession(session);
        if (XR_FAILED(call.result))
            return call.result;
        if (!bounds)
            return XR_ERROR_VALIDATION_FAILURE;
        if (XrResult r = checkReferenceSpaceType(*call.instance, referenceSpaceType); XR_FAILED(r))
            return r;
        if (referenceSpaceType != XR_REFERENCE_SPACE_TYPE_STAGE) {
            *bounds = {0.0f, 0.0f};
            return XR_SPACE_BOUNDS_UNAVAILABLE;
        }
        *bounds = {StageSide, StageSide};
        return XR_SUCCESS;
    });
}

XrResult xrLocateSpace(XrSpace space, XrSpace baseSpace, XrTime time, XrSpaceLocation* location)
{
    return runtimeCall([&] {
        const Space* frame = lookup<Space>(space);
        const Space* base = lookup<Space>(baseSpace);
        if (!frame || !base)
            return XR_ERROR_HANDLE_INVALID;
        if (!hasType(location, XR_TYPE_SPACE_LOCATION) || frame->parent != base->parent)
            return XR_ERROR_VALIDATION_FAILURE;
        if (time <= 0)
            return XR_ERROR_TIME_INVALID;
        Session* session = sessionOf(*frame);
        if (XrResult r = checkSessionLoss(*handles().find<Instance>(session->instance), *session); XR_FAILED(r))
            return r;
        const Location located = locate(frame->placement, base->placement, headInLocal(session->hmd, time));
        location->locationFlags = located.flags;
        location->pose = located.pose;
        if (XrSpaceVelocity* velocity = velocityIn(*location)) {
            velocity->velocityFlags = located.velocityFlags;
            velocity->linearVelocity = located.linearVelocity;
            velocity->angularVelocity = located.angularVelocity;
        }
        return XR_SUCCESS;
    });
}

XrResult xrDestroySpace(XrSpace space)
{
    return runtimeCall([&] {
        const Space* gone = lookup<Space>(space);
        if (!gone)
            return XR_ERROR_HANDLE_INVALID;
        handles().destroy(gone->handle);
        return XR_SUCCESS;
    });
}

} // namespace LVR::OpenXR
