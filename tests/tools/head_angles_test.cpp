// visor-info's yaw, pitch and roll are the inverse of tracking-service's
// "pose Y P R": the service's orientation for the angles, as the runtime
// hands it on in single precision, gives the angles back.
#include "service/head_motion.h"
#include "tools/visor_info/head_angles.h"

#include <gtest/gtest.h>

namespace LVR::VisorInfo {
namespace {

Quat4f serviceOrientation(double yaw, double pitch, double roll)
{
    const Quatd q = Service::poseFromDegrees(yaw, pitch, roll, {}).orientation;
    return {float(q.x), float(q.y), float(q.z), float(q.w)};
}

TEST(HeadAnglesTest, TheServicesAnglesComeBack)
{
    const HeadAngles cases[] = {
        {0, 0, 0},      {30, 0, 0},      {-60, 0, 0},    {179, 0, 0},     {-179.5, 0, 0}, {0, 45, 0},
        {0, -80, 0},    {0, 0, 30},      {0, 0, -170},   {30, 10, -5},    {-120, 60, 75}, {90, -30, 150},
        {45, 89, 20},   {-45, -89, -20}, {10, 20, 30},   {170, -50, -100},
    };
    for (const HeadAngles& c : cases) {
        SCOPED_TRACE(testing::Message() << c.yaw << " " << c.pitch << " " << c.roll);
        const HeadAngles back = headAngles(serviceOrientation(c.yaw, c.pitch, c.roll));
        EXPECT_NEAR(back.yaw, c.yaw, 0.01);
        EXPECT_NEAR(back.pitch, c.pitch, 0.01);
        EXPECT_NEAR(back.roll, c.roll, 0.01);
    }
}

// Straight up or down yaw and roll turn about one axis: the whole turn is
// given as yaw (with pitch +90 yaw - roll, with -90 yaw + roll).
TEST(HeadAnglesTest, LookingStraightUpOrDownGivesTheTurnAsYaw)
{
    const struct {
        double yaw, pitch, roll, seenYaw;
    } cases[] = {{30, 90, 10, 20}, {30, -90, 10, 40}, {-100, 90, 0, -100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.yaw << " " << c.pitch << " " << c.roll);
        const HeadAngles back = headAngles(serviceOrientation(c.yaw, c.pitch, c.roll));
        EXPECT_NEAR(back.pitch, c.pitch, 0.05);
        EXPECT_NEAR(back.yaw, c.seenYaw, 0.05);
        EXPECT_NEAR(back.roll, 0.0, 0.05);
    }
}

TEST(HeadAnglesTest, AnOrientationOffUnitLengthGivesTheSameAngles)
{
    Quat4f q = serviceOrientation(-35, 25, 15);
    q = {q.x * 3.0f, q.y * 3.0f, q.z * 3.0f, q.w * 3.0f};
    const HeadAngles back = headAngles(q);
    EXPECT_NEAR(back.yaw, -35, 0.01);
    EXPECT_NEAR(back.pitch, 25, 0.01);
    EXPECT_NEAR(back.roll, 15, 0.01);
}

} // namespace
} // namespace LVR::VisorInfo
