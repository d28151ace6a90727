// Blocking primitives: a mutex with an explicit owner and lock count, and a
// condition with a FIFO waiter queue, pooled waiter events and time-outs.
#pragma once

#include "kernel/allocator.h"
#include "kernel/section_lock.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace LVR {

constexpr uint32_t WaitInfinite = 0xFFFFFFFFu;

class SyncMutex : public NewOverrideBase {
public:
    explicit SyncMutex(bool recursive = true);
    ~SyncMutex();
    SyncMutex(const SyncMutex&) = delete;
    SyncMutex& operator=(const SyncMutex&) = delete;

    // Returns 0 once the caller holds the mutex.
    int lock();
    void unlock();

    bool isRecursive() const { return recursive; }
    // How many times the holder has locked it; 0 when the caller does not hold it.
    int32_t lockCountHeldByCaller() const;

    class Scoped {
    public:
        explicit Scoped(SyncMutex& m) : mutex(m) { mutex.lock(); }
        ~Scoped() { mutex.unlock(); }
        Scoped(const Scoped&) = delete;
        Scoped& operator=(const Scoped&) = delete;

    private:
        SyncMutex& mutex;
    };

private:
    friend class ThreadCondition;
    void acquireOnce();

    pthread_mutex_t handle;
    std::atomic<pthread_t> owner{};
    std::atomic<bool> owned{false};
    bool recursive;
    int32_t lockCount = 0;
};

class ThreadCondition : public NewOverrideBase {
public:
    ThreadCondition() = default;
    ~ThreadCondition();
    ThreadCondition(const ThreadCondition&) = delete;
    ThreadCondition& operator=(const ThreadCondition&) = delete;

    // The caller holds `mutex` (any recursion depth). Releases it completely,
    // waits for a notify or the time-out (WaitInfinite waits for ever), then
    // re-acquires it to the same depth. False on time-out, and at once without
    // touching anything when the caller does not hold the mutex.
    bool wait(SyncMutex& mutex, uint32_t timeoutMs = WaitInfinite);
    // Wakes the oldest waiter.
    void notify();
    // Wakes every waiter, oldest first.
    void notifyAll();

private:
    struct Waiter : NewOverrideBase {
        std::mutex lock;
        std::condition_variable signalled;
        bool set = false;
        Waiter* next = nullptr;
        Waiter* previous = nullptr;
    };

    void unlinkLocked(Waiter* w);
    static void signal(Waiter* w);

    SectionLock section;
    Waiter* freeList = nullptr;
    Waiter* head = nullptr;
    Waiter* tail = nullptr;
};

} // namespace LVR
