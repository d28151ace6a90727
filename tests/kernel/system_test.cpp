/*
 * Runs the runtime through init and destroy and checks what shut-down does to singletons that own
 * threads. Destroy first asks the registered singletons to stop their threads, newest first, then
 * waits for the threads, then destroys the singletons in the same order; test singletons write
 * these steps to a shared journal. The runtime is process-wide, so each test that starts it ends
 * it again, and a counting allocator shows whether memory was left behind.
 */
#include "kernel/system.h"
#include "kernel/thread.h"
#include "support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace LVR;
using LVR::Test::CountingAllocator;

// What the singletons and their threads did, in order.
std::mutex journalLock;
// Worker threads append too, hence the lock in note. Tests may read it without the lock once
// destroy has returned, because the threads have ended by then.
std::vector<std::string> journal;

void note(const std::string& what)
{
    std::lock_guard<std::mutex> guard(journalLock);
    journal.push_back(what);
}

// A singleton that owns a worker thread running until it is asked to stop.
template <char Tag>
class Worker : public SystemSingletonBase<Worker<Tag>>, public NewOverrideBase {
public:
    Worker()
    {
        // Registration order fixes the shut-down order. The this-> is needed since the base class
        // depends on Tag and its members are not found by plain name.
        this->registerForShutdown();
        thread = new Thread(&Worker::body, this);
        thread->start();
    }
    // Drops the reference only; shut-down has already waited for the thread, which uses this
    // object until it returns.
    ~Worker() { thread->release(); }

    void stopThreadsAtShutdown() override
    {
        note(std::string("stop ") + Tag);
        stop = true;
    }
    void destroyAtShutdown() override
    {
        note(std::string("destroy ") + Tag);
        SystemSingletonBase<Worker<Tag>>::destroyAtShutdown();
    }

private:
    static int body(Thread*, void* self)
    {
        while (!static_cast<Worker*>(self)->stop)
            Thread::sleepMs(1);
        Thread::sleepMs(20); // finish well after the stop request
        note(std::string("thread ") + Tag + " ended");
        return 0;
    }

    Thread* thread;
    // Initialised before the constructor body starts the thread, so the thread reads a set value
    // from the beginning.
    std::atomic<bool> stop{false};
};

// A singleton whose thread starts another thread after shut-down has begun
// waiting for the running threads.
class Spawner : public SystemSingletonBase<Spawner>, public NewOverrideBase {
public:
    Spawner()
    {
        registerForShutdown();
        thread = new Thread(&Spawner::body, this);
        thread->start();
    }
    ~Spawner() { thread->release(); }

    void stopThreadsAtShutdown() override { stop = true; }

private:
    static int body(Thread*, void* self)
    {
        while (!static_cast<Spawner*>(self)->stop)
            Thread::sleepMs(1);
        Thread::sleepMs(50); // shut-down is waiting for this thread by now
        auto* child = new Thread([](Thread*, void*) {
            note("child ran");
            return 0;
        }, nullptr);
        note(child->start() ? "child started" : "child refused");
        // The starter gives up its reference without joining, so only the shut-down waits for the
        // child.
        child->release();
        return 0;
    }

    Thread* thread;
    std::atomic<bool> stop{false};
};

class Throwing : public SystemSingletonBase<Throwing>, public NewOverrideBase {
public:
    Throwing()
    {
        void* scratch = memAlloc(32);
        memFree(scratch);
        throw std::runtime_error("cannot build");
    }
};

TEST(RuntimeSystem, ShutdownStopsThreadsWaitsThenDestroysNewestFirst)
{
    CountingAllocator allocator;
    journal.clear();
    RuntimeSystem::init(Log::defaultLog(), &allocator);
    Worker<'A'>::instance();
    Worker<'B'>::instance();
    EXPECT_EQ(Worker<'A'>::instance(), Worker<'A'>::existing()) << "instance() creates once";
    Worker<'C'>::instance();

    RuntimeSystem::destroy();

    const std::vector<std::string> stops(journal.begin(), journal.begin() + 3);
    EXPECT_EQ(stops, (std::vector<std::string>{"stop C", "stop B", "stop A"}));
    const std::vector<std::string> destroys(journal.end() - 3, journal.end());
    EXPECT_EQ(destroys, (std::vector<std::string>{"destroy C", "destroy B", "destroy A"}));
    // Three stops, three thread ends and three destroys make nine. The ends lie in the middle in
    // no fixed order, so they are counted, not compared.
    ASSERT_EQ(journal.size(), 9u) << "every thread ended between the two walks";
    EXPECT_EQ(allocator.live.load(), 0);
    EXPECT_EQ(Worker<'A'>::existing(), nullptr);
    EXPECT_EQ(Worker<'C'>::existing(), nullptr);
}

TEST(RuntimeSystem, ShutdownWaitsForAThreadStartedWhileItWaits)
{
    CountingAllocator allocator;
    journal.clear();
    RuntimeSystem::init(Log::defaultLog(), &allocator);
    Spawner::instance();

    // Destroy runs on another thread so the test can give up after 60 seconds. A normal return
    // would not do then, as the future from std::async waits for its task when destroyed.
    auto destroyed = std::async(std::launch::async, [] { RuntimeSystem::destroy(); });
    if (destroyed.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        // The threads are deadlocked; nothing after this could run.
        std::fprintf(stderr, "RuntimeSystem::destroy never returned\n");
        std::_Exit(1);
    }
    std::lock_guard<std::mutex> guard(journalLock);
    std::sort(journal.begin(), journal.end()); // the child may note before its starter
    EXPECT_EQ(journal, (std::vector<std::string>{"child ran", "child started"})) << "the child was waited for too";
    EXPECT_EQ(allocator.live.load(), 0);
}

TEST(RuntimeSystem, InitAndDestroyRepeatAndIgnoreMisuse)
{
    RuntimeSystem::destroy(); // without init: nothing happens
    EXPECT_FALSE(RuntimeSystem::isInitialized());

    for (int round = 0; round < 3; ++round) {
        CountingAllocator first, second;
        RuntimeSystem::init(Log::defaultLog(), &first);
        // Were this call honoured, the allocations below would land in second, whose count has to
        // stay 0.
        RuntimeSystem::init(Log::defaultLog(), &second); // already initialised: ignored
        EXPECT_TRUE(RuntimeSystem::isInitialized());
        EXPECT_EQ(Allocator::current(), &first);
        Worker<'R'>::instance();
        EXPECT_GT(first.live.load(), 0);
        EXPECT_EQ(second.allocations.load(), 0);

        RuntimeSystem::destroy();
        EXPECT_FALSE(RuntimeSystem::isInitialized());
        EXPECT_EQ(Allocator::current(), nullptr);
        EXPECT_EQ(first.live.load(), 0) << "round " << round;
        EXPECT_EQ(currentLog(), Log::defaultLog());
        RuntimeSystem::destroy();
    }
}

TEST(RuntimeSystem, DefaultAllocatorIsBuiltInPlaceAndDetached)
{
    DefaultAllocator* allocator = DefaultAllocator::initSingleton();
    EXPECT_TRUE(allocator->isBuilt());
    RuntimeSystem::init(Log::defaultLog(), allocator);
    void* block = memAlloc(100);
    ASSERT_NE(block, nullptr);
    block = memRealloc(block, 1000);
    ASSERT_NE(block, nullptr);
    memFree(block);
    RuntimeSystem::destroy();
    EXPECT_FALSE(allocator->isBuilt());
    // The same address comes back, built anew after destroy took it down.
    EXPECT_EQ(DefaultAllocator::initSingleton(), allocator);
    EXPECT_TRUE(allocator->isBuilt());
}

TEST(RuntimeSystem, FailedSingletonConstructionReturnsItsMemory)
{
    CountingAllocator allocator;
    RuntimeSystem::init(Log::defaultLog(), &allocator);
    EXPECT_THROW(Throwing::instance(), std::runtime_error);
    EXPECT_EQ(Throwing::existing(), nullptr);
    // The object's memory was taken before its constructor threw, so instance has to return it and
    // leave no singleton behind.
    EXPECT_EQ(allocator.live.load(), 0);
    EXPECT_GE(allocator.allocations.load(), 2);
    RuntimeSystem::destroy();
}

TEST(RuntimeSystem, SingletonWithoutMemoryIsNull)
{
    CountingAllocator allocator;
    allocator.failAfter = 0;
    RuntimeSystem::init(Log::defaultLog(), &allocator);
    // Memory for the object is refused at the first request, so the result is null, not an
    // exception.
    EXPECT_EQ(Worker<'N'>::instance(), nullptr);
    RuntimeSystem::destroy();
}

TEST(RuntimeSystem, NothingAllocatesOutsideTheRuntime)
{
    // Holds only if earlier tests in this process ended the runtime; otherwise memAlloc would have
    // an allocator to use.
    ASSERT_FALSE(RuntimeSystem::isInitialized());
    EXPECT_EQ(memAlloc(16), nullptr);
    EXPECT_EQ(Worker<'O'>::instance(), nullptr);
    memFree(nullptr);
}

} // namespace
