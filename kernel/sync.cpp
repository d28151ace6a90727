/*
 * Implements a mutex that counts its holder's locks itself, and a condition that wakes waiting
 * threads in arrival order. A waiting thread queues a Waiter, gives up the mutex however deeply it
 * is locked, sleeps on that Waiter's own event, then pools the Waiter and takes the mutex back to
 * the same depth. The condition's section guards both queue and pool, and is taken before a
 * Waiter's lock where both are needed.
 */
#include "kernel/sync.h"

#include <chrono>

namespace LVR {

SyncMutex::SyncMutex(bool isRecursive) : recursive(isRecursive)
{
    // Default attributes serve recursive use too: nested locks only raise lockCount, so one
    // pthread unlock frees the handle at any depth.
    pthread_mutex_init(&handle, nullptr);
}

SyncMutex::~SyncMutex() { pthread_mutex_destroy(&handle); }

// The owner id is not cleared on unlock, so it counts only while owned is true. A thread can match
// its own id only if it stored it itself.
static bool heldBySelf(const std::atomic<bool>& owned, const std::atomic<pthread_t>& owner)
{
    return owned.load(std::memory_order_acquire) && pthread_equal(owner.load(std::memory_order_relaxed), pthread_self());
}

void SyncMutex::acquireOnce()
{
    if (recursive && heldBySelf(owned, owner)) {
        ++lockCount;
        return;
    }
    pthread_mutex_lock(&handle);
    owner.store(pthread_self(), std::memory_order_relaxed);
    owned.store(true, std::memory_order_release);
    ++lockCount;
}

int SyncMutex::lock()
{
    acquireOnce();
    return 0;
}

void SyncMutex::unlock()
{
    if (!heldBySelf(owned, owner) || lockCount <= 0)
        return;
    if (--lockCount == 0) {
        // Cleared while the handle is still locked; done afterwards, it could overwrite the true
        // stored by the next holder.
        owned.store(false, std::memory_order_release);
        pthread_mutex_unlock(&handle);
    }
}

int32_t SyncMutex::lockCountHeldByCaller() const { return heldBySelf(owned, owner) ? lockCount : 0; }

ThreadCondition::~ThreadCondition()
{
    while (freeList) {
        Waiter* next = freeList->next;
        delete freeList;
        freeList = next;
    }
}

void ThreadCondition::unlinkLocked(Waiter* w)
{
    if (w->previous)
        w->previous->next = w->next;
    else
        head = w->next;
    if (w->next)
        w->next->previous = w->previous;
    else
        tail = w->previous;
    w->next = w->previous = nullptr;
}

void ThreadCondition::signal(Waiter* w)
{
    std::lock_guard<std::mutex> guard(w->lock);
    w->set = true;
    w->signalled.notify_one();
}

bool ThreadCondition::wait(SyncMutex& mutex, uint32_t timeoutMs)
{
    const int32_t depth = mutex.lockCountHeldByCaller();
    if (depth == 0)
        return false;

    Waiter* w;
    {
        // Queued before the mutex is released, so a notify that comes before the sleep still finds
        // this Waiter and leaves set true for the predicate.
        SectionLock::Scoped guard(section);
        if (freeList) {
            w = freeList;
            freeList = w->next;
        } else {
            w = new Waiter();
        }
        w->next = nullptr;
        w->previous = tail;
        if (tail)
            tail->next = w;
        else
            head = w;
        tail = w;
    }

    mutex.lockCount = 0;
    mutex.owned.store(false, std::memory_order_release);
    pthread_mutex_unlock(&mutex.handle);

    bool woken;
    {
        std::unique_lock<std::mutex> guard(w->lock);
        if (timeoutMs == WaitInfinite) {
            w->signalled.wait(guard, [w] { return w->set; });
            woken = true;
        } else {
            woken = w->signalled.wait_for(guard, std::chrono::milliseconds(timeoutMs), [w] { return w->set; });
        }
    }

    {
        SectionLock::Scoped guard(section);
        if (!woken) {
            // Timed out: leave the queue, unless a notify took us off it meanwhile.
            bool queued = false;
            for (Waiter* q = head; q; q = q->next)
                if (q == w) {
                    queued = true;
                    break;
                }
            if (queued)
                unlinkLocked(w);
        }
        // The event must be reset before reuse, or the next wait to draw this Waiter from the pool
        // would return at once.
        std::lock_guard<std::mutex> eventGuard(w->lock);
        w->set = false;
        w->next = freeList;
        w->previous = nullptr;
        freeList = w;
    }

    // With a depth of 3, the first pass locks the handle and the other two only count, which
    // restores lockCount to 3.
    for (int32_t i = 0; i < depth; ++i)
        mutex.acquireOnce();
    return woken;
}

void ThreadCondition::notify()
{
    SectionLock::Scoped guard(section);
    if (Waiter* w = head) {
        unlinkLocked(w);
        signal(w);
    }
}

// Holding the section throughout keeps new waiters out of the queue, so the loop ends.
void ThreadCondition::notifyAll()
{
    SectionLock::Scoped guard(section);
    while (Waiter* w = head) {
        unlinkLocked(w);
        signal(w);
    }
}

} // namespace LVR
