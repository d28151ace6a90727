#include "kernel/thread.h"

#include "kernel/section_lock.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace LVR {

namespace {

// Written under runningSetLock(); read without it by add and remove, which
// then take only the set's own mutex.
std::atomic<RunningThreadSet*> runningSet{nullptr};

SectionLock& runningSetLock()
{
    static SectionLock lock;
    return lock;
}

} // namespace

Thread::Thread(size_t stack, int32_t affinityMask) : stackSize(stack), affinity(affinityMask) {}

Thread::Thread(ThreadFunction f, void* data, size_t stack, int32_t affinityMask)
    : function(f), userData(data), stackSize(stack), affinity(affinityMask)
{
}

// The running-thread set joins the OS thread; the object only forgets it.
Thread::~Thread() = default;

int Thread::run() { return function ? function(this, userData) : 0; }

void Thread::setFlag(uint32_t bit)
{
    uint32_t old = flags.load(std::memory_order_relaxed);
    while (!flags.compare_exchange_weak(old, old | bit, std::memory_order_acq_rel)) {
    }
}

void Thread::clearFlag(uint32_t bit)
{
    uint32_t old = flags.load(std::memory_order_relaxed);
    while (!flags.compare_exchange_weak(old, old & ~bit, std::memory_order_acq_rel)) {
    }
}

bool Thread::start(int32_t state)
{
    if (state == ThreadState_NotRunning || suspendCount.load() > 0)
        return false;
    hasHandle = false;
    // Adding may throw when memory runs out; the reference held for the
    // running thread is taken only once it is listed.
    RunningThreadSet::add(this);
    addRef();
    exitCodeValue = 0;
    suspendCount = 0;
    flags.store(state == ThreadState_Running ? 0u : uint32_t(ThreadFlag_StartSuspended), std::memory_order_release);

    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    if (stackSize)
        pthread_attr_setstacksize(&attributes, stackSize < size_t(PTHREAD_STACK_MIN) ? size_t(PTHREAD_STACK_MIN) : stackSize);
    const int failed = pthread_create(&handle, &attributes, &Thread::threadEntry, this);
    pthread_attr_destroy(&attributes);
    if (failed) {
        flags.store(0);
        RunningThreadSet::remove(this);
        release();
        return false;
    }
    hasHandle = true;
    return true;
}

int Thread::niceValueFor(int32_t p)
{
    switch (p) {
    case ThreadPriority_Critical: return -15;
    case ThreadPriority_Highest: return -10;
    case ThreadPriority_AboveNormal: return -5;
    case ThreadPriority_BelowNormal: return 5;
    case ThreadPriority_Lowest: return 10;
    case ThreadPriority_Idle: return 19;
    default: return 0;
    }
}

void* Thread::threadEntry(void* argument)
{
    auto* self = static_cast<Thread*>(argument);
    if (self->affinity != -1) {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (unsigned cpu = 0; cpu < 32; ++cpu)
            if (uint32_t(self->affinity) & (1u << cpu))
                CPU_SET(cpu, &set);
        pthread_setaffinity_np(pthread_self(), sizeof set, &set);
    }
    const int nice = niceValueFor(self->priority);
    if (nice != 0)
        setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), nice);
    self->threadIdValue.store(static_cast<uint64_t>(syscall(SYS_gettid)), std::memory_order_release);
    self->clearFlag(ThreadFlag_StartSuspended);

    self->exitCodeValue.store(self->run(), std::memory_order_release);

    self->markFinished();
    // The set is left while this thread still holds the object, so no newer
    // thread's object can take its address and be listed in its place. The
    // join that follows waits for the release below too.
    RunningThreadSet::leave(self);
    self->release();
    return nullptr;
}

void Thread::markFinished()
{
    std::lock_guard<std::mutex> guard(finishLock);
    setFlag(ThreadFlag_Finished);
    finishSignal.notify_all();
}

void Thread::exit(int)
{
    beforeExit();
    markFinished();
    RunningThreadSet::leave(this);
    release();
    pthread_exit(nullptr);
}

void Thread::nameForDebugger(const char* name)
{
    if (!name)
        return;
    // This object's thread: the caller itself from inside the body (the
    // handle may not be stored yet), else the handle of the started thread.
    const bool onItself = threadId() == static_cast<uint64_t>(syscall(SYS_gettid));
    if (!onItself && !hasHandle)
        return;
    char shortName[16];
    std::strncpy(shortName, name, sizeof shortName - 1);
    shortName[sizeof shortName - 1] = '\0';
    pthread_setname_np(onItself ? pthread_self() : handle, shortName);
}

bool Thread::join(int32_t maxWaitMs)
{
    // A thread that was never started has nothing to wait for.
    if (maxWaitMs == 0 || !hasHandle)
        return isFinished();
    std::unique_lock<std::mutex> guard(finishLock);
    if (maxWaitMs > 0)
        finishSignal.wait_for(guard, std::chrono::milliseconds(maxWaitMs), [this] { return isFinished(); });
    else
        finishSignal.wait(guard, [this] { return isFinished(); });
    return isFinished();
}

bool Thread::sleepMs(uint32_t ms)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return true;
}

RunningThreadSet::RunningThreadSet() : threads(8) {}

void RunningThreadSet::add(Thread* thread)
{
    // Shut-down holds the process-wide lock while it waits for the running
    // threads, and a running thread may start another one meanwhile: once the
    // set exists, adding takes only the set's mutex, which the wait releases.
    RunningThreadSet* set = runningSet.load(std::memory_order_acquire);
    if (!set) {
        SectionLock::Scoped guard(runningSetLock());
        set = runningSet.load(std::memory_order_acquire);
        if (!set) {
            set = new RunningThreadSet();
            runningSet.store(set, std::memory_order_release);
        }
    }
    SyncMutex::Scoped lock(set->mutex);
    set->joinLeft();
    // Room for every listed thread to leave without allocating; either step
    // may throw when memory runs out, and then nothing is listed.
    set->left.reserve(set->threads.size() + 1);
    set->threads.insert(thread);
}

void RunningThreadSet::remove(Thread* thread)
{
    RunningThreadSet* set = runningSet.load(std::memory_order_acquire);
    if (!set)
        return;
    SyncMutex::Scoped lock(set->mutex);
    set->threads.erase(thread);
    if (set->threads.empty())
        set->allFinished.notify();
}

void RunningThreadSet::leave(Thread* thread)
{
    RunningThreadSet* set = runningSet.load(std::memory_order_acquire);
    if (!set)
        return;
    SyncMutex::Scoped lock(set->mutex);
    set->left.push_back(pthread_self()); // within the room add reserved
    set->threads.erase(thread);
    if (set->threads.empty())
        set->allFinished.notify();
}

void RunningThreadSet::joinLeft()
{
    // A thread that has left no longer needs the mutex: it only returns.
    for (pthread_t handle : left)
        pthread_join(handle, nullptr);
    left.clear();
}

void RunningThreadSet::waitAllFinished()
{
    SyncMutex::Scoped lock(mutex);
    while (!threads.empty())
        allFinished.wait(mutex, WaitInfinite);
}

void RunningThreadSet::destroyAfterAllFinished()
{
    SectionLock::Scoped guard(runningSetLock());
    RunningThreadSet* set = runningSet.load(std::memory_order_acquire);
    if (!set)
        return;
    set->waitAllFinished();
    {
        SyncMutex::Scoped lock(set->mutex);
        set->joinLeft();
    }
    runningSet.store(nullptr, std::memory_order_release);
    delete set;
}

} // namespace LVR
