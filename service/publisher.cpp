#include "service/publisher.h"

#include "hmd/quaternion.h"
#include "hmd/tracking_writer.h"
#include "kernel/clock.h"

#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace LVR::Service {

namespace {

constexpr double Gravity = 9.80665;

Vec3d rotate(const Quatd& q, const Vec3d& v)
{
    const Quatd r = quatMultiply(quatMultiply(q, Quatd{v.x, v.y, v.z, 0.0}), quatConjugate(q));
    return {r.x, r.y, r.z};
}

timespec toTimespec(int64_t ns) { return {time_t(ns / 1000000000), long(ns % 1000000000)}; }

} // namespace

SharedTrackingRecord composeRecord(const HeadState& head, const HeadsetModel& model)
{
    SharedTrackingRecord r;
    r.head = head;
    r.statusFlags = model.statusFlags;
    r.cameraPose = model.cameraPose;
    // What the headset's inertial sensors would read: the specific force
    // (gravity's reaction plus the motion) and the turn rate, both in the
    // sensor's own frame, and the earth's field.
    const Quatd toSensor = quatConjugate(head.pose.orientation);
    const Vec3d a = head.linearAcceleration;
    const Vec3d force = rotate(toSensor, {a.x, a.y + Gravity, a.z});
    const Vec3d field = rotate(toSensor, {0.0, -0.4, -0.2}); // gauss, pointing north and down
    r.rawSensors.accelerometer[0] = float(force.x);
    r.rawSensors.accelerometer[1] = float(force.y);
    r.rawSensors.accelerometer[2] = float(force.z);
    r.rawSensors.gyroscope[0] = float(head.angularVelocity.x);
    r.rawSensors.gyroscope[1] = float(head.angularVelocity.y);
    r.rawSensors.gyroscope[2] = float(head.angularVelocity.z);
    r.rawSensors.magnetometer[0] = float(field.x);
    r.rawSensors.magnetometer[1] = float(field.y);
    r.rawSensors.magnetometer[2] = float(field.z);
    r.rawSensors.temperature = 31.5f;
    r.rawSampleTime = head.sampleTime;
    return r;
}

Publisher::Publisher(HeadMotion& motion, const HeadsetModel& model, double rateHz, MotionCsvWriter* recorder)
    : motion(motion), model(model), periodNs(int64_t(std::llround(1e9 / rateHz))), recorder(recorder)
{
}

void Publisher::start() { thread = std::thread([this] { run(); }); }

void Publisher::stop()
{
    {
        std::lock_guard<std::mutex> guard(lock);
        stopping = true;
    }
    wake.notify_all();
    if (thread.joinable())
        thread.join();
}

void Publisher::addRecord(int32_t hmdId, const Ptr<SharedMemory>& block)
{
    {
        std::lock_guard<std::mutex> guard(lock);
        targets.push_back({hmdId, block});
        const SharedTrackingRecord r = composeRecord(motion.sample(SystemClock::seconds()), model);
        TrackingWriter(block->getData(), size_t(block->getSize())).publish(r);
    }
    wake.notify_all();
}

void Publisher::removeRecord(int32_t hmdId)
{
    Ptr<SharedMemory> gone; // released after the lock
    std::lock_guard<std::mutex> guard(lock);
    auto found = std::find_if(targets.begin(), targets.end(), [&](const Target& t) { return t.hmdId == hmdId; });
    if (found == targets.end())
        return;
    gone = found->block;
    targets.erase(found);
}

size_t Publisher::recordCount()
{
    std::lock_guard<std::mutex> guard(lock);
    return targets.size();
}

void Publisher::publishNow()
{
    const double now = SystemClock::seconds();
    const SharedTrackingRecord r = composeRecord(motion.sample(now), model);
    for (const Target& t : targets)
        TrackingWriter(t.block->getData(), size_t(t.block->getSize())).publish(r);
    if (recorder)
        recorder->write(now, r.head.pose);
    published.fetch_add(1, std::memory_order_relaxed);
}

void Publisher::run()
{
    // Readers expect a fresh state every period, so the publisher goes
    // before ordinary work where the system allows it (it sleeps between
    // ticks and works for microseconds); where it does not, it runs as is.
    sched_param realTime{};
    realTime.sched_priority = 10;
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &realTime);
    std::unique_lock<std::mutex> guard(lock);
    int64_t next = int64_t(SystemClock::nanoseconds());
    while (!stopping) {
        if (targets.empty()) {
            wake.wait(guard, [this] { return stopping || !targets.empty(); });
            next = int64_t(SystemClock::nanoseconds());
            continue;
        }
        publishNow();
        guard.unlock();
        next += periodNs;
        const int64_t now = int64_t(SystemClock::nanoseconds());
        // After a stall (a busy machine) start the beat again from now
        // instead of publishing the missed ticks in a burst.
        if (next < now - periodNs)
            next = now;
        const timespec until = toTimespec(next);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
        guard.lock();
    }
}

} // namespace LVR::Service
