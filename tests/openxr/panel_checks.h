// What the OpenXR client tests (OpenGL and Vulkan) expect of the panel's
// picture: each eye's colour at its centre, black rims, and where a point
// fixed in LOCAL shows for a turned head, as the HMD's optics put it; the
// predicates tell when the panel shows a picture (the compositor thread
// shows a frame from one of its next refreshes on).
#pragma once

#include <gtest/gtest.h>

#include "openxr/headless_session_fixture.h" // pose arithmetic
#include "openxr/panel_geometry.h"

#include <cmath>
#include <cstdlib>
#include <optional>

namespace LVR::Test {

inline bool near(const Rgb& c, const Rgb& want, int tolerance)
{
    return std::abs(c.r - want.r) <= tolerance && std::abs(c.g - want.g) <= tolerance &&
           std::abs(c.b - want.b) <= tolerance;
}

// Where the panel shows a direction of the eye (tangents, y up).
inline PanelPoint panelPoint(HmdDescriptor* hmd, int eye, double x, double y)
{
    const auto point = panelPointOf(hmd, eye, x, y);
    EXPECT_TRUE(point);
    return point.value_or(PanelPoint{});
}

// Each eye's centre shows its colour; the panel's outer edge beside each eye
// and the top between them are black.
inline void expectEyeColours(const WindowShot& shot, HmdDescriptor* hmd, const Rgb (&colours)[2], int tolerance)
{
    ASSERT_EQ(shot.width, hmd->resolution.width);
    ASSERT_EQ(shot.height, hmd->resolution.height);
    for (int eye = 0; eye < 2; ++eye) {
        const PanelPoint centre = panelPoint(hmd, eye, 0, 0);
        const Rgb seen = shot.at(int(centre.x), int(centre.y));
        EXPECT_TRUE(near(seen, colours[eye], tolerance)) << "eye " << eye << " shows " << describe(seen);
        const Rgb rim = shot.at(eye == 0 ? 0 : shot.width - 1, shot.height / 2);
        EXPECT_TRUE(near(rim, {0, 0, 0}, 4)) << "eye " << eye << "'s rim shows " << describe(rim);
    }
    const Rgb between = shot.at(shot.width / 2, 0);
    EXPECT_TRUE(near(between, {0, 0, 0}, 4)) << "between the eyes " << describe(between);
}

// Where the eye sees a point fixed in LOCAL when the head (at LOCAL's origin)
// is turned to `head`.
inline PanelPoint panelPlaceOf(HmdDescriptor* hmd, int eye, const Quat& head, const Vec& point)
{
    const Vec3f offset = visorEyeRenderParams(hmd, eye, hmd->recommendedFov[eye]).eyeOffset;
    const Vec eyeAt = rotate(head, Vec{-offset.x, -offset.y, -offset.z});
    const Vec d = rotate(conj(head), point - eyeAt);
    return panelPoint(hmd, eye, d.x / -d.z, d.y / -d.z);
}

// Both eyes show a lit spot within 3 pixels of its expected place.
inline bool spotSeenAt(const WindowShot& shot, const PanelPoint (&expected)[2])
{
    if (shot.width == 0)
        return false;
    for (int eye = 0; eye < 2; ++eye) {
        const auto lit = litCentre(shot, eye);
        if (!lit || std::fabs(lit->x - expected[eye].x) > 3.0 || std::fabs(lit->y - expected[eye].y) > 3.0)
            return false;
    }
    return true;
}

// The centre of each eye shows its colour (within the tolerance).
inline bool centresShow(const WindowShot& shot, HmdDescriptor* hmd, const Rgb (&colours)[2], int tolerance)
{
    if (shot.width == 0)
        return false;
    for (int eye = 0; eye < 2; ++eye) {
        const PanelPoint centre = panelPoint(hmd, eye, 0, 0);
        if (!near(shot.at(int(centre.x), int(centre.y)), colours[eye], tolerance))
            return false;
    }
    return true;
}

} // namespace LVR::Test
