// A fixture for tests of spaces, views and masks: a tracking-service of the
// chosen model, an instance with XR_MND_headless and XR_KHR_visibility_mask,
// its HMD system and a headless session; beside it, the same HMD opened
// through liblvr (the reference the runtime's answers are checked against),
// and a little pose arithmetic of the tests' own.
#pragma once

#include <lvr/visor.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "openxr/openxr_fixture.h"
#include "openxr/session_fixture.h" // monotonicNow

namespace LVR::Test {

// Poses in double precision, independent of the runtime's own.
struct Quat {
    double x = 0, y = 0, z = 0, w = 1;
};
struct Vec {
    double x = 0, y = 0, z = 0;
};
struct Pose {
    Quat q;
    Vec p;
};

inline Quat operator*(const Quat& a, const Quat& b)
{
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
inline Quat conj(const Quat& q) { return {-q.x, -q.y, -q.z, q.w}; }
inline Vec rotate(const Quat& q, const Vec& v)
{
    const Quat r = q * Quat{v.x, v.y, v.z, 0} * conj(q);
    return {r.x, r.y, r.z};
}
inline Vec operator+(const Vec& a, const Vec& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec operator-(const Vec& a, const Vec& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline double length(const Vec& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
inline Pose operator*(const Pose& outer, const Pose& inner) { return {outer.q * inner.q, outer.p + rotate(outer.q, inner.p)}; }
inline Pose inverse(const Pose& a)
{
    const Quat back = conj(a.q);
    return {back, rotate(back, Vec{-a.p.x, -a.p.y, -a.p.z})};
}
inline Quat aboutAxis(double x, double y, double z, double degrees)
{
    const double half = degrees * M_PI / 360.0;
    return {x * std::sin(half), y * std::sin(half), z * std::sin(half), std::cos(half)};
}
// The service's `pose Y P R ...`: yaw about y, then pitch about x, then roll about z.
inline Quat yawPitchRoll(double yaw, double pitch, double roll)
{
    return aboutAxis(0, 1, 0, yaw) * aboutAxis(1, 0, 0, pitch) * aboutAxis(0, 0, 1, roll);
}
inline Pose fromXr(const XrPosef& p)
{
    return {{p.orientation.x, p.orientation.y, p.orientation.z, p.orientation.w},
            {p.position.x, p.position.y, p.position.z}};
}
inline XrPosef toXr(const Pose& p)
{
    return {{float(p.q.x), float(p.q.y), float(p.q.z), float(p.q.w)}, {float(p.p.x), float(p.p.y), float(p.p.z)}};
}
inline Vec fromXr(const XrVector3f& v) { return {v.x, v.y, v.z}; }
// The angle between two orientations, degrees; from the turn's sine and
// cosine, so it stays exact for small angles between single-precision
// quaternions not quite of unit length (an arc cosine of the cosine alone
// reads their rounding as some hundredths of a degree).
inline double angleBetween(const Quat& a, const Quat& b)
{
    const Quat d = conj(a) * b;
    return 2.0 * std::atan2(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), std::fabs(d.w)) * 180.0 / M_PI;
}

// Positions within `tolerance` metres, orientations within 100 times that
// in degrees.
inline ::testing::AssertionResult poseNear(const Pose& actual, const Pose& expected, double tolerance)
{
    const double angle = angleBetween(expected.q, actual.q);
    const double distance = length(expected.p - actual.p);
    if (angle < tolerance * 100.0 && distance < tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "off by " << angle << " deg and " << distance << " m";
}

class HeadlessSessionFixture : public OpenXRFixture {
protected:
    void TearDown() override
    {
        if (reference)
            visorCloseHmd(reference);
        reference = nullptr;
        if (session != XR_NULL_HANDLE)
            xrDestroySession(session);
        session = XR_NULL_HANDLE;
        OpenXRFixture::TearDown();
    }

    // The service with `options` (e.g. {"--model", "hx1"}), an instance,
    // the system, a headless session and the reference HMD.
    void openSession(const std::vector<std::string>& options = {})
    {
        ASSERT_NO_FATAL_FAILURE(startService(options));
        ASSERT_EQ(createInstance(&instance, {"XR_MND_headless", "XR_KHR_visibility_mask"}), XR_SUCCESS);
        system = hmdSystem(instance);
        XrSessionCreateInfo info{XR_TYPE_SESSION_CREATE_INFO};
        info.systemId = system;
        ASSERT_EQ(xrCreateSession(instance, &info, &session), XR_SUCCESS);
        // The instance started liblvr; this process may open the HMD too.
        reference = visorOpenHmd(0);
        ASSERT_NE(reference, nullptr);
    }

    XrSpace referenceSpace(XrReferenceSpaceType type, const XrPosef& pose = {{0, 0, 0, 1}, {0, 0, 0}})
    {
        XrReferenceSpaceCreateInfo info{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
        info.referenceSpaceType = type;
        info.poseInReferenceSpace = pose;
        XrSpace space = XR_NULL_HANDLE;
        EXPECT_EQ(xrCreateReferenceSpace(session, &info, &space), XR_SUCCESS);
        return space;
    }

    XrSpaceLocation locate(XrSpace space, XrSpace base, XrTime time, XrSpaceVelocity* velocity = nullptr)
    {
        XrSpaceLocation location{XR_TYPE_SPACE_LOCATION, velocity};
        EXPECT_EQ(xrLocateSpace(space, base, time, &location), XR_SUCCESS);
        return location;
    }

    // The primary stereo views at `time` (default now) in `space`, with the
    // call's result and the views' state bits.
    struct Views {
        XrResult result;
        XrViewStateFlags flags;
        XrView views[2];
    };
    Views locateViews(XrSpace space, XrTime time = monotonicNow())
    {
        XrViewLocateInfo info{XR_TYPE_VIEW_LOCATE_INFO};
        info.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        info.displayTime = time;
        info.space = space;
        XrViewState state{XR_TYPE_VIEW_STATE};
        Views out{XR_SUCCESS, 0, {{XR_TYPE_VIEW}, {XR_TYPE_VIEW}}};
        uint32_t count = 0;
        out.result = xrLocateViews(session, &info, &state, 2, &count, out.views);
        out.flags = state.viewStateFlags;
        return out;
    }

    // Sets the service's head pose and waits until `shows` holds (at most 3 s).
    bool setPose(const std::string& pose, const std::function<bool()>& shows)
    {
        if (service->command("pose " + pose).rfind("ok", 0) != 0)
            return false;
        for (int i = 0; i < 300; ++i) {
            if (shows())
                return true;
            usleep(10000);
        }
        return false;
    }

    XrInstance instance = XR_NULL_HANDLE;
    XrSystemId system = XR_NULL_SYSTEM_ID;
    XrSession session = XR_NULL_HANDLE;
    HmdDescriptor* reference = nullptr;
};

} // namespace LVR::Test
