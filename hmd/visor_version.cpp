// The loaded library's version and the sizes of its records, for programs
// and bindings that check what they were built or written against.
#include "lvr/visor.h"

// Answers both questions from constants fixed when the library was compiled, so neither function
// depends on visorStartup or touches shared state. The version packs major, minor and patch into
// one number: 1.1.0 gives 0x00010100.
extern "C" uint32_t visorVersion(void) { return LVR_VERSION; }

// Takes a plain int32_t, so a number unknown to this library reaches the default and yields 0. A
// new record needs its own case here, or it too reports 0. Sizes cover the record alone:
// DistortionGrid counts its two pointers, not the arrays behind them.
extern "C" uint32_t visorRecordSize(int32_t record)
{
    switch (record) {
    case VisorRecord_Vec2f: return sizeof(Vec2f);
    case VisorRecord_Vec3f: return sizeof(Vec3f);
    case VisorRecord_Quat4f: return sizeof(Quat4f);
    case VisorRecord_Mat4f: return sizeof(Mat4f);
    case VisorRecord_PixelSize: return sizeof(PixelSize);
    case VisorRecord_PixelPoint: return sizeof(PixelPoint);
    case VisorRecord_PixelRect: return sizeof(PixelRect);
    case VisorRecord_RigidPose: return sizeof(RigidPose);
    case VisorRecord_MotionState: return sizeof(MotionState);
    case VisorRecord_FovTangents: return sizeof(FovTangents);
    case VisorRecord_UvScaleOffset: return sizeof(UvScaleOffset);
    case VisorRecord_EyeRenderParams: return sizeof(EyeRenderParams);
    case VisorRecord_FrameTimes: return sizeof(FrameTimes);
    case VisorRecord_DistortionGridVertex: return sizeof(DistortionGridVertex);
    case VisorRecord_DistortionGrid: return sizeof(DistortionGrid);
    case VisorRecord_SensorSample: return sizeof(SensorSample);
    case VisorRecord_TrackingSnapshot: return sizeof(TrackingSnapshot);
    case VisorRecord_HmdDescriptor: return sizeof(HmdDescriptor);
    case VisorRecord_HealthWarningState: return sizeof(HealthWarningState);
    case VisorRecord_VisorDisplay: return sizeof(VisorDisplay);
    default: return 0;
    }
}
