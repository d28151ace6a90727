/*
 * Brings the runtime up and takes it down in a fixed order. The installed allocator doubles as the
 * flag for being initialized, so a repeated init or destroy returns early. Singletons link
 * themselves into a list that destroy walks twice, first to stop their threads and then to delete
 * them.
 */
#include "kernel/system.h"

#include "kernel/clock.h"
#include "kernel/thread.h"

#include <mutex>

namespace LVR {

namespace {

SystemSingletonInternal* shutdownHead = nullptr;

void (*displayStart)() = nullptr;
void (*displayShutdown)() = nullptr;

SectionLock& shutdownListLock()
{
    static SectionLock lock;
    return lock;
}

// Makes init and destroy whole steps: two threads that start the runtime at
// once install it once, and a start waits for a shut-down under way.
std::mutex& lifetimeLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

void SystemSingletonInternal::registerForShutdown()
{
    SectionLock::Scoped guard(shutdownListLock());
    next = shutdownHead;
    shutdownHead = this;
}

void RuntimeSystem::init(Log* log, Allocator* allocator)
{
    std::lock_guard<std::mutex> guard(lifetimeLock());
    if (Allocator::current())
        return;
    installLog(log);
    SystemClock::initialize();
    Allocator::installed.store(allocator, std::memory_order_release);
    if (displayStart)
        displayStart();
}

void RuntimeSystem::destroy()
{
    std::lock_guard<std::mutex> guard(lifetimeLock());
    Allocator* allocator = Allocator::current();
    if (!allocator)
        return;

    if (displayShutdown)
        displayShutdown();

    // All singletons are asked to stop before the wait below, which lasts until the running
    // threads have left. Only then can objects those threads may use be deleted.
    for (SystemSingletonInternal* s = shutdownHead; s; s = s->next)
        s->stopThreadsAtShutdown();

    RunningThreadSet::destroyAfterAllFinished();

    SystemSingletonInternal* s = shutdownHead;
    while (s) {
        // Read first, because destroyAtShutdown frees the node that holds the link.
        SystemSingletonInternal* following = s->next;
        s->destroyAtShutdown();
        s = following;
    }
    shutdownHead = nullptr;

    allocator->detachAtShutdown();
    Allocator::installed.store(nullptr, std::memory_order_release);
    SystemClock::shutdown();
    installLog(Log::defaultLog());
}

// The hooks run with the lifetime lock held, so they must not call init or destroy.
void RuntimeSystem::setDisplayHooks(void (*start)(), void (*shutdown)())
{
    displayStart = start;
    displayShutdown = shutdown;
}

bool RuntimeSystem::isInitialized() { return Allocator::current() != nullptr; }

} // namespace LVR
