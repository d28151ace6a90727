#include "kernel/system.h"

#include "kernel/clock.h"
#include "kernel/thread.h"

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

} // namespace

void SystemSingletonInternal::registerForShutdown()
{
    SectionLock::Scoped guard(shutdownListLock());
    next = shutdownHead;
    shutdownHead = this;
}

void RuntimeSystem::init(Log* log, Allocator* allocator)
{
    if (Allocator::installed)
        return;
    installLog(log);
    SystemClock::initialize();
    Allocator::installed = allocator;
    if (displayStart)
        displayStart();
}

void RuntimeSystem::destroy()
{
    if (!Allocator::installed)
        return;

    if (displayShutdown)
        displayShutdown();

    for (SystemSingletonInternal* s = shutdownHead; s; s = s->next)
        s->stopThreadsAtShutdown();

    RunningThreadSet::destroyAfterAllFinished();

    SystemSingletonInternal* s = shutdownHead;
    while (s) {
        SystemSingletonInternal* following = s->next;
        s->destroyAtShutdown();
        s = following;
    }
    shutdownHead = nullptr;

    Allocator::installed->detachAtShutdown();
    Allocator::installed = nullptr;
    SystemClock::shutdown();
    installLog(Log::defaultLog());
}

void RuntimeSystem::setDisplayHooks(void (*start)(), void (*shutdown)())
{
    displayStart = start;
    displayShutdown = shutdown;
}

bool RuntimeSystem::isInitialized() { return Allocator::installed != nullptr; }

} // namespace LVR
