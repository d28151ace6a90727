// The runtime log: message kinds, a channel mask, one formatted line per
// message and three sinks (standard error, the debugger output, the system
// log, each error tagged with the event source name). The host program may
// take the default log's lines instead (setDefaultLogRoute).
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

    // With an event source name the log reports errors to the system log,
    // tagged with that name; the process's syslog identity stays the host's.
    explicit Log(uint32_t mask = LogChannel_Normal, const char* eventSourceName = nullptr);
    virtual ~Log();
    Log(const Log&) = delete;
    Log& operator=(const Log&) = delete;

    virtual void logMessageV(LogKind kind, const char* format, va_list args);

    uint32_t mask() const { return channelMask; }
    void setMask(uint32_t mask) { channelMask = mask; }
    bool hasEventSource() const { return eventSource != nullptr; }

    // The kind's prefix, the formatted text (cut to fit, always terminated)
    // and, for prefixed kinds, a newline. Returns the length of the line.
    static size_t formatLine(char* buffer, size_t size, LogKind kind, const char* format, va_list args);

    // Mask 0x200, event source "LentisVR"; lives until process exit. Its
    // lines go to the route, when one is set, instead of its sinks.
    static Log* defaultLog();

protected:
    // Whether the mask lets the kind through (debug kinds never pass).
    bool passes(LogKind kind) const;
    void writeLine(const char* line, LogKind kind);

    // The sinks. Tests override them to watch what is written.
    virtual bool hasConsole();
    virtual void writeStandardError(const char* line);
    virtual void writeDebugger(const char* line);
    virtual void reportEvent(const char* line);

private:
    const char* eventSource = nullptr;
    uint32_t channelMask;
};

// Takes one line of the default log that passed its mask: the kind and the
// text without the kind's prefix or a trailing newline. Returns false to have
// the default log write the line to its own sinks after all.
using LogRoute = bool (*)(LogKind kind, const char* message);
// Null gives the default log's lines back to its sinks.
void setDefaultLogRoute(LogRoute route);

void installLog(Log* log);
Log* currentLog();
void logPlain(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logFailure(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace LVR
