/*
 * Exercises SyncMutex and ThreadCondition with real threads: waiting, time-outs, wake order and
 * mutual exclusion. The threads get a pointer to a struct on the test's stack, whose plain fields
 * are touched under the mutex and read without it only after a join or when nobody writes them any
 * more. Because a notify without waiters is lost, a test first polls until the threads are known
 * to wait and only then wakes them.
 */
#include "kernel/sync.h"
#include "kernel/thread.h"
#include "support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <vector>

namespace {

using namespace LVR;

class SyncTest : public LVR::Test::RuntimeTest {
protected:
    void SetUp() override
    {
        // The mutex and condition live wholly inside the runtime: made after it starts, deleted in
        // reverse order before it ends.
        RuntimeTest::SetUp();
        mutex = new SyncMutex(true);
        condition = new ThreadCondition;
    }
    void TearDown() override
    {
        delete condition;
        delete mutex;
        RuntimeTest::TearDown();
    }

    SyncMutex* mutex = nullptr;
    ThreadCondition* condition = nullptr;
};

TEST_F(SyncTest, TimeOutReturnsFalseWithTheLockDepthRestored)
{
    mutex->lock();
    mutex->lock();
    mutex->lock();
    const auto before = std::chrono::steady_clock::now();
    // The wait has to give up all three holds at once and take them back even though it times out,
    // so three unlocks are still due.
    EXPECT_FALSE(condition->wait(*mutex, 10));
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(10));
    EXPECT_EQ(mutex->lockCountHeldByCaller(), 3);
    mutex->unlock();
    mutex->unlock();
    mutex->unlock();
    EXPECT_EQ(mutex->lockCountHeldByCaller(), 0);
}

TEST_F(SyncTest, WaitWithoutTheMutexTouchesNothing)
{
    // A caller that does not hold the mutex gets false at once. If the call blocked, nothing here
    // would wake it.
    EXPECT_FALSE(condition->wait(*mutex, WaitInfinite)) << "must not block";

    // Another thread holds it: a wait from here must leave its hold alone.
    struct Shared {
        SyncMutex* mutex;
        // The holder sets 1 once it has the lock and keeps it until the test sets 2, so the second
        // wait runs while the mutex is held elsewhere.
        std::atomic<int> step{0};
        int depthSeen = -1;
    } shared{mutex};
    Ptr<Thread> holder = Ptr<Thread>::adopt(new Thread([](Thread*, void* data) {
        auto* s = static_cast<Shared*>(data);
        s->mutex->lock();
        s->step = 1;
        while (s->step != 2)
            Thread::sleepMs(1);
        s->depthSeen = s->mutex->lockCountHeldByCaller();
        s->mutex->unlock();
        return 0;
    }, &shared));
    ASSERT_TRUE(holder->start());
    while (shared.step != 1)
        Thread::sleepMs(1);
    EXPECT_FALSE(condition->wait(*mutex, WaitInfinite));
    shared.step = 2;
    ASSERT_TRUE(holder->join(-1));
    EXPECT_EQ(shared.depthSeen, 1);
}

// Waiters queue in arrival order; notify wakes the oldest first.
TEST_F(SyncTest, NotifyWakesWaitersOldestFirst)
{
    struct Shared {
        SyncMutex* mutex;
        ThreadCondition* condition;
        std::vector<int> queued;
        std::vector<int> woken;
    } shared{mutex, condition, {}, {}};
    struct Waiter : Thread {
        Waiter(Shared* s, int i) : shared(s), id(i) {}
        int run() override
        {
            SyncMutex::Scoped lock(*shared->mutex);
            shared->mutex->lock(); // a recursive hold is released and restored
            // Recorded under the mutex, which other threads can take again only when wait has
            // released both holds.
            shared->queued.push_back(id);
            const bool ok = shared->condition->wait(*shared->mutex, WaitInfinite);
            const int depth = shared->mutex->lockCountHeldByCaller();
            shared->woken.push_back(id);
            // Undoes the explicit lock; the other hold ends with the Scoped object.
            shared->mutex->unlock();
            return ok && depth == 2 ? 0 : 1;
        }
        Shared* shared;
        int id;
    };

    auto countOf = [&](std::vector<int>& v) {
        SyncMutex::Scoped lock(*mutex);
        return v.size();
    };
    std::vector<Ptr<Thread>> threads;
    for (int i = 0; i < 3; ++i) {
        threads.push_back(Ptr<Thread>::adopt(new Waiter(&shared, i)));
        ASSERT_TRUE(threads.back()->start());
        // Once the mutex is free again, waiter i is in the queue.
        while (countOf(shared.queued) != size_t(i + 1))
            Thread::sleepMs(1);
    }
    for (size_t i = 0; i < 3; ++i) {
        // One waiter is woken at a time and its entry awaited, otherwise the order in woken could
        // reflect the race for the mutex instead of the queue.
        condition->notify();
        while (countOf(shared.woken) != i + 1)
            Thread::sleepMs(1);
    }
    EXPECT_EQ(shared.woken, (std::vector<int>{0, 1, 2}));
    for (auto& t : threads) {
        ASSERT_TRUE(t->join(-1));
        EXPECT_EQ(t->exitCode(), 0);
    }
}

TEST_F(SyncTest, NotifyAllWakesEveryWaiterAndNotifyWithoutWaitersIsLost)
{
    condition->notify(); // nobody waits: lost
    struct Shared {
        SyncMutex* mutex;
        ThreadCondition* condition;
        int waiting = 0;
        int woken = 0;
    } shared{mutex, condition};
    std::vector<Ptr<Thread>> threads;
    for (int i = 0; i < 4; ++i) {
        threads.push_back(Ptr<Thread>::adopt(new Thread([](Thread*, void* data) {
            auto* s = static_cast<Shared*>(data);
            SyncMutex::Scoped lock(*s->mutex);
            ++s->waiting;
            const bool ok = s->condition->wait(*s->mutex, WaitInfinite);
            ++s->woken;
            return ok ? 0 : 1;
        }, &shared)));
        ASSERT_TRUE(threads.back()->start());
    }
    for (;;) {
        SyncMutex::Scoped lock(*mutex);
        // Each thread raises the count under the mutex and gives it up only inside wait, so a 4
        // read under the lock means all four are queued.
        if (shared.waiting == 4)
            break;
        Thread::sleepMs(1);
    }
    {
        SyncMutex::Scoped lock(*mutex);
        EXPECT_EQ(shared.woken, 0) << "the early notify must not have been kept";
    }
    condition->notifyAll();
    for (auto& t : threads) {
        ASSERT_TRUE(t->join(-1));
        EXPECT_EQ(t->exitCode(), 0);
    }
    EXPECT_EQ(shared.woken, 4);
}

TEST_F(SyncTest, WaiterRecordsArePooled)
{
    mutex->lock();
    EXPECT_FALSE(condition->wait(*mutex, 1));
    // The first wait may allocate a waiter record; the twenty that follow have to reuse it.
    const long afterFirst = allocator.allocations.load();
    for (int i = 0; i < 20; ++i)
        EXPECT_FALSE(condition->wait(*mutex, 0));
    EXPECT_EQ(allocator.allocations.load(), afterFirst);
    mutex->unlock();
}

TEST_F(SyncTest, NonRecursiveMutexExcludesOtherThreads)
{
    SyncMutex plain(false);
    EXPECT_FALSE(plain.isRecursive());
    std::atomic<int> counter{0};
    struct Shared {
        SyncMutex* m;
        std::atomic<int>* counter;
        int value = 0;
    } shared{&plain, &counter};
    std::vector<Ptr<Thread>> threads;
    for (int t = 0; t < 4; ++t) {
        threads.push_back(Ptr<Thread>::adopt(new Thread([](Thread*, void* data) {
            auto* s = static_cast<Shared*>(data);
            for (int i = 0; i < 10000; ++i) {
                SyncMutex::Scoped lock(*s->m);
                // Read and write are separate steps, so two threads inside at once could lose an
                // increment and the total would fall short of 4 * 10000 = 40000.
                const int v = s->value;
                s->value = v + 1;
            }
            return 0;
        }, &shared)));
        ASSERT_TRUE(threads.back()->start());
    }
    for (auto& t : threads)
        ASSERT_TRUE(t->join(-1));
    EXPECT_EQ(shared.value, 40000);
}

} // namespace
