// The service's log: the runtime's lines go to standard error (standard
// output carries only the control channel's replies), never to the debugger
// output or the system log.
#pragma once

#include "kernel/log.h"

namespace LVR::Service {

class ServiceLog final : public Log {
public:
    ServiceLog() : Log(LogChannel_Normal) {}

protected:
    bool hasConsole() override { return true; }
};

} // namespace LVR::Service
