// The program's say over the runtime's log lines: a handler that takes them
// instead of standard error and the system log, and the lowest level that
// passes at all. Both reach the default log through its route.
#include "lvr/visor.h"

#include "kernel/log.h"

#include <atomic>
#include <mutex>

namespace {

// Held while the handler runs and while it changes: a change waits for the
// running call, and the handler never runs on two threads at once.
std::mutex handlerLock;
VisorLogHandler handler = nullptr; // guarded by handlerLock
void* handlerUser = nullptr;       // guarded by handlerLock

std::atomic<int> lowestLevel{VisorLogLevel_Info};

// True on the thread that runs the handler, which then holds handlerLock.
thread_local bool runningHandler = false;

VisorLogLevel levelOf(LVR::LogKind kind) { return kind == LVR::Log_Error ? VisorLogLevel_Error : VisorLogLevel_Info; }

// The default log's route: drops lines below the level and lines the
// handler's own calls cause, hands the rest to the handler; without one the
// default log writes the line itself.
bool takeLine(LVR::LogKind kind, const char* message)
{
    const VisorLogLevel level = levelOf(kind);
    if (level < lowestLevel.load(std::memory_order_relaxed) || runningHandler)
        return true;
    std::lock_guard<std::mutex> guard(handlerLock);
    if (!handler)
        return false;
    runningHandler = true;
    handler(level, message, handlerUser);
    runningHandler = false;
    return true;
}

void setHandler(VisorLogHandler newHandler, void* user)
{
    handler = newHandler;
    handlerUser = user;
}

} // namespace

extern "C" {

void visorSetLogHandler(VisorLogHandler newHandler, void* user)
{
    LVR::setDefaultLogRoute(&takeLine);
    if (runningHandler) {
        // Called from the handler: this thread holds the lock already.
        setHandler(newHandler, user);
        return;
    }
    std::lock_guard<std::mutex> guard(handlerLock);
    setHandler(newHandler, user);
}

void visorSetLogLevel(VisorLogLevel lowest)
{
    LVR::setDefaultLogRoute(&takeLine);
    int level = lowest;
    if (level < VisorLogLevel_Info)
        level = VisorLogLevel_Info;
    if (level > VisorLogLevel_Off)
        level = VisorLogLevel_Off;
    lowestLevel.store(level, std::memory_order_relaxed);
}

} // extern "C"
