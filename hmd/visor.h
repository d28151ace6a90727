/* The Lentis Visor runtime interface: the records that cross it and the
 * visor... functions. Byte layouts of every record are fixed. */
#pragma once

#include <cstddef>
#include <cstdint>

/* Declares plain data records without methods and then pins them with compile-time checks, so a
   change that moves a checked field or alters a record's size stops the build. Small vector,
   quaternion and pixel types are embedded by value in larger ones: RigidPose sits in MotionState,
   which sits in TrackingSnapshot, so growing a small type shifts what follows it. lvr/visor.h
   defines the same struct names, so one source file can include only one of the two headers, and a
   layout change belongs in both. The expected sizes assume 8-byte pointers. */
struct lvrHmdStruct;

struct Vec2f {
    float x, y;
};

struct Vec3f {
    float x, y, z;
};

/* Unit rotation quaternion, scalar part last. */
struct Quat4f {
    float x, y, z, w;
};

/* Row-major; acts on column vectors. */
struct Mat4f {
    float m[4][4];
};

struct PixelSize {
    int32_t width, height;
};

struct PixelPoint {
    int32_t x, y;
};

/* Holds an extent, not a second corner: origin {960, 0} with size {960, 1080} covers x from 960 to
   1919. */
struct PixelRect {
    PixelPoint origin;
    PixelSize size;
};

/* 0 is the left eye, 1 the right eye. */
typedef int32_t EyeIndex;

struct RigidPose {
    Quat4f orientation;
    Vec3f position;
};

struct MotionState {
    RigidPose pose;
    Vec3f angularVelocity;
    Vec3f linearVelocity;
    Vec3f angularAcceleration;
    Vec3f linearAcceleration;
    double sampleTime;
};

/* Tangents of the four half angles from the eye's view axis. */
struct FovTangents {
    float up, down, left, right;
};

/* uv = tan-angle direction * scale + offset. */
struct UvScaleOffset {
    /* With scale 0.25 and offset 0.5, a tangent of 1 lands at uv 0.75, and the view axis, tangent
       0, at 0.5. */
    Vec2f scale;
    Vec2f offset;
};

struct EyeRenderParams {
    EyeIndex eye;
    FovTangents fov;
    PixelRect panelViewport;
    Vec2f pixelsPerTangentAtCentre;
    Vec3f eyeOffset;
};

struct FrameTimes {
    float frameDeltaSeconds;
    double frameStartSeconds;
    double warpPointSeconds;
    double followingFrameSeconds;
    double scanoutMidSeconds;
    double eyeScanTimes[2];
};

/* One vertex of a lens-distortion mesh; also a vertex format: float4 at 0,
 * float2 at 16, 24 and 32, stride 40. */
struct DistortionGridVertex {
    /* screenPos, warpLerp and vignette together fill the float4 at offset 0 (8 + 4 + 4 bytes), so
       their order is part of the vertex format. */
    Vec2f screenPos;
    float warpLerp;
    float vignette;
    Vec2f redDirection;
    Vec2f greenDirection;
    Vec2f blueDirection;
};

struct DistortionGrid {
    DistortionGridVertex* vertices;
    /* 16-bit, so an index cannot reach a vertex past number 65535. */
    uint16_t* indices;
    uint32_t vertexCount;
    uint32_t indexCount;
};

struct SensorSample {
    Vec3f accelerometer;
    Vec3f gyroscope;
    Vec3f magnetometer;
    float temperature;
    /* A float, unlike the double in MotionState; it keeps the record at 4-byte alignment and 44
       bytes, which puts trackingStatus at 144 + 44 = 188 in TrackingSnapshot. */
    float sampleTime;
};

struct TrackingSnapshot {
    MotionState head;
    RigidPose trackerPose;
    RigidPose levelTrackerPose;
    SensorSample rawSensors;
    uint32_t trackingStatus;
};

struct HmdDescriptor {
    lvrHmdStruct* handle;
    int32_t kind;
    /* A pointer, so copying the descriptor copies only the address, whereas the 24 bytes of
       serialNumber travel with the record. */
    const char* productName;
    const char* manufacturer;
    uint16_t vendorId;
    uint16_t productId;
    char serialNumber[24];
    uint16_t firmwareMajor;
    uint16_t firmwareMinor;
    float cameraFrustumHFov;
    float cameraFrustumVFov;
    float cameraFrustumNearZ;
    float cameraFrustumFarZ;
    uint32_t hmdCapabilities;
    uint32_t trackingCapabilities;
    uint32_t distortionCapabilities;
    FovTangents recommendedFov[2];
    FovTangents widestFov[2];
    /* Entries are eye numbers: {1, 0} puts the right eye first. */
    EyeIndex eyeDrawOrder[2];
    PixelSize resolution;
    PixelPoint desktopPosition;
    const char* displayDeviceName;
    int32_t displayId;
};

/* HmdDescriptor::kind */
enum : int32_t {
    HmdKind_HX1 = 3,
    HmdKind_HX2 = 6,
    HmdKind_Other = 7,
};

/* HmdCapability bits. */
enum : uint32_t {
    HmdCap_Present = 0x0001,
    HmdCap_ExtendDesktop = 0x0008,
    HmdCap_LowPersistence = 0x0080,
    HmdCap_DynamicPrediction = 0x0200,
    HmdCap_NoVSync = 0x1000,
    HmdCap_NoMirrorToWindow = 0x2000,
    /* Leaves out 0x0001 and 0x0008, and also covers bits that have no name in this enum, such as
       0x0010 and 0x0100. */
    HmdCap_Writable = 0x33F0,
    /* HmdCap_Writable without HmdCap_NoVSync: 0x33F0 - 0x1000 = 0x23F0. */
    HmdCap_ServiceForwarded = 0x23F0,
};

/* TrackingCapability bits. */
enum : uint32_t {
    TrackingCap_Orientation = 0x0010,
    TrackingCap_MagYawCorrection = 0x0020,
    TrackingCap_Position = 0x0040,
};

/* DistortionCapability bits. */
enum : uint32_t {
    DistortionCap_Chromatic = 0x0001,
    DistortionCap_TimeWarp = 0x0002,
    DistortionCap_Vignette = 0x0008,
    DistortionCap_SRGB = 0x0020,
    DistortionCap_Overdrive = 0x0040,
    DistortionCap_HqDistortion = 0x0080,
    DistortionCap_ProfileNoTimewarpSpinWaits = 0x10000,
    /* The sum of the bits above except HmdDistortion's 0x0080: 0x10000 + 0x40 + 0x20 + 0x08 + 0x02
       + 0x01. A new bit does not join it by itself. */
    DistortionCap_Always = 0x1006B,
};

#define LVR_RECORD_LAYOUT(record, size) static_assert(sizeof(record) == (size), #record " size")
#define LVR_FIELD_AT(record, field, offset) \
    static_assert(offsetof(record, field) == (offset), #record "." #field " offset")

/* The types from Vec2f to PixelPoint get a size check only, so swapping x and y, or moving w,
   would still compile; their field order has to be kept by hand. */
LVR_RECORD_LAYOUT(Vec2f, 8);
LVR_RECORD_LAYOUT(Vec3f, 12);
LVR_RECORD_LAYOUT(Quat4f, 16);
LVR_RECORD_LAYOUT(Mat4f, 64);
LVR_RECORD_LAYOUT(PixelSize, 8);
LVR_RECORD_LAYOUT(PixelPoint, 8);
LVR_RECORD_LAYOUT(PixelRect, 16);
LVR_FIELD_AT(PixelRect, size, 8);
LVR_RECORD_LAYOUT(RigidPose, 28);
LVR_FIELD_AT(RigidPose, position, 16);
LVR_RECORD_LAYOUT(MotionState, 88);
LVR_FIELD_AT(MotionState, angularVelocity, 28);
LVR_FIELD_AT(MotionState, linearVelocity, 40);
LVR_FIELD_AT(MotionState, angularAcceleration, 52);
LVR_FIELD_AT(MotionState, linearAcceleration, 64);
/* The fields before it end at 28 + 4 * 12 = 76; the double's 8-byte alignment adds 4 bytes of
   padding. */
LVR_FIELD_AT(MotionState, sampleTime, 80);
LVR_RECORD_LAYOUT(FovTangents, 16);
LVR_FIELD_AT(FovTangents, down, 4);
LVR_FIELD_AT(FovTangents, left, 8);
LVR_FIELD_AT(FovTangents, right, 12);
LVR_RECORD_LAYOUT(UvScaleOffset, 16);
LVR_FIELD_AT(UvScaleOffset, offset, 8);
LVR_RECORD_LAYOUT(EyeRenderParams, 56);
LVR_FIELD_AT(EyeRenderParams, fov, 4);
LVR_FIELD_AT(EyeRenderParams, panelViewport, 20);
LVR_FIELD_AT(EyeRenderParams, pixelsPerTangentAtCentre, 36);
LVR_FIELD_AT(EyeRenderParams, eyeOffset, 44);
LVR_RECORD_LAYOUT(FrameTimes, 56);
LVR_FIELD_AT(FrameTimes, frameStartSeconds, 8);
LVR_FIELD_AT(FrameTimes, warpPointSeconds, 16);
LVR_FIELD_AT(FrameTimes, followingFrameSeconds, 24);
LVR_FIELD_AT(FrameTimes, scanoutMidSeconds, 32);
LVR_FIELD_AT(FrameTimes, eyeScanTimes, 40);
LVR_RECORD_LAYOUT(DistortionGridVertex, 40);
LVR_FIELD_AT(DistortionGridVertex, screenPos, 0);
LVR_FIELD_AT(DistortionGridVertex, warpLerp, 8);
LVR_FIELD_AT(DistortionGridVertex, vignette, 12);
LVR_FIELD_AT(DistortionGridVertex, redDirection, 16);
LVR_FIELD_AT(DistortionGridVertex, greenDirection, 24);
LVR_FIELD_AT(DistortionGridVertex, blueDirection, 32);
LVR_RECORD_LAYOUT(DistortionGrid, 24);
LVR_FIELD_AT(DistortionGrid, indices, 8);
LVR_FIELD_AT(DistortionGrid, vertexCount, 16);
LVR_FIELD_AT(DistortionGrid, indexCount, 20);
LVR_RECORD_LAYOUT(SensorSample, 44);
LVR_FIELD_AT(SensorSample, gyroscope, 12);
LVR_FIELD_AT(SensorSample, magnetometer, 24);
LVR_FIELD_AT(SensorSample, temperature, 36);
LVR_FIELD_AT(SensorSample, sampleTime, 40);
LVR_RECORD_LAYOUT(TrackingSnapshot, 192);
LVR_FIELD_AT(TrackingSnapshot, trackerPose, 88);
LVR_FIELD_AT(TrackingSnapshot, levelTrackerPose, 116);
LVR_FIELD_AT(TrackingSnapshot, rawSensors, 144);
LVR_FIELD_AT(TrackingSnapshot, trackingStatus, 188);
/* Padding fills bytes 12 to 15 after kind and 180 to 183 after desktopPosition, because a pointer
   follows each; displayId ends at 196 and the size rounds up to 200. */
LVR_RECORD_LAYOUT(HmdDescriptor, 200);
LVR_FIELD_AT(HmdDescriptor, kind, 8);
LVR_FIELD_AT(HmdDescriptor, productName, 16);
LVR_FIELD_AT(HmdDescriptor, manufacturer, 24);
LVR_FIELD_AT(HmdDescriptor, vendorId, 32);
LVR_FIELD_AT(HmdDescriptor, productId, 34);
LVR_FIELD_AT(HmdDescriptor, serialNumber, 36);
LVR_FIELD_AT(HmdDescriptor, firmwareMajor, 60);
LVR_FIELD_AT(HmdDescriptor, firmwareMinor, 62);
LVR_FIELD_AT(HmdDescriptor, cameraFrustumHFov, 64);
LVR_FIELD_AT(HmdDescriptor, cameraFrustumFarZ, 76);
LVR_FIELD_AT(HmdDescriptor, hmdCapabilities, 80);
LVR_FIELD_AT(HmdDescriptor, trackingCapabilities, 84);
LVR_FIELD_AT(HmdDescriptor, distortionCapabilities, 88);
LVR_FIELD_AT(HmdDescriptor, recommendedFov, 92);
LVR_FIELD_AT(HmdDescriptor, widestFov, 124);
LVR_FIELD_AT(HmdDescriptor, eyeDrawOrder, 156);
LVR_FIELD_AT(HmdDescriptor, resolution, 164);
LVR_FIELD_AT(HmdDescriptor, desktopPosition, 172);
LVR_FIELD_AT(HmdDescriptor, displayDeviceName, 184);
LVR_FIELD_AT(HmdDescriptor, displayId, 192);
/* sizeof does not evaluate its operand, so the null pointer is never read through. */
static_assert(sizeof(((HmdDescriptor*)nullptr)->serialNumber) == 24, "serialNumber holds 23 characters and NUL");

#undef LVR_RECORD_LAYOUT
#undef LVR_FIELD_AT
