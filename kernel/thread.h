// Runtime threads on pthreads, and the process-wide set of running threads
// that RuntimeSystem::destroy waits on and joins.
#pragma once

#include "kernel/ref_count.h"
#include "kernel/sync.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace LVR {

class Thread;
using ThreadFunction = int (*)(Thread* thread, void* userData);

enum ThreadFlags : uint32_t {
    ThreadFlag_Finished = 2,
    ThreadFlag_StartSuspended = 8,
};

enum ThreadPriority : int32_t {
    ThreadPriority_Critical = 0,
    ThreadPriority_Highest = 1,
    ThreadPriority_AboveNormal = 2,
    ThreadPriority_Normal = 3,
    ThreadPriority_BelowNormal = 4,
    ThreadPriority_Lowest = 5,
    ThreadPriority_Idle = 6,
};

enum ThreadRunState : int32_t {
    ThreadState_NotRunning = 0,
    ThreadState_Running = 1,
    ThreadState_Suspended = 2,
};

class Thread : public RefCountBase<Thread> {
public:
    explicit Thread(size_t stackSize = 0, int32_t affinity = -1);
    Thread(ThreadFunction function, void* userData, size_t stackSize = 0, int32_t affinity = -1);
    ~Thread() override;

    // The thread body. The default calls the thread function, or returns 0.
    virtual int run();
    virtual void beforeExit() {}
    // Refuses state 0 and a positive suspend count. Any non-zero state runs at once.
    virtual bool start(int32_t state = ThreadState_Running);
    // Ends the calling thread early; called on the thread itself.
    [[noreturn]] virtual void exit(int code);
    // Names this object's thread for debuggers (at most 15 characters are
    // kept); nothing before it has started.
    virtual void nameForDebugger(const char* name);

    // 0: no wait; positive: wait up to that many milliseconds; negative: wait
    // until the body has ended. Returns whether it has ended; a thread that was
    // never started returns false at once.
    bool join(int32_t maxWaitMs = -1);
    static bool sleepMs(uint32_t ms);

    bool isFinished() const { return flags.load(std::memory_order_acquire) & ThreadFlag_Finished; }
    uint32_t threadFlags() const { return flags.load(std::memory_order_acquire); }
    int32_t exitCode() const { return exitCodeValue.load(std::memory_order_acquire); }
    uint64_t threadId() const { return threadIdValue.load(std::memory_order_acquire); }
    void setPriority(int32_t p) { priority = p; }
    int32_t getPriority() const { return priority; }

    // The nice value each priority maps to (best effort; a refused change is ignored).
    static int niceValueFor(int32_t priority);

private:
    static void* threadEntry(void* argument);
    void markFinished();
    void setFlag(uint32_t bit);
    void clearFlag(uint32_t bit);

    ThreadFunction function = nullptr;
    void* userData = nullptr;
    std::atomic<uint32_t> flags{0};
    std::atomic<int32_t> suspendCount{0};
    size_t stackSize;
    int32_t affinity;
    int32_t priority = ThreadPriority_Normal;
    pthread_t handle{};
    bool hasHandle = false;
    std::atomic<uint64_t> threadIdValue{0};
    std::atomic<int32_t> exitCodeValue{0};

    // Signalled when Finished is set; join waits on it.
    std::mutex finishLock;
    std::condition_variable finishSignal;
};

// Every started thread until its body ends, and every OS thread that has
// left it and is still to be joined. The set owns the joining: a thread object
// may be gone long before its OS thread has returned from the runtime's code.
class RunningThreadSet : public NewOverrideBase {
public:
    // Also joins the OS threads that have already left.
    static void add(Thread* thread);
    // Undoes add for a thread whose OS thread never started.
    static void remove(Thread* thread);
    // Called on the thread itself before its last release of the object:
    // the thread leaves the set, and its OS thread is joined later.
    static void leave(Thread* thread);
    // Waits until every started thread has left, joins every OS thread (so
    // none still runs the runtime's code), then frees the set.
    static void destroyAfterAllFinished();

private:
    struct PointerHash {
        size_t operator()(Thread* t) const
        {
            const auto p = reinterpret_cast<uintptr_t>(t);
            return p ^ (p >> 6);
        }
    };

    RunningThreadSet();
    void waitAllFinished();
    // Joins the OS threads that have left (under the mutex).
    void joinLeft();

    std::unordered_set<Thread*, PointerHash, std::equal_to<Thread*>, StdAllocator<Thread*>> threads;
    std::vector<pthread_t, StdAllocator<pthread_t>> left;
    SyncMutex mutex{true};
    ThreadCondition allFinished;
};

} // namespace LVR
