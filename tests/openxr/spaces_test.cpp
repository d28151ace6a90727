// Reference spaces and xrLocateSpace through the loader, against a real
// tracking-service whose head pose the tests set.
#include "openxr/headless_session_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace LVR::Test {
namespace {

using OpenXRSpacesTest = HeadlessSessionFixture;

// The tests compare these with EXPECT_EQ, so a bit too many fails as much as a bit too few. They
// also stand for view state flags in places, which works because OpenXR gives the four
// XR_VIEW_STATE bits the same values as the four XR_SPACE_LOCATION bits.
constexpr XrSpaceLocationFlags AllBits = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT |
                                         XR_SPACE_LOCATION_POSITION_VALID_BIT |
                                         XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT |
                                         XR_SPACE_LOCATION_POSITION_TRACKED_BIT;
constexpr XrSpaceLocationFlags OrientationBits =
    XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT;

TEST_F(OpenXRSpacesTest, ReferenceSpacesAreOfferedAndChecked)
{
    // An ASSERT that fails inside a helper only returns from that helper. The wrapper turns it
    // into the end of the test, so nothing below runs without a session.
    ASSERT_NO_FATAL_FAILURE(openSession());
    uint32_t count = 0;
    // A capacity of 0 asks only for the count. The count must be exactly 3 before the call with
    // room for three, because the array below has three elements.
    ASSERT_EQ(xrEnumerateReferenceSpaces(session, 0, &count, nullptr), XR_SUCCESS);
    ASSERT_EQ(count, 3u);
    XrReferenceSpaceType types[3] = {};
    EXPECT_EQ(xrEnumerateReferenceSpaces(session, 2, &count, types), XR_ERROR_SIZE_INSUFFICIENT);
    ASSERT_EQ(xrEnumerateReferenceSpaces(session, 3, &count, types), XR_SUCCESS);
    EXPECT_EQ(types[0], XR_REFERENCE_SPACE_TYPE_VIEW);
    EXPECT_EQ(types[1], XR_REFERENCE_SPACE_TYPE_LOCAL);
    EXPECT_EQ(types[2], XR_REFERENCE_SPACE_TYPE_STAGE);

    // The structure type is a column of its own so that a row can pass a wrong one in an otherwise
    // good create info.
    struct Case {
        const char* what;
        XrStructureType type;
        XrReferenceSpaceType space;
        XrPosef pose;
        XrResult expected;
    };
    const XrPosef identity{{0, 0, 0, 1}, {0, 0, 0}};
    // With x, y and z at zero, w alone is the quaternion's length: 1.005 is close enough to unit
    // length to be taken, while 2 and 0 are refused. The extension's type is refused as
    // unsupported, not as a malformed structure.
    const Case cases[] = {
        {"VIEW", XR_TYPE_REFERENCE_SPACE_CREATE_INFO, XR_REFERENCE_SPACE_TYPE_VIEW, identity, XR_SUCCESS},
        {"LOCAL", XR_TYPE_REFERENCE_SPACE_CREATE_INFO, XR_REFERENCE_SPACE_TYPE_LOCAL, identity, XR_SUCCESS},
        {"STAGE", XR_TYPE_REFERENCE_SPACE_CREATE_INFO, XR_REFERENCE_SPACE_TYPE_STAGE, identity, XR_SUCCESS},
        {"an orientation 0.5% long", XR_TYPE_REFERENCE_SPACE_CREATE_INFO, XR_REFERENCE_SPACE_TYPE_LOCAL,
         {{0, 0, 0, 1.005f}, {1, 2, 3}}, XR_SUCCESS},
        {"an orientation twice as long", XR_TYPE_REFERENCE_SPACE_CREATE_INFO, XR_REFERENCE_SPACE_TYPE_LOCAL,
         {{0, 0, 0, 2}, {0, 0, 0}}, XR_ERROR_POSE_INVALID},
        {"a zero orientation", XR_TYPE_REFERENCE_SPACE_CREATE_INFO, XR_REFERENCE_SPACE_TYPE_VIEW,
         {{0, 0, 0, 0}, {0, 0, 0}}, XR_ERROR_POSE_INVALID},
        {"a position that is no number", XR_TYPE_REFERENCE_SPACE_CREATE_INFO, XR_REFERENCE_SPACE_TYPE_STAGE,
         {{0, 0, 0, 1}, {NAN, 0, 0}}, XR_ERROR_POSE_INVALID},
        {"an extension's space", XR_TYPE_REFERENCE_SPACE_CREATE_INFO, ExtensionReferenceSpace,
         identity, XR_ERROR_REFERENCE_SPACE_UNSUPPORTED},
        {"the wrong structure type", XR_TYPE_ACTION_SPACE_CREATE_INFO, XR_REFERENCE_SPACE_TYPE_LOCAL, identity,
         XR_ERROR_VALIDATION_FAILURE},
    };
    for (const Case& c : cases) {
        XrReferenceSpaceCreateInfo info{c.type};
        info.referenceSpaceType = c.space;
        info.poseInReferenceSpace = c.pose;
        XrSpace space = XR_NULL_HANDLE;
        EXPECT_EQ(xrCreateReferenceSpace(session, &info, &space), c.expected) << c.what;
        // Rows that are refused leave the null handle in place and skip this. For the others,
        // destroying twice shows that a handle is dead at once: the second call must report it as
        // invalid rather than succeed quietly.
        if (space != XR_NULL_HANDLE) {
            EXPECT_EQ(xrDestroySpace(space), XR_SUCCESS) << c.what;
            EXPECT_EQ(xrDestroySpace(space), XR_ERROR_HANDLE_INVALID) << c.what;
        }
    }

    // One number serves for both width and height, so the STAGE bounds are expected to be a square
    // of 2 by 2.
    struct Bounds {
        XrReferenceSpaceType space;
        XrResult expected;
        float side;
    };
    for (const Bounds& b : {Bounds{XR_REFERENCE_SPACE_TYPE_STAGE, XR_SUCCESS, 2.0f},
                            Bounds{XR_REFERENCE_SPACE_TYPE_LOCAL, XR_SPACE_BOUNDS_UNAVAILABLE, 0.0f},
                            Bounds{XR_REFERENCE_SPACE_TYPE_VIEW, XR_SPACE_BOUNDS_UNAVAILABLE, 0.0f}}) {
        // Starting from -7 proves that the call writes the extent. Where no bounds are available
        // it must still store 0 by 0, which a zeroed extent could not show.
        XrExtent2Df extent{-7.0f, -7.0f};
        EXPECT_EQ(xrGetReferenceSpaceBoundsRect(session, b.space, &extent), b.expected) << b.space;
        EXPECT_EQ(extent.width, b.side) << b.space;
        EXPECT_EQ(extent.height, b.side) << b.space;
    }
    XrExtent2Df extent{};
    EXPECT_EQ(xrGetReferenceSpaceBoundsRect(session, ExtensionReferenceSpace, &extent),
              XR_ERROR_REFERENCE_SPACE_UNSUPPORTED);
}

// The head at yaw 30, pitch 10, roll 5 at (0.1, 0.2, 0.3): every space in
// every other is where the frames' definitions put it, and A in B is the
// inverse of B in A.
TEST_F(OpenXRSpacesTest, SpacesSitWhereTheirDefinitionsPutThem)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    // These numbers must stay the same as those in the setPose string below: the string moves the
    // head and this pose is what the results are compared with.
    const Pose head{yawPitchRoll(30, 10, 5), {0.1, 0.2, 0.3}};
    // If the -1 passed in comes back, the check on the next line stops the test before a wrong
    // height reaches the expected poses.
    const double eyeHeight = visorGetFloatProperty(reference, "EyeHeight", -1.0f);
    ASSERT_GT(eyeHeight, 1.0);
    // This pose both turns and moves, so composing it in the wrong order or forgetting an inverse
    // gives a visibly different result.
    const Pose offset{yawPitchRoll(-20, 0, 45), {0.5, -0.25, 1.0}};

    const XrSpace view = referenceSpace(XR_REFERENCE_SPACE_TYPE_VIEW);
    const XrSpace local = referenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL);
    const XrSpace stage = referenceSpace(XR_REFERENCE_SPACE_TYPE_STAGE);
    const XrSpace offsetLocal = referenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL, toXr(offset));
    const XrSpace offsetView = referenceSpace(XR_REFERENCE_SPACE_TYPE_VIEW, toXr(offset));
    const XrSpace offsetStage = referenceSpace(XR_REFERENCE_SPACE_TYPE_STAGE, toXr(offset));
    // The new pose reaches the runtime through the service, so the condition asks the runtime
    // itself whether it has arrived. It compares the orientation only; the position is checked by
    // the first row of the table.
    ASSERT_TRUE(setPose("30 10 5 0.1 0.2 0.3", [&] {
        return angleBetween(fromXr(locate(view, local, monotonicNow()).pose).q, head.q) < 0.1;
    }));

    // LOCAL has the same axes as STAGE and its origin lies straight above on the y axis, so the
    // rotation is left at its default, the identity.
    const Pose localInStage{{}, {0, eyeHeight, 0}};
    struct Case {
        const char* what;
        XrSpace space, base;
        Pose expected;
    };
    // A product reads from the base outwards: head * offset is the offset applied in the head's
    // own axes. For the offset STAGE in LOCAL, the inverse of (0, h, 0) is (0, -h, 0), so with eye
    // height h the position comes out as (0.5, -0.25 - h, 1.0).
    const Case cases[] = {
        {"VIEW in LOCAL is the head", view, local, head},
        {"LOCAL in STAGE is eye height up", local, stage, localInStage},
        {"VIEW in STAGE", view, stage, localInStage * head},
        {"an offset LOCAL in LOCAL", offsetLocal, local, offset},
        {"an offset VIEW in VIEW", offsetView, view, offset},
        {"an offset VIEW in LOCAL", offsetView, local, head * offset},
        {"an offset STAGE in LOCAL", offsetStage, local, inverse(localInStage) * offset},
        {"LOCAL in an offset VIEW", local, offsetView, inverse(head * offset)},
        {"a space in itself", offsetView, offsetView, Pose{}},
    };
    // One time serves all rows and both directions, so that a space and its inverse are compared
    // for the same moment.
    const XrTime now = monotonicNow();
    for (const Case& c : cases) {
        const XrSpaceLocation location = locate(c.space, c.base, now);
        EXPECT_EQ(location.locationFlags, AllBits) << c.what;
        EXPECT_TRUE(poseNear(fromXr(location.pose), c.expected, 1e-3)) << c.what;
        const XrSpaceLocation back = locate(c.base, c.space, now);
        // The way back is compared with the inverse of what the runtime just answered, not with
        // the expected pose. Both sides come from the same source, so the bound is ten times
        // tighter than the one above.
        EXPECT_TRUE(poseNear(fromXr(back.pose), inverse(fromXr(location.pose)), 1e-4)) << c.what;
    }
}

TEST_F(OpenXRSpacesTest, LocatingChecksItsArguments)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    const XrSpace view = referenceSpace(XR_REFERENCE_SPACE_TYPE_VIEW);
    const XrSpace local = referenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL);
    // This handle was valid once, which tests the runtime's own record of live spaces rather than
    // a plain null check. The table uses it both as the space and as the base.
    const XrSpace gone = referenceSpace(XR_REFERENCE_SPACE_TYPE_STAGE);
    ASSERT_EQ(xrDestroySpace(gone), XR_SUCCESS);
    struct Case {
        const char* what;
        XrSpace space, base;
        XrTime time;
        XrStructureType type;
        XrResult expected;
    };
    const XrTime now = monotonicNow();
    const Case cases[] = {
        {"good", view, local, now, XR_TYPE_SPACE_LOCATION, XR_SUCCESS},
        {"a destroyed space", gone, local, now, XR_TYPE_SPACE_LOCATION, XR_ERROR_HANDLE_INVALID},
        {"a destroyed base", view, gone, now, XR_TYPE_SPACE_LOCATION, XR_ERROR_HANDLE_INVALID},
        {"time zero", view, local, 0, XR_TYPE_SPACE_LOCATION, XR_ERROR_TIME_INVALID},
        {"a negative time", view, local, -5, XR_TYPE_SPACE_LOCATION, XR_ERROR_TIME_INVALID},
        {"the wrong structure type", view, local, now, XR_TYPE_VIEW, XR_ERROR_VALIDATION_FAILURE},
    };
    for (const Case& c : cases) {
        // The result structure's type is an input: the runtime has to check it before writing, and
        // the last row passes XR_TYPE_VIEW to see that it does.
        XrSpaceLocation location{c.type};
        EXPECT_EQ(xrLocateSpace(c.space, c.base, c.time, &location), c.expected) << c.what;
    }
}

// What is known of the head depends on the model: a HX2 tracks position, a
// HX1 only orientation (its position is the neck model's inference). Spaces fixed to the same thing are known exactly
// whatever the tracking. A lost HMD loses the session.
TEST_F(OpenXRSpacesTest, ValidityBitsFollowTheModel)
{
    struct Case {
        const char* model;
        XrSpaceLocationFlags headBits;
        XrSpaceVelocityFlags velocityBits;
    };
    // The HX1 row expects three of the four location bits, all but position tracked, and no linear
    // velocity, since its position is inferred and not measured.
    const Case cases[] = {
        {"hx2", AllBits, XR_SPACE_VELOCITY_LINEAR_VALID_BIT | XR_SPACE_VELOCITY_ANGULAR_VALID_BIT},
        // The neck model's position: valid, not tracked.
        {"hx1", OrientationBits | XR_SPACE_LOCATION_POSITION_VALID_BIT, XR_SPACE_VELOCITY_ANGULAR_VALID_BIT},
    };
    // Each pass starts a session for its own model and takes it down at the end, so the handles
    // made in one pass mean nothing in the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        ASSERT_NO_FATAL_FAILURE(openSession({"--model", c.model}));
        const XrSpace view = referenceSpace(XR_REFERENCE_SPACE_TYPE_VIEW);
        // A metre in front of the head but fixed to it like the plain VIEW space. Their relation
        // does not depend on tracking, so all four bits are expected below even from the HX1.
        const XrSpace otherView = referenceSpace(XR_REFERENCE_SPACE_TYPE_VIEW, {{0, 0, 0, 1}, {0, 0, -1}});
        const XrSpace local = referenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL);
        const XrSpace stage = referenceSpace(XR_REFERENCE_SPACE_TYPE_STAGE);
        XrSpaceVelocity velocity{XR_TYPE_SPACE_VELOCITY};
        EXPECT_EQ(locate(view, stage, monotonicNow(), &velocity).locationFlags, c.headBits);
        EXPECT_EQ(velocity.velocityFlags, c.velocityBits);
        // Turning the question round does not make the head better known: LOCAL seen from the head
        // has the same bits as the head seen from the room.
        EXPECT_EQ(locate(local, view, monotonicNow()).locationFlags, c.headBits);
        EXPECT_EQ(locate(otherView, view, monotonicNow()).locationFlags, AllBits);
        // LOCAL and STAGE are both fixed to the room, so the head's tracking plays no part.
        EXPECT_EQ(locate(local, stage, monotonicNow()).locationFlags, AllBits);

        const Views inLocal = locateViews(local);
        ASSERT_EQ(inLocal.result, XR_SUCCESS);
        // The eyes hang on the head, so located in LOCAL they inherit its bits. Located in VIEW,
        // below, they are known exactly on either model.
        EXPECT_EQ(inLocal.flags, c.headBits);
        const Views inView = locateViews(view);
        ASSERT_EQ(inView.result, XR_SUCCESS);
        EXPECT_EQ(inView.flags, AllBits) << "the eyes in the head";

        // The service goes: the HMD is lost and so is the session.
        stopService();
        // The loss shows up at some later call, not at once, so this polls for up to 500 rounds of
        // 10 ms, about 5 s. The loop ends at the first result other than XR_SUCCESS.
        XrResult result = XR_SUCCESS;
        for (int i = 0; i < 500 && result == XR_SUCCESS; ++i, usleep(10000)) {
            XrSpaceLocation location{XR_TYPE_SPACE_LOCATION};
            result = xrLocateSpace(view, local, monotonicNow(), &location);
            if (result == XR_SUCCESS) {
                // Until the loss is reported the answers must not degrade: the bits stay those of
                // the model right up to the error.
                EXPECT_EQ(location.locationFlags, c.headBits);
            }
        }
        EXPECT_EQ(result, XR_ERROR_SESSION_LOST);
        // The loss belongs to the session, so locating the views has to report it as well, while
        // destroying a space must still work.
        EXPECT_EQ(locateViews(local).result, XR_ERROR_SESSION_LOST);
        EXPECT_EQ(xrDestroySpace(view), XR_SUCCESS);

        // Called by hand so that the next model starts from a closed session. GoogleTest calls it
        // again after the test body, so it has to bear a second run with nothing opened in
        // between.
        TearDown();
    }
}

// Action spaces: of pose actions, with a subaction path the action
// declared; no device gives them a pose, so they are never located.
TEST_F(OpenXRSpacesTest, ActionSpacesArePoseActionsAndNeverLocated)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    // The actions below declare only the left path. The right one is made too, so that the table
    // has a path that exists but was not declared.
    XrPath left = XR_NULL_PATH, right = XR_NULL_PATH;
    ASSERT_EQ(xrStringToPath(instance, "/user/hand/left", &left), XR_SUCCESS);
    ASSERT_EQ(xrStringToPath(instance, "/user/hand/right", &right), XR_SUCCESS);
    XrActionSetCreateInfo setInfo{XR_TYPE_ACTION_SET_CREATE_INFO};
    std::strcpy(setInfo.actionSetName, "hands");
    std::strcpy(setInfo.localizedActionSetName, "Hands");
    XrActionSet set = XR_NULL_HANDLE;
    ASSERT_EQ(xrCreateActionSet(instance, &setInfo, &set), XR_SUCCESS);
    // The lambda uses EXPECT and not ASSERT, because ASSERT returns without a value and would not
    // compile in a function that returns an action. The name serves as both the action's name and
    // its localized name, so each call needs a different one.
    const auto makeAction = [&](const char* name, XrActionType type) {
        XrActionCreateInfo info{XR_TYPE_ACTION_CREATE_INFO};
        std::strcpy(info.actionName, name);
        std::strcpy(info.localizedActionName, name);
        info.actionType = type;
        info.countSubactionPaths = 1;
        info.subactionPaths = &left;
        XrAction action = XR_NULL_HANDLE;
        EXPECT_EQ(xrCreateAction(set, &info, &action), XR_SUCCESS) << name;
        return action;
    };
    const XrAction grip = makeAction("grip", XR_ACTION_TYPE_POSE_INPUT);
    const XrAction trigger = makeAction("trigger", XR_ACTION_TYPE_BOOLEAN_INPUT);
    const XrAction gone = makeAction("gone", XR_ACTION_TYPE_POSE_INPUT);
    ASSERT_EQ(xrDestroyAction(gone), XR_SUCCESS);

    const XrPosef identity{{0, 0, 0, 1}, {0, 0, 0}};
    struct Case {
        const char* what;
        XrStructureType type;
        XrAction action;
        XrPath subaction;
        XrPosef pose;
        XrResult expected;
    };
    // Two path errors are kept apart: a real path that the action did not declare is unsupported,
    // while a value that xrStringToPath never returned is invalid. Leaving the subaction path null
    // is accepted, though the action declares one.
    const Case cases[] = {
        {"a pose action", XR_TYPE_ACTION_SPACE_CREATE_INFO, grip, XR_NULL_PATH, identity, XR_SUCCESS},
        {"its subaction path", XR_TYPE_ACTION_SPACE_CREATE_INFO, grip, left, {{0, 0, 0, 1}, {0, 0, -0.1f}},
         XR_SUCCESS},
        {"a path it did not declare", XR_TYPE_ACTION_SPACE_CREATE_INFO, grip, right, identity,
         XR_ERROR_PATH_UNSUPPORTED},
        {"a path never made", XR_TYPE_ACTION_SPACE_CREATE_INFO, grip, XrPath(0x7fff0000dead), identity,
         XR_ERROR_PATH_INVALID},
        {"a boolean action", XR_TYPE_ACTION_SPACE_CREATE_INFO, trigger, XR_NULL_PATH, identity,
         XR_ERROR_ACTION_TYPE_MISMATCH},
        {"a destroyed action", XR_TYPE_ACTION_SPACE_CREATE_INFO, gone, XR_NULL_PATH, identity,
         XR_ERROR_HANDLE_INVALID},
        {"a zero orientation", XR_TYPE_ACTION_SPACE_CREATE_INFO, grip, XR_NULL_PATH, {{0, 0, 0, 0}, {0, 0, 0}},
         XR_ERROR_POSE_INVALID},
        {"the wrong structure type", XR_TYPE_REFERENCE_SPACE_CREATE_INFO, grip, XR_NULL_PATH, identity,
         XR_ERROR_VALIDATION_FAILURE},
    };
    const XrSpace local = referenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL);
    for (const Case& c : cases) {
        XrActionSpaceCreateInfo info{c.type};
        info.action = c.action;
        info.subactionPath = c.subaction;
        info.poseInActionSpace = c.pose;
        XrSpace space = XR_NULL_HANDLE;
        EXPECT_EQ(xrCreateActionSpace(session, &info, &space), c.expected) << c.what;
        // Refused rows end here. What follows is for spaces that exist but have no device behind
        // them.
        if (space == XR_NULL_HANDLE)
            continue;
        XrSpaceVelocity velocity{XR_TYPE_SPACE_VELOCITY};
        // Setting all bits beforehand makes the zero expected below a proof that the runtime
        // cleared them, not that it left the structure alone.
        velocity.velocityFlags = ~0ull;
        EXPECT_EQ(locate(space, local, monotonicNow(), &velocity).locationFlags, 0u) << c.what;
        EXPECT_EQ(velocity.velocityFlags, 0u) << c.what;
        // A space without a pose is just as unknown when it is the base, so the flags must be zero
        // in this direction too.
        EXPECT_EQ(locate(local, space, monotonicNow()).locationFlags, 0u) << c.what;
        const Views views = locateViews(space);
        // Not being located is no error: the call succeeds and only the flags say that the view
        // poses mean nothing.
        EXPECT_EQ(views.result, XR_SUCCESS) << c.what;
        EXPECT_EQ(views.flags, 0u) << c.what;
        EXPECT_EQ(xrDestroySpace(space), XR_SUCCESS) << c.what;
    }
}

// OpenXR: two spaces fixed to the same entity are located against each
// other, valid and tracked, even while that entity is not tracked (no device
// here ever gives a pose action one): the location is the difference of the
// poses the application gave them.
TEST_F(OpenXRSpacesTest, SpacesOfTheSameActionLocateEachOtherExactly)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    XrPath left = XR_NULL_PATH, right = XR_NULL_PATH;
    ASSERT_EQ(xrStringToPath(instance, "/user/hand/left", &left), XR_SUCCESS);
    ASSERT_EQ(xrStringToPath(instance, "/user/hand/right", &right), XR_SUCCESS);
    XrActionSetCreateInfo setInfo{XR_TYPE_ACTION_SET_CREATE_INFO};
    std::strcpy(setInfo.actionSetName, "hands");
    std::strcpy(setInfo.localizedActionSetName, "Hands");
    XrActionSet set = XR_NULL_HANDLE;
    ASSERT_EQ(xrCreateActionSet(instance, &setInfo, &set), XR_SUCCESS);
    // Both actions declare both hands, so that the same action can give a left and a right space,
    // and two actions can share a hand.
    const XrPath hands[] = {left, right};
    const auto makeAction = [&](const char* name) {
        XrActionCreateInfo info{XR_TYPE_ACTION_CREATE_INFO};
        std::strcpy(info.actionName, name);
        std::strcpy(info.localizedActionName, name);
        info.actionType = XR_ACTION_TYPE_POSE_INPUT;
        info.countSubactionPaths = 2;
        info.subactionPaths = hands;
        XrAction action = XR_NULL_HANDLE;
        EXPECT_EQ(xrCreateAction(set, &info, &action), XR_SUCCESS) << name;
        return action;
    };
    const XrAction grip = makeAction("grip");
    const XrAction aim = makeAction("aim");
    // The pose passed in is the space's offset from the action's pose. Since no device supplies
    // that pose, this offset is all that the runtime has to locate these spaces with.
    const auto actionSpace = [&](XrAction action, XrPath subaction, const Pose& pose) {
        XrActionSpaceCreateInfo info{XR_TYPE_ACTION_SPACE_CREATE_INFO};
        info.action = action;
        info.subactionPath = subaction;
        info.poseInActionSpace = toXr(pose);
        XrSpace space = XR_NULL_HANDLE;
        EXPECT_EQ(xrCreateActionSpace(session, &info, &space), XR_SUCCESS);
        return space;
    };
    const Pose origin{};
    const Pose ahead{{}, {0.1, 0, 0}};
    const Pose turned{aboutAxis(0, 1, 0, 90), {0, 0.2, -0.05}};
    const XrSpace gripLeft = actionSpace(grip, left, origin);
    const XrSpace gripLeftAhead = actionSpace(grip, left, ahead);
    const XrSpace gripLeftTurned = actionSpace(grip, left, turned);
    const XrSpace gripRight = actionSpace(grip, right, origin);
    const XrSpace aimLeft = actionSpace(aim, left, origin);
    const XrSpace gripAny = actionSpace(grip, XR_NULL_PATH, origin);

    constexpr XrSpaceLocationFlags all = XR_SPACE_LOCATION_ORIENTATION_VALID_BIT |
                                         XR_SPACE_LOCATION_POSITION_VALID_BIT |
                                         XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT |
                                         XR_SPACE_LOCATION_POSITION_TRACKED_BIT;
    struct Case {
        const char* what;
        XrSpace space, base;
        XrSpaceLocationFlags flags;
        // Read only if the row expects flags. Rows that are not located carry the origin just to
        // fill the field.
        Pose pose; // when located
    };
    // Being fixed to the same thing takes both the same action and the same subaction path, so a
    // null path does not match the left hand. For the turned row, inverse(ahead) * turned
    // subtracts 0.1 from x: the position is (-0.1, 0.2, -0.05), still turned by 90 degrees.
    const Case cases[] = {
        {"a space in itself", gripLeftAhead, gripLeftAhead, all, origin},
        {"10 cm apart", gripLeftAhead, gripLeft, all, ahead},
        {"and back", gripLeft, gripLeftAhead, all, inverse(ahead)},
        {"turned and moved", gripLeftTurned, gripLeftAhead, all, inverse(ahead) * turned},
        {"the other hand", gripRight, gripLeft, 0, origin},
        {"another action", aimLeft, gripLeft, 0, origin},
        {"the action without a hand", gripAny, gripLeft, 0, origin},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XrSpaceVelocity velocity{XR_TYPE_SPACE_VELOCITY};
        const XrSpaceLocation location = locate(c.space, c.base, monotonicNow(), &velocity);
        EXPECT_EQ(location.locationFlags, c.flags);
        if (c.flags != 0) {
            // No tracking enters here, only arithmetic on the two offsets, so the bound is much
            // tighter than for poses that come from the head.
            EXPECT_TRUE(poseNear(fromXr(location.pose), c.pose, 1e-5));
        }
    }
}

// Times far ahead are located as far as the runtime predicts, without a
// word on the application's standard error at each call.
TEST_F(OpenXRSpacesTest, FarFutureTimesAreLocatedQuietly)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    // The reply must start with "ok": rfind from position 0 can match only at the beginning and
    // returns 0 when it does.
    ASSERT_EQ(service->command("sway").rfind("ok", 0), 0u);
    const XrSpace view = referenceSpace(XR_REFERENCE_SPACE_TYPE_VIEW);
    const XrSpace local = referenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL);
    const std::string captured = (home.path() / "stderr.txt").string();
    // Anything still buffered has to go out now, or it would land in the captured file and fail
    // the comparison with the empty string.
    std::fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    const int file = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // Checked before the redirection, so that a failure returns while standard error still goes
    // where it should.
    ASSERT_GE(file, 0);
    // The runtime is loaded into this process, so replacing the descriptor itself catches what it
    // writes, through stdio or not. The original descriptor may then be closed because the
    // duplicate keeps the file open.
    dup2(file, STDERR_FILENO);
    close(file);
    // Successes are counted and judged after the loop. An ASSERT in here would return from the
    // test with standard error still pointing at the file.
    int located = 0;
    for (int i = 0; i < 50; ++i) {
        XrSpaceLocation location{XR_TYPE_SPACE_LOCATION};
        // Ten seconds ahead in nanoseconds. Success alone is not enough: the orientation must
        // count as tracked, so a far time is not treated as an unknown one.
        if (xrLocateSpace(view, local, monotonicNow() + 10'000'000'000, &location) == XR_SUCCESS &&
            (location.locationFlags & XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT))
            ++located;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // Flushed while the descriptor still points at the file; otherwise buffered messages would
    // escape to the real standard error and go unseen by the check.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::stringstream text;
    // With an empty file this insertion sets the stream's fail bit, since no character was copied,
    // but str() still gives the empty string that is expected.
    text << std::ifstream(captured).rdbuf();
    EXPECT_EQ(located, 50);
    EXPECT_EQ(text.str(), "");
}

// A service that stops (SIGSTOP) leaves its record as it was: within half a
// second the head is no longer tracked (its last pose stays valid), and
// destroying the instance does not wait for the service.
TEST_F(OpenXRSpacesTest, AFrozenServiceStopsTrackingSoonAndIsNotWaitedFor)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    visorCloseHmd(reference); // only the runtime's own HMD stays open
    // The handle is dead after the close, so it is cleared to keep later code from using it.
    reference = nullptr;
    const XrSpace view = referenceSpace(XR_REFERENCE_SPACE_TYPE_VIEW);
    const XrSpace local = referenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL);
    const auto flags = [&] { return locate(view, local, monotonicNow()).locationFlags; };
    // The head has to be tracked before the freeze. Otherwise the loop below would end at once and
    // the time measured would say nothing.
    ASSERT_EQ(flags() & OrientationBits, OrientationBits);

    using Clock = std::chrono::steady_clock;
    // SIGSTOP cannot be caught or ignored, so the service gets no chance to say goodbye. It still
    // exists as a process but publishes nothing more, unlike a service that has exited.
    service->signal(SIGSTOP);
    const Clock::time_point frozen = Clock::now();
    XrSpaceLocationFlags seen = flags();
    // Gives up after 5 s, so that a runtime that never drops the bit fails the time check below
    // instead of hanging the test.
    while ((seen & XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT) && Clock::now() - frozen < std::chrono::seconds(5)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        seen = flags();
    }
    const auto untracked = Clock::now() - frozen;
    // Half a second, and room for a busy machine; a frozen pose once stayed
    // tracked for 6 s.
    EXPECT_LT(untracked, std::chrono::milliseconds(1500));
    // The loop watched only the orientation. The exact comparison also requires that position
    // tracking is gone by then, and that both valid bits remain.
    EXPECT_EQ(seen, XrSpaceLocationFlags(XR_SPACE_LOCATION_ORIENTATION_VALID_BIT | XR_SPACE_LOCATION_POSITION_VALID_BIT));

    // The time covers destroying the session and the instance together, both while the service is
    // still stopped and could not answer a request.
    const Clock::time_point destroying = Clock::now();
    EXPECT_EQ(xrDestroySession(session), XR_SUCCESS);
    session = XR_NULL_HANDLE;
    EXPECT_EQ(xrDestroyInstance(instance), XR_SUCCESS);
    // The instance is already destroyed, so the fixture is told about it here, just as the session
    // handle was set to null above.
    forget(instance);
    // It once waited 5 s for the service's answer.
    EXPECT_LT(Clock::now() - destroying, std::chrono::milliseconds(1500));
    // Sent only after the measurement. A stopped process does not act on ordinary signals, such as
    // a request to terminate, until it is continued.
    service->signal(SIGCONT);
}


// While the head sways (the service's own motion), a moment in the past
// located again 40 ms later keeps its pose, in xrLocateSpace and in
// xrLocateViews: the runtime answers from the poses it kept, although the
// head has moved on meanwhile. The moments are the latest pose the service
// has published and times before it (a moment it has not published yet,
// on a busy machine, can only be predicted at first).
TEST_F(OpenXRSpacesTest, PastMomentsKeepTheirPoseWhileTheHeadMovesOn)
{
    ASSERT_NO_FATAL_FAILURE(openSession({"--motion", "sway"}));
    const XrSpace view = referenceSpace(XR_REFERENCE_SPACE_TYPE_VIEW);
    const XrSpace local = referenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL);
    // The oldest moment asked for below lies 60 ms before the latest pose, so 100 ms of running
    // leaves about 40 ms to spare.
    usleep(100000); // the service keeps poses from when the HMD's record is made
    for (const XrTime ago : {XrTime(0), XrTime(10000000), XrTime(60000000)}) {
        const double published = visorTrackingSnapshot(reference, visorTimeSeconds()).head.sampleTime;
        // The sample time is in seconds and XrTime in nanoseconds. A pose published at 12.5 s with
        // 60000000 ns to go back gives 12500000000 - 60000000 = 12440000000. Rounding avoids
        // losing a nanosecond to a product that falls just short of a whole number.
        const XrTime t0 = XrTime(std::llround(published * 1e9)) - ago;
        const Pose first = fromXr(locate(view, local, t0).pose);
        const Views firstViews = locateViews(local, t0);
        // The wait lets newer poses arrive. Both rounds ask for the same t0, so any difference
        // between them comes from how the runtime answers, not from the question.
        usleep(40000);
        const Pose again = fromXr(locate(view, local, t0).pose);
        const Views againViews = locateViews(local, t0);
        const Pose newest = fromXr(locate(view, local, monotonicNow()).pose);

        EXPECT_LT(angleBetween(first.q, again.q), 0.01) << ago << " ns ago";
        EXPECT_LT(length(first.p - again.p), 1e-4) << ago << " ns ago";
        ASSERT_EQ(firstViews.result, XR_SUCCESS);
        ASSERT_EQ(againViews.result, XR_SUCCESS);
        for (int eye : {0, 1}) {
            const Pose a = fromXr(firstViews.views[eye].pose), b = fromXr(againViews.views[eye].pose);
            EXPECT_LT(angleBetween(a.q, b.q), 0.01) << "eye " << eye << ", " << ago << " ns ago";
            EXPECT_LT(length(a.p - b.p), 1e-4) << "eye " << eye << ", " << ago << " ns ago";
        }
        // Without this a head at rest would pass all the checks above. The movement has to be at
        // least twice the 0.01 allowed between the two answers.
        EXPECT_GT(angleBetween(first.q, newest.q), 0.02) << "the head hardly moved, " << ago << " ns ago";
    }
}

// A moment older than the poses the runtime keeps (2 s at the service's
// rate; here 10 s before the latest, before the service published anything)
// is not tracked, in xrLocateSpace and in xrLocateViews; the latest pose and
// a kept moment before it are.
TEST_F(OpenXRSpacesTest, MomentsOlderThanTheKeptPosesAreNotTracked)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    const XrSpace view = referenceSpace(XR_REFERENCE_SPACE_TYPE_VIEW);
    const XrSpace local = referenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL);
    const auto published = [&] { return visorTrackingSnapshot(reference, visorTimeSeconds()).head.sampleTime; };
    // Kept from the first pose seen on: until 20 ms later are kept.
    const double first = published();
    double latest = first;
    // Waits until the published poses span 20 ms, for at most 5 s. With a first pose at 3.000 s
    // and a latest at 3.021 s, the moment 10 ms before the latest is 3.011 s, well inside the
    // span.
    for (const double until = visorTimeSeconds() + 5.0; latest < first + 0.020 && visorTimeSeconds() < until;)
        latest = published();
    // The loop can also end by running out of time, and then the row 10 ms back might lie before
    // the first pose.
    ASSERT_GE(latest, first + 0.020);

    const XrTime latestTime = XrTime(std::llround(latest * 1e9));
    constexpr XrSpaceLocationFlags trackedBits =
        XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT | XR_SPACE_LOCATION_POSITION_TRACKED_BIT;
    const struct {
        const char* what;
        XrTime time;
        bool tracked;
    } cases[] = {
        {"the latest pose", latestTime, true},
        {"10 ms before it", latestTime - 10'000'000, true},
        {"10 s before it", latestTime - 10'000'000'000, false},
    };
    for (const auto& c : cases) {
        const XrSpaceLocationFlags flags = locate(view, local, c.time).locationFlags;
        const Views views = locateViews(local, c.time);
        // Even a moment that is too old must be answered with success; only the flags tell it from
        // a kept one.
        ASSERT_EQ(views.result, XR_SUCCESS) << c.what;
        if (c.tracked) {
            EXPECT_TRUE(flags & XR_SPACE_LOCATION_ORIENTATION_TRACKED_BIT) << c.what;
            EXPECT_TRUE(views.flags & XR_VIEW_STATE_ORIENTATION_TRACKED_BIT) << c.what;
        } else {
            // For the old moment both tracked bits must be clear, while the branch above asks for
            // orientation only. The valid bits are not judged in either.
            EXPECT_EQ(flags & trackedBits, 0u) << c.what;
            EXPECT_EQ(views.flags & trackedBits, 0u) << c.what;
        }
    }
}

// The head, pitched 60 degrees down, turns about the vertical at 1 rad/s
// while it moves right at 0.5 m/s from (1, 0, -0.5) (a motion file the
// service replays): the velocities are the world's, in the base's axes, and
// match how the pose changes between two nearby times.
TEST_F(OpenXRSpacesTest, VelocitiesMatchTheMotion)
{
    const std::string motion = (home.path() / "turn.csv").string();
    {
        std::FILE* file = std::fopen(motion.c_str(), "w");
        ASSERT_NE(file, nullptr);
        // This makes 401 rows covering 20 s: the time, the quaternion as x, y, z, w, then the
        // position. At i = 20, t is 1 s, the head has turned 1 radian (57.3 degrees) and x is 1.5.
        for (int i = 0; i <= 400; ++i) {
            const double t = i * 0.05;
            // The order matters: the pitch is applied first and the turn about the world's
            // vertical on top of it. Swapped, the head would spin about its own tilted axis and
            // the expected velocity would be wrong.
            const Quat q = aboutAxis(0, 1, 0, t * 180.0 / M_PI) * aboutAxis(1, 0, 0, -60);
            std::fprintf(file, "%.4f,%.9f,%.9f,%.9f,%.9f,%.6f,0,-0.5\n", t, q.x, q.y, q.z, q.w, 1 + 0.5 * t);
        }
        std::fclose(file);
    }
    ASSERT_NO_FATAL_FAILURE(openSession({"--replay", motion}));
    const XrSpace view = referenceSpace(XR_REFERENCE_SPACE_TYPE_VIEW);
    // A point a metre in front of the eyes sweeps sideways as the head turns.
    const XrSpace ahead = referenceSpace(XR_REFERENCE_SPACE_TYPE_VIEW, {{0, 0, 0, 1}, {0, 0, -1}});
    const XrSpace local = referenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL);

    XrSpaceVelocity head{XR_TYPE_SPACE_VELOCITY};
    locate(view, local, monotonicNow(), &head);
    // The pitch makes this check telling. In the head's own axes the same turn would read about
    // (0, 0.5, 0.87), so a velocity given in the wrong axes misses by far more than 0.02.
    EXPECT_LT(length(fromXr(head.angularVelocity) - Vec{0, 1, 0}), 0.02);
    EXPECT_LT(length(fromXr(head.linearVelocity) - Vec{0.5, 0, 0}), 0.01);

    struct Case {
        const char* what;
        XrSpace space, base;
    };
    // Each row adds something to the plain velocity. Seen from the head, the base itself turns.
    // The point ahead is a metre away but pitched 60 degrees down, so its horizontal arm is 0.5 m
    // and the turn adds 0.5 m/s to its motion.
    for (const Case& c : {Case{"the head in LOCAL", view, local}, Case{"LOCAL seen from the head", local, view},
                          Case{"a point ahead in LOCAL", ahead, local}}) {
        // Prediction carries the latest sample to a time shortly ahead.
        const XrTime t = monotonicNow() + 5000000;
        // Two milliseconds is short enough for the change between the two poses to stand for the
        // velocity at t.
        const XrTime dt = 2000000;
        XrSpaceVelocity velocity{XR_TYPE_SPACE_VELOCITY};
        const Pose a = fromXr(locate(c.space, c.base, t, &velocity).pose);
        const Pose b = fromXr(locate(c.space, c.base, t + dt).pose);
        ASSERT_EQ(velocity.velocityFlags, XR_SPACE_VELOCITY_LINEAR_VALID_BIT | XR_SPACE_VELOCITY_ANGULAR_VALID_BIT)
            << c.what;
        // The turn from a to b, in the base's axes, per second.
        Quat turn = b.q * conj(a.q);
        // q and -q are the same rotation. The sign with w at or above zero is the short way round;
        // with the other one the angular velocity below would come out reversed.
        if (turn.w < 0)
            turn = {-turn.x, -turn.y, -turn.z, -turn.w};
        const double seconds = dt * 1e-9;
        // For a small angle the quaternion's vector part is half the angle times the axis, hence
        // the factor of 2. At 1 rad/s over 0.002 s, y is about 0.001, and 2 * 0.001 / 0.002 gives
        // 1.
        const Vec angular{2 * turn.x / seconds, 2 * turn.y / seconds, 2 * turn.z / seconds};
        const Vec linear{(b.p.x - a.p.x) / seconds, (b.p.y - a.p.y) / seconds, (b.p.z - a.p.z) / seconds};
        EXPECT_LT(length(fromXr(velocity.angularVelocity) - angular), 0.03) << c.what;
        EXPECT_LT(length(fromXr(velocity.linearVelocity) - linear), 0.03) << c.what;
    }
}

} // namespace
} // namespace LVR::Test
