#include "kernel/system.h"

#include "kernel/clock.h"
#include "kernel/thread.h"

namespace LVR {

namespace {

SystemSingletonInternal* shutdownHead = nullptr;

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
}

void RuntimeSystem::destroy()
{
    if (!Allocator::installed)
        return;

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

bool RuntimeSystem::isInitialized() { return Allocator::installed != nullptr; }

} // namespace LVR
