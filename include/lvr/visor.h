/* The Lentis Visor runtime interface: the records that cross it and the
 * visor... functions. Plain C (C99 and later) and C++; the functions have C
 * linkage. Byte layouts of every record are fixed.
 *
 * An opened HMD is identified by the HmdDescriptor pointer that visorOpenHmd
 * returns; the runtime owns it until visorCloseHmd or visorCleanup. Every
 * function that takes one checks it against the HMDs open now (it never reads
 * through a descriptor that is not open) and gives its neutral result (zeros,
 * false, nothing written) for a null descriptor, one without a handle, or one
 * that is not open; visorLastError then says VisorResult_InvalidHmd. Times are seconds of visorTimeSeconds's
 * clock; lengths are meters, angles radians. */
#ifndef LVR_VISOR_H
#define LVR_VISOR_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lvrHmdStruct lvrHmdStruct;

typedef struct Vec2f {
    float x, y;
} Vec2f;

typedef struct Vec3f {
    float x, y, z;
} Vec3f;

/* Unit rotation quaternion, scalar part last. */
typedef struct Quat4f {
    float x, y, z, w;
} Quat4f;

/* Row-major; acts on column vectors. */
typedef struct Mat4f {
    float m[4][4];
} Mat4f;

typedef struct PixelSize {
    int32_t width, height;
} PixelSize;

typedef struct PixelPoint {
    int32_t x, y;
} PixelPoint;

typedef struct PixelRect {
    PixelPoint origin;
    PixelSize size;
} PixelRect;

/* 0 is the left eye, 1 the right eye. */
typedef int32_t EyeIndex;

/* Right-handed, y up, looking down -z. */
typedef struct RigidPose {
    Quat4f orientation;
    Vec3f position;
} RigidPose;

typedef struct MotionState {
    RigidPose pose;
    Vec3f angularVelocity;
    Vec3f linearVelocity;
    Vec3f angularAcceleration;
    Vec3f linearAcceleration;
    double sampleTime;
} MotionState;

/* Tangents of the four half angles from the eye's view axis. */
typedef struct FovTangents {
    float up, down, left, right;
} FovTangents;

/* uv = tan-angle direction * scale + offset. */
typedef struct UvScaleOffset {
    Vec2f scale;
    Vec2f offset;
} UvScaleOffset;

typedef struct EyeRenderParams {
    EyeIndex eye;
    FovTangents fov;
    PixelRect panelViewport;
    Vec2f pixelsPerTangentAtCentre;
    Vec3f eyeOffset;
} EyeRenderParams;

typedef struct FrameTimes {
    float frameDeltaSeconds;
    double frameStartSeconds;
    double warpPointSeconds;
    double followingFrameSeconds;
    double scanoutMidSeconds;
    double eyeScanTimes[2];
} FrameTimes;

/* One vertex of a lens-distortion mesh; also a vertex format: float4 at 0,
 * float2 at 16, 24 and 32, stride 40. */
typedef struct DistortionGridVertex {
    Vec2f screenPos;
    float warpLerp;
    float vignette;
    Vec2f redDirection;
    Vec2f greenDirection;
    Vec2f blueDirection;
} DistortionGridVertex;

/* The arrays belong to the runtime; give them back with visorFreeDistortionGrid. */
typedef struct DistortionGrid {
    DistortionGridVertex* vertices;
    uint16_t* indices;
    uint32_t vertexCount;
    uint32_t indexCount;
} DistortionGrid;

typedef struct SensorSample {
    Vec3f accelerometer;
    Vec3f gyroscope;
    Vec3f magnetometer;
    float temperature;
    float sampleTime;
} SensorSample;

typedef struct TrackingSnapshot {
    MotionState head;
    RigidPose trackerPose;
    RigidPose levelTrackerPose;
    SensorSample rawSensors;
    uint32_t trackingStatus;
} TrackingSnapshot;

typedef struct HmdDescriptor {
    lvrHmdStruct* handle;
    int32_t kind;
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
    EyeIndex eyeDrawOrder[2];
    PixelSize resolution;
    PixelPoint desktopPosition;
    const char* displayDeviceName;
    int32_t displayId;
} HmdDescriptor;

/* The health-and-safety notice (the runtime only times it; it draws nothing). */
typedef struct HealthWarningState {
    uint8_t shown;
    double shownSinceSeconds;
    double dismissibleAfterSeconds;
} HealthWarningState;

/* HmdDescriptor.kind */
enum HmdKind {
    HmdKind_HX1 = 3,
    HmdKind_HX2 = 6,
    HmdKind_Other = 7
};

/* HmdCapability bits: hmdCapabilities and visorSetHmdCaps. */
enum HmdCapability {
    /* Offered by every HMD; only reported. */
    HmdCap_AlwaysReported = 0x0001,
    /* The panel is part of the extended desktop; only reported. */
    HmdCap_ExtendedDesktop = 0x0008,
    /* Offered by a HX2; handed to the tracking service, which alone gives it
     * a meaning. */
    HmdCap_HX2ServiceOnly = 0x0080,
    /* Offered by a HX2; handed to the tracking service, and a change of it
     * restarts the frame timing. */
    HmdCap_HX2FrameClockReset = 0x0200,
    /* Offered by every HMD; the frame timing stops waiting for vertical sync
     * (poses are taken for just after the moment of asking, not for the
     * eyes' scan-out). */
    HmdCap_NoWaitForSync = 0x1000,
    /* Stops mirroring the HMD view into the application window and repaints
     * the window; handed to the tracking service. */
    HmdCap_NoMirrorToWindow = 0x2000,
    /* The bits visorSetHmdCaps can enable. */
    HmdCap_Enableable = 0x33F0,
    /* The enabled bits handed to the tracking service. */
    HmdCap_ServiceForwarded = 0x23F0
};

/* TrackingCapability bits: trackingCapabilities and visorStartTracking. The
 * runtime hands them to the tracking service and reads nothing else in them. */
enum TrackingCapability {
    TrackingCap_AlwaysOffered = 0x0030,
    TrackingCap_HX2Offered = 0x0040
};

/* DistortionCapability bits: distortionCapabilities. Reported only; the mesh
 * builder reads none of them. */
enum DistortionCapability {
    DistortionCap_AlwaysOffered = 0x1006B,
    DistortionCap_HX2Offered = 0x0080
};

/* TrackingStatus bits: trackingStatus of a TrackingSnapshot. Without
 * TrackingStatus_HmdConnected no tracked bit is reported, and without
 * TrackingStatus_PositionConnected neither position bit. A lost HMD (its
 * service connection is gone) reports TrackingStatus_HmdLost alone: test the
 * tracked bits, not the whole status, for "tracked". */
enum TrackingStatus {
    TrackingStatus_OrientationTracked = 0x01,
    TrackingStatus_PositionTracked = 0x02,
    TrackingStatus_CameraPoseTracked = 0x04,
    /* Set by the runtime, never by the service: the HMD is lost; close it
     * and open one again (visorOpenHmd) to resume tracking. */
    TrackingStatus_HmdLost = 0x08,
    TrackingStatus_PositionConnected = 0x20,
    TrackingStatus_HmdConnected = 0x80,
    /* Any of these: the snapshot holds a tracked pose. */
    TrackingStatus_AnyTracked = 0x07
};

/* Threads. Every function may be called from any thread, at the same time
 * as any other, with these rules:
 * - visorStartup, visorOpenHmd, visorCloseHmd and visorCleanup wait for each
 *   other where they must. The runtime starts once, and each open gives its
 *   own HMD.
 * - visorCloseHmd waits for the calls in progress on that HMD, and
 *   visorCleanup for those on every HMD; a call that starts afterwards with
 *   the closed descriptor does nothing and reports VisorResult_InvalidHmd.
 *   When visorCleanup returns, every thread the runtime started has ended.
 * - On any HMD, from any threads at the same time: visorTrackingSnapshot,
 *   visorGetFloatProperty, visorStartTracking,
 *   visorRecommendedEyeTextureSize, visorEyeRenderParams and
 *   visorBuildDistortionGrid; and the functions that take no HMD
 *   (visorFreeDistortionGrid on different grids, visorEyeUvScaleOffset,
 *   visorProjection, visorOverlayProjection, visorTimeSeconds, visorHmdCount,
 *   visorLastError, visorVersion, visorRecordSize).
 * - Per HMD, one thread at a time (its frame thread): visorBindWindow,
 *   visorSetHmdCaps, visorFrameTimingBegin, visorFrameTimingEnd,
 *   visorPredictedEyePose, visorEyeTimewarpMatrices and
 *   visorHealthWarningState. They share the HMD's frame state (the frame
 *   clock, the capability bits, the window): one frame's begin, eye poses,
 *   time-warp matrices and end run on that thread in that order. Different
 *   HMDs may have different frame threads.
 * Calls that ask the tracking service (opening, closing, the HMD count,
 * binding, tracking, capability changes, the properties the service keeps)
 * are sent one at a time; the per-frame functions never wait for the
 * service. */

/* Start-up and shut-down. visorStartup starts the runtime and connects to the
 * tracking service (an absent service is no error; visorOpenHmd then returns
 * null). visorCleanup closes every HMD still open and stops the runtime; the
 * descriptors are invalid after it. */
bool visorStartup(void);
void visorCleanup(void);

/* Opens the index-th HMD of the tracking service; null when there is none
 * or before visorStartup (visorLastError says why). An index the service
 * does not have is answered at once; without a service, or while the
 * service refuses, it keeps trying for 2 seconds. The HMD lives as long as
 * the runtime's connection to that service: once the connection is lost, its
 * snapshots report trackingStatus TrackingStatus_HmdLost (and the last
 * published poses) and its service calls fall back
 * (visorLastError: VisorResult_HmdLost), until it is closed and an HMD is
 * opened again. */
HmdDescriptor* visorOpenHmd(int32_t index);
/* window: the native window (an X11 Window id). The rectangles are not read. */
bool visorBindWindow(HmdDescriptor* hmd, unsigned long window, const PixelRect* rectA, const PixelRect* rectB);
bool visorStartTracking(HmdDescriptor* hmd, uint32_t wantedBits, uint32_t neededBits);
void visorSetHmdCaps(HmdDescriptor* hmd, uint32_t caps);
/* A named value of the HMD, its service or its profile; defaultValue when
 * nothing supplies it. */
float visorGetFloatProperty(HmdDescriptor* hmd, const char* name, float defaultValue);

/* Stereo set-up. */
PixelSize visorRecommendedEyeTextureSize(HmdDescriptor* hmd, EyeIndex eye, FovTangents fov, float density);
EyeRenderParams visorEyeRenderParams(HmdDescriptor* hmd, EyeIndex eye, FovTangents fov);
/* gridBits is not read. */
bool visorBuildDistortionGrid(HmdDescriptor* hmd, EyeIndex eye, FovTangents fov, uint32_t gridBits,
                              DistortionGrid* grid);
/* Gives the arrays back and zeroes the record; safe to call twice. */
void visorFreeDistortionGrid(DistortionGrid* grid);
void visorEyeUvScaleOffset(FovTangents fov, PixelSize textureSize, PixelRect viewport, UvScaleOffset* out);
Mat4f visorProjection(FovTangents fov, float nearZ, float farZ, bool rightHanded);
Mat4f visorOverlayProjection(Mat4f projection, Vec2f scale, float distance, float eyeOffsetX);

/* Per frame, in begin / end pairs from one thread. */
FrameTimes visorFrameTimingBegin(HmdDescriptor* hmd, uint32_t frameIndex);
void visorFrameTimingEnd(HmdDescriptor* hmd);
/* The head pose for the moment the eye is scanned out: predicted at most
 * 0.1 s past the latest sample, and never noted on the log (the time-warp
 * matrices alike). */
RigidPose visorPredictedEyePose(HmdDescriptor* hmd, EyeIndex eye);
/* out: the start and end time-warp rotations of the eye relative to renderPose. */
void visorEyeTimewarpMatrices(HmdDescriptor* hmd, EyeIndex eye, RigidPose renderPose, Mat4f out[2]);
TrackingSnapshot visorTrackingSnapshot(HmdDescriptor* hmd, double absoluteTime);
void visorHealthWarningState(HmdDescriptor* hmd, HealthWarningState* out);
double visorTimeSeconds(void);

/* Log. The runtime's log lines belong to the program: by default each line
 * goes to standard error (never standard output), an error as "Error: " and
 * its text, and errors also to the system log (the runtime never calls
 * openlog; the process's syslog identity is the program's). A handler takes
 * every line instead of all of that.
 * The levels, lowest first; a line has Info or Error. */
typedef enum VisorLogLevel {
    VisorLogLevel_Info = 1,  /* what the runtime notes ("[SensorStateReader] ...") */
    VisorLogLevel_Error = 2, /* a failure ("[Session] REJECTED: ...") */
    VisorLogLevel_Off = 3    /* only for visorSetLogLevel: no line passes */
} VisorLogLevel;

/* message: one line of text with a bracketed component tag, without a level
 * prefix or a trailing newline; valid only during the call. user: the pointer
 * given with the handler. The handler may be called from any thread,
 * including the runtime's own, but never from two at once. A line the
 * runtime writes while the handler runs on the same thread (because the
 * handler called into the runtime) is dropped. */
typedef void (*VisorLogHandler)(VisorLogLevel level, const char* message, void* user);

/* Sets the handler for every following line, before or after visorStartup
 * and across visorCleanup; null gives the lines back to standard error. Safe
 * while other threads log: when it returns, the previous handler is not
 * running and will not be called again (unless the call came from that
 * handler, which may set another). */
void visorSetLogHandler(VisorLogHandler handler, void* user);
/* Lines below `lowest` are dropped, for the handler and standard error alike;
 * the default is VisorLogLevel_Info (every line). Any thread, any time. */
void visorSetLogLevel(VisorLogLevel lowest);

/* Display discovery: the Visor monitors among the system's displays. On X11
 * they are the connected RandR outputs of $DISPLAY's default screen whose
 * EDID names a Visor; no tracking service is needed. */

/* One Visor monitor. The texts end with NUL and are cut to fit. */
typedef struct VisorDisplay {
    /* The display kind, from the monitor's hardware id: 7 for a HX2
     * (LVR0003), 3 (LVR0002), 2 (LVR0001) or 8 (another LVR00 id) for a HX1,
     * 1 for a HX1 with an earlier panel (RTD2205, CVT0003, MST0030). */
    int32_t kind;
    /* The monitor device's name: its output's name, a backslash and
     * "Monitor0" ("HDMI-1\Monitor0"); the part before the backslash names
     * the output. */
    char deviceName[64];
    /* "Visor HX1" or "Visor HX2". */
    char productName[32];
    /* The panel's video mode and its native size, by kind (a HX2's panel is
     * portrait: mode 1920 x 1080, native 1080 x 1920). */
    PixelSize modeSize;
    PixelSize nativeSize;
    /* Where the monitor shows on the desktop; all zero when it is connected
     * but not part of the desktop. */
    PixelRect desktop;
} VisorDisplay;

/* Asks the display server afresh, waiting for it at most 3 seconds (a server
 * that does not answer in time counts as one without a Visor), and returns how
 * many Visor monitors there are, in the order the server lists its outputs.
 * The first of them, up to capacity, are written to out; nothing else of out
 * is touched, so a null out (with any capacity) just counts. *extendedDesktop,
 * when not null, tells whether the runtime treats the headset as an ordinary
 * monitor of an extended desktop: always when a Visor monitor is listed, and
 * otherwise when no direct-mode driver drives one (always without the
 * driver's device /dev/lvr_video).
 * Before visorStartup has returned and after visorCleanup: 0, and
 * *extendedDesktop false. It may run on any thread at the same time as any
 * other function, itself included; visorStartup and visorCleanup wait for
 * it. */
uint32_t visorEnumerateDisplays(VisorDisplay* out, uint32_t capacity, bool* extendedDesktop);

/* Closing one HMD, results of the calls, the service's HMD count, versions
 * and record sizes. */

/* This header's version; visorVersion gives the loaded library's. */
#define LVR_VERSION_MAJOR 1
#define LVR_VERSION_MINOR 1
#define LVR_VERSION_PATCH 0
#define LVR_MAKE_VERSION(major, minor, patch) (((uint32_t)(major) << 16) | ((uint32_t)(minor) << 8) | (uint32_t)(patch))
#define LVR_VERSION LVR_MAKE_VERSION(LVR_VERSION_MAJOR, LVR_VERSION_MINOR, LVR_VERSION_PATCH)

/* What visorLastError returns: the result of this thread's last call that
 * can fail. */
typedef enum VisorResult {
    VisorResult_Ok = 0,
    /* visorStartup has not run (or visorCleanup ran since). */
    VisorResult_NotStarted = 1,
    /* Nothing listens at the tracking service's address. */
    VisorResult_NoService = 2,
    /* The service took the connection or the call but did not answer in
     * time (a stopped or hung service); the connection is given up. */
    VisorResult_ServiceNotAnswering = 3,
    /* The service ended the handshake (it speaks another protocol version),
     * or its hardware description could not be read. */
    VisorResult_ProtocolMismatch = 4,
    /* The service has no HMD at this index (see visorHmdCount). */
    VisorResult_NoSuchHmd = 5,
    /* The service refused the HMD: this program, or all programs together,
     * have as many HMDs open as it serves. Close one (visorCloseHmd). */
    VisorResult_Refused = 6,
    /* The HMD's shared tracking record is missing or of the wrong size. */
    VisorResult_RecordUnusable = 7,
    /* The descriptor is not an open HMD: null, closed, from before
     * visorCleanup, or never opened. The call did nothing. */
    VisorResult_InvalidHmd = 8,
    /* The HMD's service connection is gone (the service ended, restarted or
     * stopped answering): its poses are the last published ones, its service
     * calls fall back. Close it and open the HMD again. */
    VisorResult_HmdLost = 9
} VisorResult;

/* The result of this thread's last call of a function that can fail
 * (visorStartup, visorOpenHmd, visorCloseHmd, visorHmdCount and every
 * function that takes a descriptor), and its one-line message written into
 * message (at most size bytes with the terminating zero; not written when
 * message is null or size 0). Each thread has its own; reading it changes
 * nothing. visorStartup returns true without a service, and its result
 * tells whether the service was reached. */
VisorResult visorLastError(char* message, size_t size);

/* Closes the HMD: releases it in the service, unmaps its tracking record and
 * frees the descriptor, which is invalid afterwards. A null or not-open
 * descriptor is a no-op (the result is VisorResult_InvalidHmd for the
 * latter). It waits for calls in progress on that HMD on other threads;
 * none may start on it afterwards. */
void visorCloseHmd(HmdDescriptor* hmd);

/* How many HMDs the tracking service offers (indices 0 to count - 1 of
 * visorOpenHmd, which answers at once for an index beyond them); -1 when
 * there is no service or before visorStartup. A service that does not know
 * the question has one. */
int32_t visorHmdCount(void);

/* The version of the library actually loaded, as LVR_MAKE_VERSION makes
 * it. */
uint32_t visorVersion(void);

/* The records of this interface, for visorRecordSize. */
typedef enum VisorRecord {
    VisorRecord_Vec2f = 1,
    VisorRecord_Vec3f = 2,
    VisorRecord_Quat4f = 3,
    VisorRecord_Mat4f = 4,
    VisorRecord_PixelSize = 5,
    VisorRecord_PixelPoint = 6,
    VisorRecord_PixelRect = 7,
    VisorRecord_RigidPose = 8,
    VisorRecord_MotionState = 9,
    VisorRecord_FovTangents = 10,
    VisorRecord_UvScaleOffset = 11,
    VisorRecord_EyeRenderParams = 12,
    VisorRecord_FrameTimes = 13,
    VisorRecord_DistortionGridVertex = 14,
    VisorRecord_DistortionGrid = 15,
    VisorRecord_SensorSample = 16,
    VisorRecord_TrackingSnapshot = 17,
    VisorRecord_HmdDescriptor = 18,
    VisorRecord_HealthWarningState = 19,
    VisorRecord_VisorDisplay = 20
} VisorRecord;

/* The size in bytes of the record in the loaded library; 0 for a value
 * that names no record. A binding compares its own layouts with these. */
uint32_t visorRecordSize(int32_t record);

#ifdef __cplusplus
} /* extern "C" */
#endif

/* Record layouts, checked by C and C++ compilers alike. */
#ifdef __cplusplus
#define LVR_LAYOUT_CHECK(condition, name) static_assert(condition, #name)
#else
#define LVR_LAYOUT_CHECK(condition, name) typedef char lvr_layout_check_##name[(condition) ? 1 : -1]
#endif
#define LVR_RECORD_SIZE(record, size) LVR_LAYOUT_CHECK(sizeof(record) == (size), record##_size)
#define LVR_FIELD_AT(record, field, offset) \
    LVR_LAYOUT_CHECK(offsetof(record, field) == (offset), record##_##field##_offset)

LVR_RECORD_SIZE(Vec2f, 8);
LVR_RECORD_SIZE(Vec3f, 12);
LVR_RECORD_SIZE(Quat4f, 16);
LVR_RECORD_SIZE(Mat4f, 64);
LVR_RECORD_SIZE(PixelSize, 8);
LVR_RECORD_SIZE(PixelPoint, 8);
LVR_RECORD_SIZE(PixelRect, 16);
LVR_FIELD_AT(PixelRect, size, 8);
LVR_RECORD_SIZE(RigidPose, 28);
LVR_FIELD_AT(RigidPose, position, 16);
LVR_RECORD_SIZE(MotionState, 88);
LVR_FIELD_AT(MotionState, angularVelocity, 28);
LVR_FIELD_AT(MotionState, linearVelocity, 40);
LVR_FIELD_AT(MotionState, angularAcceleration, 52);
LVR_FIELD_AT(MotionState, linearAcceleration, 64);
LVR_FIELD_AT(MotionState, sampleTime, 80);
LVR_RECORD_SIZE(FovTangents, 16);
LVR_FIELD_AT(FovTangents, down, 4);
LVR_FIELD_AT(FovTangents, left, 8);
LVR_FIELD_AT(FovTangents, right, 12);
LVR_RECORD_SIZE(UvScaleOffset, 16);
LVR_FIELD_AT(UvScaleOffset, offset, 8);
LVR_RECORD_SIZE(EyeRenderParams, 56);
LVR_FIELD_AT(EyeRenderParams, fov, 4);
LVR_FIELD_AT(EyeRenderParams, panelViewport, 20);
LVR_FIELD_AT(EyeRenderParams, pixelsPerTangentAtCentre, 36);
LVR_FIELD_AT(EyeRenderParams, eyeOffset, 44);
LVR_RECORD_SIZE(FrameTimes, 56);
LVR_FIELD_AT(FrameTimes, frameStartSeconds, 8);
LVR_FIELD_AT(FrameTimes, warpPointSeconds, 16);
LVR_FIELD_AT(FrameTimes, followingFrameSeconds, 24);
LVR_FIELD_AT(FrameTimes, scanoutMidSeconds, 32);
LVR_FIELD_AT(FrameTimes, eyeScanTimes, 40);
LVR_RECORD_SIZE(DistortionGridVertex, 40);
LVR_FIELD_AT(DistortionGridVertex, screenPos, 0);
LVR_FIELD_AT(DistortionGridVertex, warpLerp, 8);
LVR_FIELD_AT(DistortionGridVertex, vignette, 12);
LVR_FIELD_AT(DistortionGridVertex, redDirection, 16);
LVR_FIELD_AT(DistortionGridVertex, greenDirection, 24);
LVR_FIELD_AT(DistortionGridVertex, blueDirection, 32);
LVR_RECORD_SIZE(DistortionGrid, 24);
LVR_FIELD_AT(DistortionGrid, indices, 8);
LVR_FIELD_AT(DistortionGrid, vertexCount, 16);
LVR_FIELD_AT(DistortionGrid, indexCount, 20);
LVR_RECORD_SIZE(SensorSample, 44);
LVR_FIELD_AT(SensorSample, gyroscope, 12);
LVR_FIELD_AT(SensorSample, magnetometer, 24);
LVR_FIELD_AT(SensorSample, temperature, 36);
LVR_FIELD_AT(SensorSample, sampleTime, 40);
LVR_RECORD_SIZE(TrackingSnapshot, 192);
LVR_FIELD_AT(TrackingSnapshot, trackerPose, 88);
LVR_FIELD_AT(TrackingSnapshot, levelTrackerPose, 116);
LVR_FIELD_AT(TrackingSnapshot, rawSensors, 144);
LVR_FIELD_AT(TrackingSnapshot, trackingStatus, 188);
LVR_RECORD_SIZE(HmdDescriptor, 200);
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
LVR_LAYOUT_CHECK(sizeof(((HmdDescriptor*)0)->serialNumber) == 24, serialNumber_holds_23_characters_and_NUL);
LVR_RECORD_SIZE(HealthWarningState, 24);
LVR_FIELD_AT(HealthWarningState, shownSinceSeconds, 8);
LVR_FIELD_AT(HealthWarningState, dismissibleAfterSeconds, 16);
LVR_RECORD_SIZE(VisorDisplay, 132);
LVR_FIELD_AT(VisorDisplay, deviceName, 4);
LVR_FIELD_AT(VisorDisplay, productName, 68);
LVR_FIELD_AT(VisorDisplay, modeSize, 100);
LVR_FIELD_AT(VisorDisplay, nativeSize, 108);
LVR_FIELD_AT(VisorDisplay, desktop, 116);

#undef LVR_LAYOUT_CHECK
#undef LVR_RECORD_SIZE
#undef LVR_FIELD_AT

#endif /* LVR_VISOR_H */
