// The runtime log: message kinds, a channel mask, one formatted line per
// message and three sinks (standard output, the debugger output, the system
// event log under the source "LentisVR").
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace LVR {

// Bits 8 and 9 are the channel, the low byte the kind within it.
using LogKind = uint32_t;
constexpr LogKind Log_Text = 0x100;
constexpr LogKind Log_Error = 0x101;
constexpr LogKind Log_DebugText = 0x200;
constexpr LogKind Log_Debug = 0x201;
constexpr LogKind Log_Assert = 0x202;

constexpr uint32_t LogChannel_Normal = 0x100;
constexpr uint32_t LogChannel_Debug = 0x200;

class Log {
public:
    static constexpr size_t LineSize = 4096;

    // With an event source name the log registers that source with the event log.
    explicit Log(uint32_t mask = LogChannel_Normal, const char* eventSourceName = nullptr);
    virtual ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    virtual void logMessageV(LogKind kind, const char* format, va_list args);

    uint32_t mask() const { return channelMask; }
    void setMask(uint32_t mask) { channelMask = mask; }
    bool hasEventSource() const { return eventSource; }

    // The kind's prefix, the formatted text (cut to fit, always terminated)
    // and, for prefixed kinds, a newline. Returns the length of the line.
    static size_t formatLine(char* buffer, size_t size, LogKind kind, const char* format, va_list args);

    // Mask 0x200, event source "LentisVR"; lives until process exit.
    static Log* defaultLog();

protected:
    void writeLine(const char* line, LogKind kind);

    // The sinks. Tests override them to watch what is written.
    virtual bool hasConsole();
    virtual void writeStandardOutput(const char* line);
    virtual void writeDebugger(const char* line);
    virtual void reportEvent(const char* line);

private:
    bool eventSource = false;
    uint32_t channelMask;
};

void installLog(Log* log);
Log* currentLog();
void logPlain(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace LVR
