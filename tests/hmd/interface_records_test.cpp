/*
 * Checks record layout and capability bits from the public header without starting a runtime. One
 * test copies distortion vertices into raw bytes and reads them back at fixed offsets, as a vertex
 * declaration would; the other compares capability masks with each other and with literal values.
 * The tests share no state.
 */
#include "lvr/visor.h"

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
        // Every float gets its own value, so a swapped field or wrong stride shows up: vertex 1
        // holds 11 to 20. These small whole numbers are exact in float, which allows EXPECT_EQ.
        const float b = float(i * 10);
        vertices[size_t(i)] = {{b + 1, b + 2}, b + 3, b + 4, {b + 5, b + 6}, {b + 7, b + 8}, {b + 9, b + 10}};
    }
    // The literal 40 is the declared stride, ten 4-byte floats, deliberately independent of
    // sizeof; a larger record would shift vertices 1 and 2 away from their expected offsets.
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
        // The float4 carries two scalars behind the screen position, so their order in the record
        // matters.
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
    // A zero remainder means the first mask is a subset of the second.
    EXPECT_EQ(HmdCap_ServiceForwarded & ~HmdCap_Enableable, 0u) << "forwarded bits are enableable bits";
    EXPECT_EQ(uint32_t(HmdCap_HX2ServiceOnly | HmdCap_HX2FrameClockReset), 0x280u) << "what the demo enables";
    for (uint32_t bit : {uint32_t(HmdCap_HX2ServiceOnly), uint32_t(HmdCap_HX2FrameClockReset),
                         uint32_t(HmdCap_NoWaitForSync), uint32_t(HmdCap_NoMirrorToWindow)})
        EXPECT_EQ(bit & HmdCap_Enableable, bit) << bit;
    for (uint32_t bit : {uint32_t(HmdCap_AlwaysReported), uint32_t(HmdCap_ExtendedDesktop)})
        EXPECT_EQ(bit & HmdCap_Enableable, 0u) << bit;
    EXPECT_EQ(uint32_t(HmdCap_NoWaitForSync) & HmdCap_ServiceForwarded, 0u) << "kept local";
    // The C test passes this same literal to visorStartTracking, and 0x280 to visorSetHmdCaps.
    EXPECT_EQ(uint32_t(TrackingCap_AlwaysOffered | TrackingCap_HX2Offered), 0x70u) << "what the demo asks for";
    EXPECT_EQ(uint32_t(DistortionCap_AlwaysOffered) & DistortionCap_HX2Offered, 0u);
}

} // namespace
