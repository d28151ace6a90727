#include "kernel/thread.h"
#include "support/live_threads.h"
#include "support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace LVR;
using Test::liveThreadCount;
using Test::settledLiveThreadCount;

class ThreadTest : public LVR::Test::RuntimeTest {};

struct Gate {
    std::atomic<bool> open{false};
    std::atomic<bool> entered{false};
};

int waitAtGate(Thread*, void* data)
{
    auto* gate = static_cast<Gate*>(data);
    gate->entered = true;
    while (!gate->open)
        Thread::sleepMs(1);
    return 7;
}

TEST_F(ThreadTest, JoinWaitsAsAskedAndKeepsTheExitCode)
{
    Gate gate;
    Ptr<Thread> thread = Ptr<Thread>::adopt(new Thread(&waitAtGate, &gate));
    ASSERT_TRUE(thread->start());
    while (!gate.entered)
        Thread::sleepMs(1);

    EXPECT_FALSE(thread->join(0)) << "still running";
    EXPECT_FALSE(thread->join(20)) << "a bounded wait times out";
    EXPECT_EQ(thread->refCount(), 2) << "the running thread holds a reference";

    gate.open = true;
    EXPECT_TRUE(thread->join(-1));
    EXPECT_TRUE(thread->join(0)) << "a finished thread joins any number of times";
    EXPECT_EQ(thread->exitCode(), 7);
    EXPECT_TRUE(thread->threadFlags() & ThreadFlag_Finished);
    EXPECT_NE(thread->threadId(), 0u);
}

TEST_F(ThreadTest, StartRefusesStateZeroAndNeverStartedJoinIsImmediate)
{
    Ptr<Thread> thread = Ptr<Thread>::adopt(new Thread());
    EXPECT_FALSE(thread->start(ThreadState_NotRunning));
    EXPECT_FALSE(thread->join(0));
    EXPECT_FALSE(thread->join(-1)) << "nothing to wait for";
    EXPECT_FALSE(thread->join(50));
}

TEST_F(ThreadTest, SuspendedStartRunsAtOnceWithTheFlagCleared)
{
    struct Probe : Thread {
        int run() override { return (threadFlags() & ThreadFlag_StartSuspended) ? 1 : 2; }
    };
    Ptr<Thread> thread = Ptr<Thread>::adopt(new Probe);
    ASSERT_TRUE(thread->start(ThreadState_Suspended));
    EXPECT_TRUE(thread->join(-1));
    EXPECT_EQ(thread->exitCode(), 2);
}

TEST_F(ThreadTest, ExitEndsTheBodyEarlyWithoutExitCode)
{
    static std::atomic<bool> afterExit;
    afterExit = false;
    struct Quitter : Thread {
        int run() override
        {
            exit(5);
            afterExit = true;
            return 9;
        }
        void beforeExit() override { sawBeforeExit = true; }
        std::atomic<bool> sawBeforeExit{false};
    };
    auto* quitter = new Quitter;
    Ptr<Thread> thread = Ptr<Thread>::adopt(quitter);
    ASSERT_TRUE(thread->start());
    EXPECT_TRUE(thread->join(-1));
    EXPECT_FALSE(afterExit);
    EXPECT_TRUE(quitter->sawBeforeExit);
    EXPECT_EQ(thread->exitCode(), 0);
}

TEST_F(ThreadTest, NamePriorityAndAffinityReachTheSystemThread)
{
    // The last processor this process may run on, and the nice value the
    // thread inherits from this one.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    int target = -1;
    for (int cpu = 0; cpu < 32; ++cpu)
        if (CPU_ISSET(cpu, &allowed))
            target = cpu;
    if (target < 0)
        GTEST_SKIP() << "no processor below 32 is allowed";
    errno = 0;
    const int inherited = getpriority(PRIO_PROCESS, 0);
    ASSERT_EQ(errno, 0);

    struct Inspect : Thread {
        explicit Inspect(int cpu) : Thread(0x20000, int32_t(1u << cpu)) {}
        int run() override
        {
            nameForDebugger("NetClientWithALongName");
            pthread_getname_np(pthread_self(), name, sizeof name);
            cpu = sched_getcpu();
            errno = 0;
            nice = getpriority(PRIO_PROCESS, 0);
            return 0;
        }
        char name[32] = {};
        int cpu = -1;
        int nice = -100;
    };
    auto* inspect = new Inspect(target);
    inspect->setPriority(ThreadPriority_Lowest);
    Ptr<Thread> thread = Ptr<Thread>::adopt(inspect);
    ASSERT_TRUE(thread->start());
    ASSERT_TRUE(thread->join(-1));
    EXPECT_STREQ(inspect->name, "NetClientWithAL");
    EXPECT_EQ(inspect->cpu, target) << "a one-processor mask keeps it there";
    const int lowest = Thread::niceValueFor(ThreadPriority_Lowest);
    if (inherited <= lowest)
        EXPECT_EQ(inspect->nice, lowest);
    else // a process already nicer may not be allowed back down
        EXPECT_TRUE(inspect->nice == lowest || inspect->nice == inherited) << inspect->nice;
}

TEST_F(ThreadTest, NameForDebuggerNamesTheObjectsThreadNotTheCaller)
{
    char before[32] = {};
    pthread_getname_np(pthread_self(), before, sizeof before);
    Gate gate;
    Ptr<Thread> thread = Ptr<Thread>::adopt(new Thread(&waitAtGate, &gate));
    thread->nameForDebugger("NotStarted"); // nothing to name yet
    ASSERT_TRUE(thread->start());
    while (!gate.entered)
        Thread::sleepMs(1);

    thread->nameForDebugger("Worker");
    std::ifstream comm("/proc/self/task/" + std::to_string(thread->threadId()) + "/comm");
    std::string name;
    std::getline(comm, name);
    EXPECT_EQ(name, "Worker");
    char after[32] = {};
    pthread_getname_np(pthread_self(), after, sizeof after);
    EXPECT_STREQ(after, before) << "the caller keeps its name";

    gate.open = true;
    EXPECT_TRUE(thread->join(-1));
}

TEST_F(ThreadTest, StartWithoutMemoryForTheRunningSetTakesNoReference)
{
    Ptr<Thread> thread = Ptr<Thread>::adopt(new Thread([](Thread*, void*) { return 0; }, nullptr));
    allocator.failAfter = allocator.allocations.load(); // the first start creates the set
    EXPECT_THROW(thread->start(), std::bad_alloc);
    allocator.failAfter = -1;
    EXPECT_EQ(thread->refCount(), 1);
    EXPECT_FALSE(thread->join(0));
}

TEST_F(ThreadTest, DestroyWaitsForThreadsTheOwnerAlreadyLetGo)
{
    static std::atomic<bool> ended;
    ended = false;
    auto* thread = new Thread([](Thread*, void*) {
        Thread::sleepMs(50);
        ended = true;
        return 0;
    }, nullptr);
    ASSERT_TRUE(thread->start());
    thread->release(); // the running thread keeps the object alive
    RuntimeSystem::destroy();
    EXPECT_TRUE(ended);
    EXPECT_EQ(allocator.live.load(), 0);
    RuntimeSystem::init(Log::defaultLog(), &allocator); // for TearDown
}

// An allocator that hands out again the block freed last of the size asked,
// and lets a thread other than the test's linger in a free, as a busy
// machine may: a new thread's object can then take the address of one whose
// system thread is still finishing.
class RecyclingAllocator : public Allocator {
public:
    explicit RecyclingAllocator(std::chrono::milliseconds linger) : linger(linger) {}
    ~RecyclingAllocator()
    {
        for (auto& [block, size] : freed)
            std::free(block);
    }
    void* allocate(size_t size) override
    {
        std::lock_guard<std::mutex> guard(lock);
        ++live;
        for (auto it = freed.rbegin(); it != freed.rend(); ++it)
            if (it->second == size) {
                void* block = it->first;
                freed.erase(std::next(it).base());
                sizes[block] = size;
                return block;
            }
        void* block = std::malloc(size ? size : 1);
        sizes[block] = size;
        return block;
    }
    void* reallocate(void* block, size_t newSize) override
    {
        void* moved = allocate(newSize);
        if (block) {
            size_t oldSize;
            {
                std::lock_guard<std::mutex> guard(lock);
                oldSize = sizes[block];
            }
            std::memcpy(moved, block, std::min(oldSize, newSize));
            deallocate(block);
        }
        return moved;
    }
    void deallocate(void* block) override
    {
        if (!block)
            return;
        {
            std::lock_guard<std::mutex> guard(lock);
            --live;
            freed.emplace_back(block, sizes[block]);
            sizes.erase(block);
        }
        if (std::this_thread::get_id() != testThread)
            std::this_thread::sleep_for(linger);
    }

    std::atomic<long> live{0};

private:
    const std::chrono::milliseconds linger;
    const std::thread::id testThread = std::this_thread::get_id();
    std::mutex lock;
    std::map<void*, size_t> sizes;
    std::vector<std::pair<void*, size_t>> freed;
};

// A thread that has returned frees its object and, slowed down, has not yet
// finished when the next thread's object takes the same address. Shut-down
// still waits for and joins the newer thread, which is still running.
TEST_F(ThreadTest, AThreadObjectAtARecycledAddressIsStillWaitedFor)
{
    RuntimeSystem::destroy();
    EXPECT_EQ(allocator.live.load(), 0);
    {
        RecyclingAllocator recycling(std::chrono::milliseconds(50));
        RuntimeSystem::init(Log::defaultLog(), &recycling);
        std::thread([] {}).join(); // a sanitizer's own thread starts with the first one
        const size_t before = liveThreadCount();
        static std::atomic<bool> firstMayReturn, secondEnded;
        firstMayReturn = secondEnded = false;

        auto* first = new Thread([](Thread*, void*) {
            while (!firstMayReturn)
                Thread::sleepMs(1);
            return 0;
        }, nullptr);
        ASSERT_TRUE(first->start());
        first->release(); // the first thread's own release frees its object
        // It returns and lingers in that free.
        firstMayReturn = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        auto* second = new Thread([](Thread*, void*) {
            Thread::sleepMs(150);
            secondEnded = true;
            return 0;
        }, nullptr);
        ASSERT_TRUE(second->start());
        second->release();

        RuntimeSystem::destroy();
        EXPECT_TRUE(secondEnded) << "shut-down returned while a started thread still ran";
        EXPECT_EQ(recycling.live.load(), 0);
        EXPECT_EQ(settledLiveThreadCount(before), before);
    }
    RuntimeSystem::init(Log::defaultLog(), &allocator); // for TearDown
}

TEST_F(ThreadTest, ManyShortThreadsLeaveNothingBehind)
{
    for (int i = 0; i < 50; ++i) {
        auto* thread = new Thread([](Thread*, void*) { return 0; }, nullptr);
        ASSERT_TRUE(thread->start());
        thread->release();
    }
    RuntimeSystem::destroy();
    EXPECT_EQ(allocator.live.load(), 0);
    RuntimeSystem::init(Log::defaultLog(), &allocator);
}


// Work a thread still does after its body has returned: the destructor of a
// thread-local object runs when the system thread exits.
struct SlowThreadExit {
    bool used = false;
    ~SlowThreadExit()
    {
        if (used)
            Thread::sleepMs(20);
    }
};

int bodyWithSlowExit(Thread*, void*)
{
    static thread_local SlowThreadExit slow;
    slow.used = true;
    return 3;
}

TEST_F(ThreadTest, DestroyReturnsOnlyOnceEveryStartedSystemThreadHasEnded)
{
    // Threads whose objects are let go at once, and one that its owner keeps:
    // when destroy returns, the process has exactly the threads it had before
    // (none may still be on its way out). A sanitizer starts a thread of its
    // own with the process's first thread, so one is started before counting.
    std::thread([] {}).join();
    for (int round = 0; round < 5; ++round) {
        const size_t before = liveThreadCount();
        Ptr<Thread> kept = Ptr<Thread>::adopt(new Thread(bodyWithSlowExit, nullptr));
        ASSERT_TRUE(kept->start());
        for (int i = 0; i < 4; ++i) {
            auto* thread = new Thread(bodyWithSlowExit, nullptr);
            ASSERT_TRUE(thread->start());
            thread->release();
        }
        RuntimeSystem::destroy();
        ASSERT_EQ(settledLiveThreadCount(before), before) << "round " << round;
        EXPECT_EQ(kept->exitCode(), 3);
        RuntimeSystem::init(Log::defaultLog(), &allocator);
        kept = Ptr<Thread>(); // its memory goes back to the allocator it came from
    }
}

TEST_F(ThreadTest, ThreadsThatEndedBeforeTheNextStartAreJoinedByIt)
{
    const size_t before = liveThreadCount();
    for (int i = 0; i < 30; ++i) {
        Ptr<Thread> thread = Ptr<Thread>::adopt(new Thread([](Thread*, void*) { return 0; }, nullptr));
        ASSERT_TRUE(thread->start());
        ASSERT_TRUE(thread->join(-1));
    }
    // Each start joined the ones that had ended: at most the last one is
    // still there (its body is over; it may be returning).
    EXPECT_LE(settledLiveThreadCount(before), before + 1);
}

} // namespace
