// The shared tracking record: the block of shared memory in which the
// tracking service publishes the latest head state of one HMD, and the layout
// of one published state. Little-endian, double precision, offsets fixed.
//
// Block (1184 bytes):            offset
//   int32 updateBegin                0
//   int32 updateEnd                  4
//   slot 0                           8   (512 bytes, the first 328 used)
//   slot 1                         520
//   unused                        1032 ... 1184
//   -- the history, in a block that has it (345,344 bytes in all) --
//   unused                        1184 ... 1216
//   history header                1216   (64 bytes)
//   history entries               1280   (2048 × 168 bytes)
//
// The writer increments updateBegin (previous value v), writes slot
// ((v & 1) ^ 1) and then increments updateEnd; so slot (updateEnd & 1) always
// holds the latest complete state.
//
// The history keeps the head state of each of the last 2048 publications
// (over 200 ms at the highest rate the service publishes at, 10 kHz), so a
// reader can answer for a moment in the past. A block of an older writer ends
// at 1184 bytes and has none. Entry n (n = 0, 1, …) lives at index n % 2048;
// its stamp is 2n + 1 while it is written and 2n + 2 once complete, and the
// header's `written` is n + 1 once it is (tracking_history.h).
#pragma once

// The status flags of a published state are the public TrackingStatus bits.
#include "lvr/visor.h"

#include <cstddef>
#include <cstdint>

namespace LVR {

constexpr size_t TrackingMappingSize = 1184;
constexpr size_t TrackingUpdateBeginOffset = 0;
constexpr size_t TrackingUpdateEndOffset = 4;
constexpr size_t TrackingSlotOffset = 8;
constexpr size_t TrackingSlotSize = 512;

constexpr size_t TrackingHistoryHeaderOffset = 1216;
constexpr size_t TrackingHistoryEntriesOffset = 1280;
constexpr uint32_t TrackingHistoryCapacity = 2048;
constexpr uint32_t TrackingHistoryEntrySize = 168;
// A block with the history: what the service creates and the runtime maps
// when the block is that large (otherwise TrackingMappingSize).
constexpr size_t TrackingMappingWithHistorySize =
    TrackingHistoryEntriesOffset + size_t(TrackingHistoryCapacity) * TrackingHistoryEntrySize;

struct Vec3d {
    double x = 0.0, y = 0.0, z = 0.0;
};

// Scalar part last; the default is the identity rotation.
struct Quatd {
    double x = 0.0, y = 0.0, z = 0.0, w = 1.0;
};

struct Posed {
    Quatd orientation;
    Vec3d position;
};

// The head's pose with its derivatives at one instant.
struct HeadState {
    Posed pose;
    Vec3d angularVelocity;     // radians per second
    Vec3d linearVelocity;      // meters per second
    Vec3d angularAcceleration;
    Vec3d linearAcceleration;
    double sampleTime = 0.0;   // seconds of the machine-wide clock
};

// The inertial sensors' latest reading: ten 32-bit fields, in the order of
// the first ten fields of SensorSample.
struct RawSensorFields {
    float accelerometer[3] = {};
    float gyroscope[3] = {};
    float magnetometer[3] = {};
    float temperature = 0.0f;
};

// The content of one slot (its first 328 bytes). A default record has
// identity orientations, zero vectors, zero times and no flags.
struct SharedTrackingRecord {
    HeadState head;
    RawSensorFields rawSensors;
    double rawSampleTime = 0.0;
    Posed cameraPose;
    uint32_t statusFlags = 0;
    uint32_t padding = 0;
    // Carries the tracked sensor frame to the head frame the application sees.
    Posed headOffset;
};

// The history's header. `capacity` and `entrySize` are written with the
// first entry and tell a reader that the history has the layout above; a
// reader finding other values ignores the history.
struct TrackingHistoryHeader {
    uint32_t capacity;
    uint32_t entrySize;
    uint64_t written; // entries completed so far
    uint64_t unused[6];
};

// One publication's head state. Every 8-byte field is stored and loaded
// atomically, so a reader copies it without a lock (tracking_history.cpp).
struct TrackingHistoryEntry {
    uint64_t stamp;
    HeadState head;
};

static_assert(sizeof(Vec3d) == 24);
static_assert(sizeof(Quatd) == 32);
static_assert(sizeof(Posed) == 56);
static_assert(offsetof(Posed, position) == 32);
static_assert(sizeof(HeadState) == 160);
static_assert(sizeof(RawSensorFields) == 40);

static_assert(offsetof(SharedTrackingRecord, head.pose.orientation) == 0);
static_assert(offsetof(SharedTrackingRecord, head.pose.position) == 32);
static_assert(offsetof(SharedTrackingRecord, head.angularVelocity) == 56);
static_assert(offsetof(SharedTrackingRecord, head.linearVelocity) == 80);
static_assert(offsetof(SharedTrackingRecord, head.angularAcceleration) == 104);
static_assert(offsetof(SharedTrackingRecord, head.linearAcceleration) == 128);
static_assert(offsetof(SharedTrackingRecord, head.sampleTime) == 152);
static_assert(offsetof(SharedTrackingRecord, rawSensors) == 160);
static_assert(offsetof(SharedTrackingRecord, rawSampleTime) == 200);
static_assert(offsetof(SharedTrackingRecord, cameraPose.orientation) == 208);
static_assert(offsetof(SharedTrackingRecord, cameraPose.position) == 240);
static_assert(offsetof(SharedTrackingRecord, statusFlags) == 264);
static_assert(offsetof(SharedTrackingRecord, padding) == 268);
static_assert(offsetof(SharedTrackingRecord, headOffset.orientation) == 272);
static_assert(offsetof(SharedTrackingRecord, headOffset.position) == 304);
static_assert(sizeof(SharedTrackingRecord) == 328);
static_assert(sizeof(SharedTrackingRecord) <= TrackingSlotSize);
static_assert(TrackingSlotOffset + 2 * TrackingSlotSize <= TrackingMappingSize);
static_assert(sizeof(TrackingHistoryHeader) == TrackingHistoryEntriesOffset - TrackingHistoryHeaderOffset);
static_assert(offsetof(TrackingHistoryHeader, written) == 8);
static_assert(sizeof(TrackingHistoryEntry) == TrackingHistoryEntrySize);
static_assert(offsetof(TrackingHistoryEntry, head) == 8);
static_assert(TrackingMappingSize <= TrackingHistoryHeaderOffset);
static_assert(TrackingMappingWithHistorySize == 345344);
static_assert(TrackingSlotOffset % alignof(SharedTrackingRecord) == 0 &&
              TrackingSlotSize % alignof(SharedTrackingRecord) == 0);

} // namespace LVR
