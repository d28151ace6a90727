// The publishing thread: at a fixed rate on the machine-wide clock it samples
// the head motion and writes the state into every HMD's shared tracking
// record with the two-slot protocol. It sleeps while no record exists.
#pragma once

#include "kernel/allocator.h"
#include "kernel/shared_memory.h"
#include "service/head_motion.h"
#include "service/headset_model.h"
#include "service/motion_csv.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace LVR::Service {

// The record the publisher writes for one head state of the model.
SharedTrackingRecord composeRecord(const HeadState& head, const HeadsetModel& model);

class Publisher {
public:
    // `recorder`, when open, receives every published pose.
    Publisher(HeadMotion& motion, const HeadsetModel& model, double rateHz, MotionCsvWriter* recorder);
    ~Publisher() { stop(); }
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    void start();
    void stop();

    // Writes the current state into the block at once, then at every tick.
    void addRecord(int32_t hmdId, const Ptr<SharedMemory>& block);
    // Stops writing the HMD's block and lets it go.
    void removeRecord(int32_t hmdId);
    size_t recordCount();
    uint64_t publishedCount() const { return published.load(std::memory_order_relaxed); }

private:
    struct Target {
        int32_t hmdId;
        Ptr<SharedMemory> block;
    };

    void run();
    void publishNow();

    HeadMotion& motion;
    const HeadsetModel& model;
    const int64_t periodNs;
    MotionCsvWriter* recorder;
    std::mutex lock;
    std::condition_variable wake;
    std::vector<Target, StdAllocator<Target>> targets;
    bool stopping = false;
    std::thread thread;
    std::atomic<uint64_t> published{0};
};

} // namespace LVR::Service
