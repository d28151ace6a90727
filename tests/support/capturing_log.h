// Test support: a log that keeps every line the runtime writes to standard
// error, from any thread, and sends nothing anywhere else.
#pragma once

#include "kernel/log.h"

#include <mutex>
#include <string>
#include <vector>

namespace LVR::Test {

class CapturingLog : public Log {
public:
    CapturingLog() : Log(LogChannel_Normal) {}

    std::vector<std::string> lineList()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return lines;
    }

protected:
    bool hasConsole() override { return true; }
    void writeStandardError(const char* line) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        lines.emplace_back(line);
    }
    void writeDebugger(const char*) override {}
    void reportEvent(const char*) override {}

private:
    std::mutex mutex;
    std::vector<std::string> lines;
};

} // namespace LVR::Test
