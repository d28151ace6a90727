#include "hmd/visor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A vertex buffer declared as float4 at 0 and float2 at 16, 24 and 32 with a
// stride of 40 reads the mesh vertices back field by field.
TEST(InterfaceRecords, DistortionVerticesReadAsTheDeclaredVertexFormat)
{
    std::vector<DistortionGridVertex> vertices(3);
    for (int i = 0; i < 3; ++i) {
        const float b = float(i * 10);
        vertices[size_t(i)] = {{b + 1, b + 2}, b + 3, b + 4, {b + 5, b + 6}, {b + 7, b + 8}, {b + 9, b + 10}};
    }
    std::vector<unsigned char> buffer(vertices.size() * 40);
    std::memcpy(buffer.data(), vertices.data(), buffer.size());

    for (size_t i = 0; i < vertices.size(); ++i) {
        const unsigned char* v = buffer.data() + i * 40;
        float position[4], uv0[2], uv1[2], uv2[2];
        std::memcpy(position, v + 0, sizeof position);
        std::memcpy(uv0, v + 16, sizeof uv0);
        std::memcpy(uv1, v + 24, sizeof uv1);
        std::memcpy(uv2, v + 32, sizeof uv2);
        const DistortionGridVertex& src = vertices[i];
        EXPECT_EQ(position[0], src.screenPos.x);
        EXPECT_EQ(position[1], src.screenPos.y);
        EXPECT_EQ(position[2], src.warpLerp);
        EXPECT_EQ(position[3], src.vignette);
        EXPECT_EQ(uv0[0], src.redDirection.x);
        EXPECT_EQ(uv0[1], src.redDirection.y);
        EXPECT_EQ(uv1[0], src.greenDirection.x);
        EXPECT_EQ(uv1[1], src.greenDirection.y);
        EXPECT_EQ(uv2[0], src.blueDirection.x);
        EXPECT_EQ(uv2[1], src.blueDirection.y);
    }
}

TEST(InterfaceRecords, CapabilitySetsAgreeWithTheirParts)
{
    EXPECT_EQ(HmdCap_ServiceForwarded & ~HmdCap_Writable, 0u) << "forwarded bits are writable bits";
    EXPECT_EQ(uint32_t(HmdCap_LowPersistence | HmdCap_DynamicPrediction), 0x280u) << "what the demo enables";
    EXPECT_EQ(uint32_t(DistortionCap_Chromatic | DistortionCap_TimeWarp | DistortionCap_Vignette | DistortionCap_SRGB |
                       DistortionCap_Overdrive | DistortionCap_ProfileNoTimewarpSpinWaits),
              uint32_t(DistortionCap_Always));
    EXPECT_EQ(uint32_t(TrackingCap_Orientation | TrackingCap_MagYawCorrection | TrackingCap_Position), 0x70u);
}

} // namespace
