// View configurations and xrLocateViews through the loader: the eyes where
// the head and the lens model put them, checked against the HMD as liblvr
// describes it.
#include "openxr/headless_session_fixture.h"

#include <cmath>

namespace LVR::Test {
namespace {

using OpenXRViewsTest = HeadlessSessionFixture;

// Turns tangents, which count outward from the optical axis as positive on all four sides, into
// OpenXR's signed angles, where left and down are negative. Tangents of 1 on every side give -45°,
// 45°, 45° and -45°, in radians.
XrFovf fovAngles(const FovTangents& t)
{
    return {-std::atan(t.left), std::atan(t.right), std::atan(t.up), -std::atan(t.down)};
}

TEST_F(OpenXRViewsTest, OnlyPrimaryStereoIsOffered)
{
    // A fatal failure inside openSession only returns from openSession itself, so the macro is
    // needed to stop the test before it uses handles that were never made.
    ASSERT_NO_FATAL_FAILURE(openSession());
    uint32_t count = 0;
    ASSERT_EQ(xrEnumerateViewConfigurations(instance, system, 0, &count, nullptr), XR_SUCCESS);
    ASSERT_EQ(count, 1u);
    // Starts as zero, which is not the stereo value, so the check below passes only if the call
    // wrote the type.
    XrViewConfigurationType type{};
    ASSERT_EQ(xrEnumerateViewConfigurations(instance, system, 1, &count, &type), XR_SUCCESS);
    EXPECT_EQ(type, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO);
    // The capacity is large enough here, which leaves the system id as the only thing wrong with
    // the call.
    EXPECT_EQ(xrEnumerateViewConfigurations(instance, system + 1, 1, &count, &type), XR_ERROR_SYSTEM_INVALID);

    struct Case {
        const char* what;
        XrSystemId system;
        XrViewConfigurationType type;
        XrStructureType structure;
        XrResult expected;
    };
    // Each row after the first changes exactly one argument of the good call, so the expected
    // error can have only one cause.
    const Case cases[] = {
        {"stereo", system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO, XR_TYPE_VIEW_CONFIGURATION_PROPERTIES,
         XR_SUCCESS},
        {"mono", system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_MONO, XR_TYPE_VIEW_CONFIGURATION_PROPERTIES,
         XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED},
        {"an extension's configuration", system, ExtensionViewConfiguration,
         XR_TYPE_VIEW_CONFIGURATION_PROPERTIES, XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED},
        {"no configuration", system, XrViewConfigurationType(77), XR_TYPE_VIEW_CONFIGURATION_PROPERTIES,
         XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED},
        {"another system", system + 1, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO,
         XR_TYPE_VIEW_CONFIGURATION_PROPERTIES, XR_ERROR_SYSTEM_INVALID},
        {"the wrong structure type", system, XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO,
         XR_TYPE_VIEW_CONFIGURATION_VIEW, XR_ERROR_VALIDATION_FAILURE},
    };
    for (const Case& c : cases) {
        XrViewConfigurationProperties properties{c.structure};
        // Set to the opposite of the expected answer, so that XR_FALSE afterwards proves the
        // runtime filled the field in.
        properties.fovMutable = XR_TRUE;
        EXPECT_EQ(xrGetViewConfigurationProperties(instance, c.system, c.type, &properties), c.expected) << c.what;
        if (c.expected == XR_SUCCESS) {
            EXPECT_EQ(properties.viewConfigurationType, c.type);
            EXPECT_EQ(properties.fovMutable, XR_FALSE);
        }
        uint32_t views = 0;
        // The two enumerations take no properties structure. For the row with the wrong structure
        // type their arguments are all good, so its expected error would not apply to them.
        if (c.structure == XR_TYPE_VIEW_CONFIGURATION_PROPERTIES) {
            EXPECT_EQ(xrEnumerateViewConfigurationViews(instance, c.system, c.type, 0, &views, nullptr), c.expected)
                << c.what;
            uint32_t modes = 0;
            EXPECT_EQ(xrEnumerateEnvironmentBlendModes(instance, c.system, c.type, 0, &modes, nullptr), c.expected)
                << c.what;
        }
    }
}

// Each eye's image: one pixel per panel pixel at the lens centre over its
// recommended field (at most over its widest), for both models.
TEST_F(OpenXRViewsTest, ImageSizesComeFromTheLensModel)
{
    for (const char* model : {"hx2", "hx1"}) {
        SCOPED_TRACE(model);
        ASSERT_NO_FATAL_FAILURE(openSession({"--model", model}));
        uint32_t count = 0;
        XrViewConfigurationView views[2] = {{XR_TYPE_VIEW_CONFIGURATION_VIEW}, {XR_TYPE_VIEW_CONFIGURATION_VIEW}};
        const XrViewConfigurationType stereo = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        ASSERT_EQ(xrEnumerateViewConfigurationViews(instance, system, stereo, 0, &count, nullptr), XR_SUCCESS);
        ASSERT_EQ(count, 2u);
        // Two views don't fit in one element, and the call has to say so rather than return the
        // first eye alone.
        EXPECT_EQ(xrEnumerateViewConfigurationViews(instance, system, stereo, 1, &count, views),
                  XR_ERROR_SIZE_INSUFFICIENT);
        // Only the second element is wrong, so a runtime that looks at the first one alone fails
        // here. The type is put back before the call that has to succeed.
        views[1].type = XR_TYPE_VIEW;
        EXPECT_EQ(xrEnumerateViewConfigurationViews(instance, system, stereo, 2, &count, views),
                  XR_ERROR_VALIDATION_FAILURE);
        views[1].type = XR_TYPE_VIEW_CONFIGURATION_VIEW;
        ASSERT_EQ(xrEnumerateViewConfigurationViews(instance, system, stereo, 2, &count, views), XR_SUCCESS);
        for (EyeIndex eye = 0; eye < 2; ++eye) {
            const XrViewConfigurationView& v = views[eye];
            const PixelSize recommended =
                visorRecommendedEyeTextureSize(reference, eye, reference->recommendedFov[eye], 1.0f);
            const PixelSize widest = visorRecommendedEyeTextureSize(reference, eye, reference->widestFov[eye], 1.0f);
            EXPECT_EQ(int32_t(v.recommendedImageRectWidth), recommended.width) << eye;
            EXPECT_EQ(int32_t(v.recommendedImageRectHeight), recommended.height) << eye;
            // The widest field's size is capped at 4096 on each side separately: a width of 5000
            // would be reported as 4096, one of 3000 as it is.
            EXPECT_EQ(int32_t(v.maxImageRectWidth), std::min(widest.width, 4096)) << eye;
            EXPECT_EQ(int32_t(v.maxImageRectHeight), std::min(widest.height, 4096)) << eye;
            // With the cap above, this also requires the recommended size to stay within 4096.
            EXPECT_GE(v.maxImageRectWidth, v.recommendedImageRectWidth) << eye;
            EXPECT_GE(v.maxImageRectHeight, v.recommendedImageRectHeight) << eye;
            // Square panel pixels: the image's sides go as its field's tangents.
            const FovTangents& f = reference->recommendedFov[eye];
            // Tangents adding up to 2.0 across and 2.5 down ask for a ratio of 0.8, such as 1600
            // by 2000 pixels. The tolerance leaves room for sizes being whole pixels.
            EXPECT_NEAR(double(v.recommendedImageRectWidth) / v.recommendedImageRectHeight,
                        (f.left + f.right) / (f.up + f.down), 0.02)
                << eye;
            EXPECT_EQ(v.recommendedSwapchainSampleCount, 1u);
            EXPECT_EQ(v.maxSwapchainSampleCount, 4u);
        }
        // Closes this model's session so that the next turn of the loop opens a fresh one.
        // GoogleTest calls TearDown again after the test body, so the fixture's TearDown has to
        // bear being run twice.
        TearDown();
    }
}

TEST_F(OpenXRViewsTest, EyesFollowTheHeadApartByTheirOffsets)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    const XrSpace local = referenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL);
    const XrSpace stage = referenceSpace(XR_REFERENCE_SPACE_TYPE_STAGE);
    const XrSpace view = referenceSpace(XR_REFERENCE_SPACE_TYPE_VIEW);
    const double eyeHeight = visorGetFloatProperty(reference, "EyeHeight", -1.0f);
    Vec eyeInHead[2];
    for (EyeIndex eye = 0; eye < 2; ++eye) {
        const Vec3f offset = visorEyeRenderParams(reference, eye, reference->recommendedFov[eye]).eyeOffset;
        // The offset leads from the eye back to the head's origin, so the eye's place in the head
        // is its negative: an x offset of 0.032 puts the eye at -0.032, on the left.
        eyeInHead[eye] = {-offset.x, -offset.y, -offset.z};
    }
    // The profile's IPD separates the eyes, the left one on the left.
    EXPECT_NEAR(length(eyeInHead[1] - eyeInHead[0]), visorGetFloatProperty(reference, "IPD", 0.0f), 1e-4);
    EXPECT_LT(eyeInHead[0].x, 0.0);

    for (const char* yaw : {"30", "-75"}) {
        // Has to hold the same numbers as the pose command below: yaw, pitch and roll in degrees,
        // then x, y and z in metres.
        const Pose head{yawPitchRoll(std::atof(yaw), 0, 0), {0.1, -0.05, 0.2}};
        // The wait looks at orientation alone. The two yaws lie 105° apart, so on the second turn
        // the old pose can't pass for the new one.
        ASSERT_TRUE(setPose(std::string(yaw) + " 0 0 0.1 -0.05 0.2",
                            [&] { return angleBetween(fromXr(locateViews(local).views[0].pose).q, head.q) < 0.1; }))
            << yaw;
        struct Case {
            const char* what;
            XrSpace space;
            Pose headThere;
        };
        // headThere is the head's pose as each space sees it. STAGE's origin lies the eye height
        // below LOCAL's, so a height of 1.6 puts the head at y = 1.55. VIEW moves with the head,
        // so there the eyes keep their bare offsets whatever the yaw.
        for (const Case& c : {Case{"LOCAL", local, head}, Case{"STAGE", stage, Pose{{}, {0, eyeHeight, 0}} * head},
                              Case{"VIEW", view, Pose{}}}) {
            const Views located = locateViews(c.space);
            ASSERT_EQ(located.result, XR_SUCCESS);
            const XrView* views = located.views;
            for (EyeIndex eye = 0; eye < 2; ++eye) {
                // The head's pose comes first in the product, so its rotation turns the eye's
                // offset before its position is added. At yaw 30 an offset of x = -0.032 shrinks
                // to about -0.028, which puts the eye at x = 0.072 in LOCAL.
                EXPECT_TRUE(poseNear(fromXr(views[eye].pose), c.headThere * Pose{{}, eyeInHead[eye]}, 1e-3))
                    << c.what << " yaw " << yaw << " eye " << eye;
                // The field is relative to the eye's own direction, so it is the same in all three
                // spaces and at both yaws.
                const XrFovf expected = fovAngles(reference->recommendedFov[eye]);
                EXPECT_FLOAT_EQ(views[eye].fov.angleLeft, expected.angleLeft);
                EXPECT_FLOAT_EQ(views[eye].fov.angleRight, expected.angleRight);
                EXPECT_FLOAT_EQ(views[eye].fov.angleUp, expected.angleUp);
                EXPECT_FLOAT_EQ(views[eye].fov.angleDown, expected.angleDown);
                // The expected angles come from fovAngles, so a sign mistake there could hide in
                // the comparisons above. These two checks don't depend on it.
                EXPECT_LT(views[eye].fov.angleLeft, 0.0f);
                EXPECT_LT(views[eye].fov.angleDown, 0.0f);
            }
        }
    }
}

TEST_F(OpenXRViewsTest, LocatingViewsChecksItsArguments)
{
    ASSERT_NO_FATAL_FAILURE(openSession());
    const XrSpace local = referenceSpace(XR_REFERENCE_SPACE_TYPE_LOCAL);
    const XrSpace gone = referenceSpace(XR_REFERENCE_SPACE_TYPE_VIEW);
    // Leaves a handle that was once valid, for the row that expects XR_ERROR_HANDLE_INVALID.
    ASSERT_EQ(xrDestroySpace(gone), XR_SUCCESS);
    struct Case {
        const char* what;
        XrViewConfigurationType type;
        XrTime time;
        XrSpace space;
        XrStructureType stateType, viewType;
        uint32_t capacity;
        XrResult expected;
        // The view count expected after the call. A buffer that is too small still reports the 2
        // views needed, while the other errors leave the count at 0.
        uint32_t count;
    };
    const XrTime now = monotonicNow();
    const XrViewConfigurationType stereo = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    // Every row departs from the good one in a single respect. Time zero is refused because
    // OpenXR's valid times are positive.
    const Case cases[] = {
        {"good", stereo, now, local, XR_TYPE_VIEW_STATE, XR_TYPE_VIEW, 2, XR_SUCCESS, 2},
        {"a count query", stereo, now, local, XR_TYPE_VIEW_STATE, XR_TYPE_VIEW, 0, XR_SUCCESS, 2},
        {"room for one", stereo, now, local, XR_TYPE_VIEW_STATE, XR_TYPE_VIEW, 1, XR_ERROR_SIZE_INSUFFICIENT, 2},
        {"views of the wrong type", stereo, now, local, XR_TYPE_VIEW_STATE, XR_TYPE_SPACE_LOCATION, 2,
         XR_ERROR_VALIDATION_FAILURE, 0},
        {"a state of the wrong type", stereo, now, local, XR_TYPE_VIEW, XR_TYPE_VIEW, 2, XR_ERROR_VALIDATION_FAILURE,
         0},
        {"time zero", stereo, 0, local, XR_TYPE_VIEW_STATE, XR_TYPE_VIEW, 2, XR_ERROR_TIME_INVALID, 0},
        {"mono", XR_VIEW_CONFIGURATION_TYPE_PRIMARY_MONO, now, local, XR_TYPE_VIEW_STATE, XR_TYPE_VIEW, 2,
         XR_ERROR_VIEW_CONFIGURATION_TYPE_UNSUPPORTED, 0},
        {"a destroyed space", stereo, now, gone, XR_TYPE_VIEW_STATE, XR_TYPE_VIEW, 2, XR_ERROR_HANDLE_INVALID, 0},
    };
    for (const Case& c : cases) {
        XrViewLocateInfo info{XR_TYPE_VIEW_LOCATE_INFO};
        info.viewConfigurationType = c.type;
        info.displayTime = c.time;
        info.space = c.space;
        XrViewState state{c.stateType};
        XrView views[2] = {{c.viewType}, {c.viewType}};
        uint32_t count = 0;
        // A capacity of 0 goes with a null array, the usual OpenXR way to ask for the count alone.
        EXPECT_EQ(xrLocateViews(session, &info, &state, c.capacity, &count, c.capacity ? views : nullptr),
                  c.expected)
            << c.what;
        EXPECT_EQ(count, c.count) << c.what;
    }
}

} // namespace
} // namespace LVR::Test
