// Starts the runtime once per fuzz process, over the malloc allocator (so the
// leak checker sees every block) and a log that drops its lines.
#pragma once

#include "kernel/allocator.h"
#include "kernel/log.h"
#include "kernel/system.h"

namespace LVR::Fuzz {

class SilentLog : public Log {
public:
    SilentLog() : Log(LogChannel_Normal) {}
    void logMessageV(LogKind, const char*, va_list) override {}
};

inline void ensureRuntime()
{
    static SilentLog log;
    static const bool started = (RuntimeSystem::init(&log, DefaultAllocator::initSingleton()), true);
    (void)started;
}

} // namespace LVR::Fuzz
