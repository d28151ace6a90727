// The service's log: the runtime's lines go to standard error, so standard
// output carries only the control channel's replies.
#pragma once

#include "kernel/log.h"

#include <cstdio>

namespace LVR::Service {

class ServiceLog final : public Log {
public:
    ServiceLog() : Log(LogChannel_Normal) {}

protected:
    bool hasConsole() override { return true; }
    void writeStandardOutput(const char* line) override
    {
        std::fputs(line, stderr);
        std::fflush(stderr);
    }
};

} // namespace LVR::Service
