#include "hmd/tracking_history.h"

#include "hmd/quaternion.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace LVR {

namespace {

constexpr size_t HeadWords = sizeof(HeadState) / 8;
static_assert(sizeof(HeadState) % 8 == 0);

TrackingHistoryHeader* headerOf(void* mapping)
{
    return reinterpret_cast<TrackingHistoryHeader*>(static_cast<unsigned char*>(mapping) +
                                                    TrackingHistoryHeaderOffset);
}

const TrackingHistoryHeader* headerOf(const void* mapping) { return headerOf(const_cast<void*>(mapping)); }

// The stamp word followed by the head state's words, of entry n.
uint64_t* wordsOf(void* mapping, uint64_t n)
{
    return reinterpret_cast<uint64_t*>(static_cast<unsigned char*>(mapping) + TrackingHistoryEntriesOffset +
                                       size_t(n % TrackingHistoryCapacity) * TrackingHistoryEntrySize);
}

const uint64_t* wordsOf(const void* mapping, uint64_t n) { return wordsOf(const_cast<void*>(mapping), n); }

uint64_t completeStamp(uint64_t n) { return 2 * n + 2; }

// Entry n as it was completed, or false when it is not entry n (not yet
// written, or overwritten by a later one, even during the copy).
bool readEntry(const void* mapping, uint64_t n, HeadState& out)
{
    const uint64_t* words = wordsOf(mapping, n);
    if (__atomic_load_n(&words[0], __ATOMIC_ACQUIRE) != completeStamp(n))
        return false;
    uint64_t copy[HeadWords];
    for (size_t i = 0; i < HeadWords; ++i)
        copy[i] = __atomic_load_n(&words[1 + i], __ATOMIC_RELAXED);
    // A copy that saw any store of a later writer of this place sees its stamp below.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (__atomic_load_n(&words[0], __ATOMIC_RELAXED) != completeStamp(n))
        return false;
    std::memcpy(static_cast<void*>(&out), copy, sizeof out);
    return true;
}

Quatd scaled(const Quatd& q, double s) { return {q.x * s, q.y * s, q.z * s, q.w * s}; }

// From a to b along the shortest arc, fraction f of the way.
Quatd slerp(const Quatd& a, Quatd b, double f)
{
    if (a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w < 0.0)
        b = scaled(b, -1.0);
    const Quatd step = quatMultiply(quatConjugate(a), b);
    const double sine = std::sqrt(step.x * step.x + step.y * step.y + step.z * step.z);
    if (sine == 0.0)
        return a;
    const double half = std::atan2(sine, step.w) * f;
    const double s = std::sin(half) / sine;
    return quatMultiply(a, Quatd{step.x * s, step.y * s, step.z * s, std::cos(half)});
}

Vec3d lerp(const Vec3d& a, const Vec3d& b, double f)
{
    return {a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f, a.z + (b.z - a.z) * f};
}

HeadState interpolate(const HeadState& a, const HeadState& b, double time)
{
    const double f = (time - a.sampleTime) / (b.sampleTime - a.sampleTime);
    HeadState s;
    s.pose.orientation = slerp(a.pose.orientation, b.pose.orientation, f);
    s.pose.position = lerp(a.pose.position, b.pose.position, f);
    s.angularVelocity = lerp(a.angularVelocity, b.angularVelocity, f);
    s.linearVelocity = lerp(a.linearVelocity, b.linearVelocity, f);
    s.angularAcceleration = lerp(a.angularAcceleration, b.angularAcceleration, f);
    s.linearAcceleration = lerp(a.linearAcceleration, b.linearAcceleration, f);
    s.sampleTime = time;
    return s;
}

} // namespace

void appendTrackingHistory(void* mapping, const HeadState& head)
{
    TrackingHistoryHeader* header = headerOf(mapping);
    const uint64_t n = __atomic_load_n(&header->written, __ATOMIC_RELAXED); // this writer's own count
    if (n == 0) {
        __atomic_store_n(&header->capacity, TrackingHistoryCapacity, __ATOMIC_RELAXED);
        __atomic_store_n(&header->entrySize, TrackingHistoryEntrySize, __ATOMIC_RELAXED);
    }
    uint64_t* words = wordsOf(mapping, n);
    __atomic_store_n(&words[0], completeStamp(n) - 1, __ATOMIC_RELAXED);
    // The state's stores stay after the stamp that marks the entry unfinished.
    std::atomic_thread_fence(std::memory_order_release);
    uint64_t copy[HeadWords];
    std::memcpy(copy, &head, sizeof copy);
    for (size_t i = 0; i < HeadWords; ++i)
        __atomic_store_n(&words[1 + i], copy[i], __ATOMIC_RELAXED);
    __atomic_store_n(&words[0], completeStamp(n), __ATOMIC_RELEASE);
    __atomic_store_n(&header->written, n + 1, __ATOMIC_RELEASE);
}

HistoryRead readTrackingHistory(const void* mapping, double time, HeadState& out)
{
    const TrackingHistoryHeader* header = headerOf(mapping);
    uint64_t written = __atomic_load_n(&header->written, __ATOMIC_ACQUIRE);
    if (written == 0 || __atomic_load_n(&header->capacity, __ATOMIC_RELAXED) != TrackingHistoryCapacity ||
        __atomic_load_n(&header->entrySize, __ATOMIC_RELAXED) != TrackingHistoryEntrySize)
        return HistoryRead::None;

    // The newest entry; again only while the writer laps the whole history
    // between the count and the copy.
    HeadState later;
    while (!readEntry(mapping, written - 1, later))
        written = __atomic_load_n(&header->written, __ATOMIC_ACQUIRE);
    uint64_t high = written - 1;
    if (time >= later.sampleTime) {
        out = later;
        return HistoryRead::Kept;
    }
    // The first entry later than `time` among the last `capacity` ones. An
    // entry no longer readable was overwritten, and every one before it too:
    // it counts as earlier than `time`. `later` is always entry `high`.
    uint64_t low = written > TrackingHistoryCapacity ? written - TrackingHistoryCapacity : 0;
    while (low < high) {
        const uint64_t middle = low + (high - low) / 2;
        HeadState m;
        if (readEntry(mapping, middle, m) && m.sampleTime > time) {
            high = middle;
            later = m;
        } else {
            low = middle + 1;
        }
    }
    HeadState earlier;
    if (high == 0 || !readEntry(mapping, high - 1, earlier)) {
        out = later;
        return HistoryRead::OlderThanKept;
    }
    out = interpolate(earlier, later, time);
    return HistoryRead::Kept;
}

} // namespace LVR
