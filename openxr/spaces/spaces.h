// Spaces: the reference spaces VIEW, LOCAL and STAGE and the spaces of pose
// actions, and where one is in another at a time.
//
// LOCAL is the runtime's tracking frame, the frame of visorTrackingSnapshot's
// head pose. STAGE is LOCAL moved down to the floor by the wearer's eye
// height (the profile's "EyeHeight"). VIEW is the head, the point between the
// eyes. Layer poses reach the compositor in LOCAL.
#pragma once

#include <lvr/visor.h>

#include "openxr/handle_table.h"
#include "openxr/xr_headers.h"

namespace LVR::OpenXR {

struct Session;

// What a space moves with.
enum class SpaceAnchor : uint8_t {
    World, // fixed in LOCAL (LOCAL and STAGE)
    Head,  // the head (VIEW, and each eye)
    Unlocated, // a device the runtime never locates (the spaces of pose actions)
};

// The device an Unlocated frame is fixed to: a pose action and the subaction
// path its space named.
struct ActionDevice {
    uint64_t action = 0;
    XrPath subactionPath = XR_NULL_PATH;
    bool operator==(const ActionDevice&) const = default;
};

// A frame fixed to an anchor: `offset` is its pose in LOCAL (World), in the
// head (Head) or in the action's device (Unlocated).
struct Placement {
    SpaceAnchor anchor = SpaceAnchor::World;
    XrPosef offset = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}};
    ActionDevice device;
};

// A reference space or an action space: where it is fixed.
struct Space : Object {
    static constexpr ObjectKind Kind = ObjectKind::Space;

    Placement placement;
};

// A frame's pose in a base frame at one time, with its velocities (of its
// origin, in the base frame) and OpenXR's validity and tracking bits.
struct Location {
    XrPosef pose = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}};
    XrVector3f linearVelocity = {0.0f, 0.0f, 0.0f};
    XrVector3f angularVelocity = {0.0f, 0.0f, 0.0f};
    XrSpaceLocationFlags flags = 0;
    XrSpaceVelocityFlags velocityFlags = 0;
};

// The head in LOCAL at `time` from the HMD's tracking snapshot. Orientation
// bits when the snapshot's orientation is tracked; position bits when the
// model tracks position and the snapshot's position is tracked too; none for
// a lost HMD.
Location headInLocal(HmdDescriptor* hmd, XrTime time);

// `frame` in `base`, given the head's location in LOCAL.
Location locate(const Placement& frame, const Placement& base, const Location& head);

// The session a space belongs to (null when it is gone).
Session* sessionOf(const Space& space);

// For the frame loop and the compositor: the space's pose in LOCAL at
// `time`. False (nothing written) when the space cannot be located then; the
// position may be an inferred one (the head of a model that does not track
// position).
bool poseInLocal(const Space& space, XrTime time, XrPosef* out);

// The eyes' poses in LOCAL at `time` (index 0 the left eye); false when the
// head's orientation is not known then.
bool eyePosesInLocal(HmdDescriptor* hmd, XrTime time, XrPosef out[2]);

} // namespace LVR::OpenXR
