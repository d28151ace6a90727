/* Stands in for a runtime library of another layout: visorVersion gives
 * OTHER_VERSION and visorRecordSize this header's sizes, but
 * OTHER_DESCRIPTOR_SIZE for the HmdDescriptor. */
#include "lvr/visor.h"

uint32_t visorVersion(void) { return OTHER_VERSION; }

uint32_t visorRecordSize(int32_t record)
{
    switch (record) {
    case VisorRecord_Vec3f: return sizeof(Vec3f);
    case VisorRecord_Quat4f: return sizeof(Quat4f);
    case VisorRecord_PixelSize: return sizeof(PixelSize);
    case VisorRecord_PixelPoint: return sizeof(PixelPoint);
    case VisorRecord_RigidPose: return sizeof(RigidPose);
    case VisorRecord_MotionState: return sizeof(MotionState);
    case VisorRecord_FovTangents: return sizeof(FovTangents);
    case VisorRecord_FrameTimes: return sizeof(FrameTimes);
    case VisorRecord_SensorSample: return sizeof(SensorSample);
    case VisorRecord_TrackingSnapshot: return sizeof(TrackingSnapshot);
    case VisorRecord_HmdDescriptor: return OTHER_DESCRIPTOR_SIZE;
    default: return 0;
    }
}
