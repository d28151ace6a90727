#include "kernel/log.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <syslog.h>

namespace LVR {

namespace {

// Read by every thread that logs; written by init and destroy.
std::atomic<Log*> installedLog{nullptr};

// Where the default log's lines go instead of its sinks; null: its sinks.
std::atomic<LogRoute> defaultLogRoute{nullptr};

const char* prefixOf(LogKind kind)
{
    switch (kind) {
    case Log_Error: return "Error: ";
    case Log_Debug: return "Debug: ";
    case Log_Assert: return "Assert: ";
    default: return nullptr;
    }
}

// A debugger is attached when /proc/self/status shows a non-zero TracerPid.
bool debuggerAttached()
{
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f)
        return false;
    char line[256];
    long tracer = 0;
    while (std::fgets(line, sizeof line, f)) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            tracer = std::strtol(line + 10, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return tracer != 0;
}

// Whether a debugger was attached at the last check. Lines read the flag;
// the check itself (open and parse a file) runs when a log is installed and
// then at most once per interval, never for each line.
constexpr int64_t DebuggerCheckIntervalNs = 1000000000;
std::atomic<bool> debuggerSeen{false};
std::atomic<int64_t> nextDebuggerCheckNs{0};

int64_t steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void checkForDebugger(int64_t now)
{
    nextDebuggerCheckNs.store(now + DebuggerCheckIntervalNs, std::memory_order_relaxed);
    debuggerSeen.store(debuggerAttached(), std::memory_order_relaxed);
}

bool debuggerRecentlySeen()
{
    const int64_t now = steadyNanoseconds();
    int64_t due = nextDebuggerCheckNs.load(std::memory_order_relaxed);
    // One thread wins the due check; the others keep the last answer.
    if (now >= due && nextDebuggerCheckNs.compare_exchange_strong(due, now + DebuggerCheckIntervalNs))
        checkForDebugger(now);
    return debuggerSeen.load(std::memory_order_relaxed);
}

size_t prefixLength(LogKind kind)
{
    const char* prefix = prefixOf(kind);
    return prefix ? std::strlen(prefix) : 0;
}

// Offers the formatted line to the route as its bare text (no prefix, no
// trailing newline); true when the route took it.
bool routeLine(LogKind kind, char* line, size_t length)
{
    const LogRoute route = defaultLogRoute.load();
    if (!route)
        return false;
    const size_t textStart = std::min(prefixLength(kind), length);
    char* newline = length > textStart && line[length - 1] == '\n' ? &line[length - 1] : nullptr;
    if (newline)
        *newline = '\0';
    const bool taken = route(kind, line + textStart);
    if (newline)
        *newline = '\n';
    return taken;
}

class DefaultLog final : public Log {
public:
    DefaultLog() : Log(LogChannel_Debug, "LentisVR") {}

    void logMessageV(LogKind kind, const char* format, va_list args) override
    {
        if (!passes(kind))
            return;
        char line[LineSize];
        const size_t length = formatLine(line, sizeof line, kind, format, args);
        if (!routeLine(kind, line, length))
            writeLine(line, kind);
    }
};

} // namespace

Log::Log(uint32_t mask, const char* eventSourceName) : eventSource(eventSourceName), channelMask(mask) {}

Log::~Log()
{
    Log* self = this;
    installedLog.compare_exchange_strong(self, nullptr);
}

bool Log::passes(LogKind kind) const { return (kind & channelMask) != 0 && (kind & LogChannel_Debug) == 0; }

void Log::logMessageV(LogKind kind, const char* format, va_list args)
{
    if (!passes(kind))
        return;
    char line[LineSize];
    formatLine(line, sizeof line, kind, format, args);
    writeLine(line, kind);
}

size_t Log::formatLine(char* buffer, size_t size, LogKind kind, const char* format, va_list args)
{
    if (!buffer || size == 0)
        return 0;
    buffer[0] = '\0';
    const char* prefix = prefixOf(kind);
    size_t length = 0;
    if (prefix) {
        length = std::strlen(prefix);
        if (length >= size)
            length = size - 1;
        std::memcpy(buffer, prefix, length);
        buffer[length] = '\0';
    }
    if (format) {
        int written = std::vsnprintf(buffer + length, size - length, format, args);
        if (written > 0)
            length += static_cast<size_t>(written);
        if (length >= size) {
            length = size - 1;
            buffer[length] = '\0';
        }
    }
    // A line that fills the buffer is sent without the newline.
    if (prefix && length + 1 < size) {
        buffer[length++] = '\n';
        buffer[length] = '\0';
    }
    return length;
}

void Log::writeLine(const char* line, LogKind kind)
{
    if (!hasConsole() || (kind & LogChannel_Debug))
        writeDebugger(line);
    writeStandardError(line);
    if (kind == Log_Error)
        reportEvent(line);
}

bool Log::hasConsole()
{
    static const bool console = isatty(STDERR_FILENO) == 1;
    return console;
}

// Standard output belongs to the host program; standard error is unbuffered.
void Log::writeStandardError(const char* line) { std::fputs(line, stderr); }

void Log::writeDebugger(const char* line)
{
    if (debuggerRecentlySeen())
        std::fputs(line, stderr);
}

void Log::reportEvent(const char* line)
{
    // No openlog: the process's syslog identity is the host program's.
    if (eventSource)
        syslog(LOG_USER | LOG_ERR, "%s: %s", eventSource, line);
}

Log* Log::defaultLog()
{
    static DefaultLog log;
    return &log;
}

void installLog(Log* log)
{
    installedLog.store(log);
    if (log)
        checkForDebugger(steadyNanoseconds());
}

Log* currentLog() { return installedLog.load(); }

void setDefaultLogRoute(LogRoute route) { defaultLogRoute.store(route); }

void logPlain(const char* format, ...)
{
    Log* log = installedLog.load();
    if (!log)
        return;
    va_list args;
    va_start(args, format);
    log->logMessageV(Log_Text, format, args);
    va_end(args);
}

void logFailure(const char* format, ...)
{
    Log* log = installedLog.load();
    if (!log)
        return;
    va_list args;
    va_start(args, format);
    log->logMessageV(Log_Error, format, args);
    va_end(args);
}

} // namespace LVR
