/*
 * Checks the kernel log by comparing the exact text that reaches its sinks: standard error, the
 * debugger and event entries. Small Log subclasses replace some or all sinks with recorders; a
 * test installs one with installLog and then mostly writes through logFailure and logPlain, which
 * act on the installed log. The installed log, the default log and its route are shared by the
 * whole process, so what a test changes is put back afterwards. Where real sinks matter, a
 * descriptor is swapped for a pipe or the process's read calls are counted.
 */
#include "kernel/log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace LVR;

// A log whose sinks record what reaches them.
class RecordingLog : public Log {
public:
    explicit RecordingLog(uint32_t mask, bool console = true) : Log(mask), console(console) {}

    std::string standardError;
    std::string debugger;
    std::vector<std::string> events;

protected:
    bool hasConsole() override { return console; }
    void writeStandardError(const char* line) override { standardError += line; }
    void writeDebugger(const char* line) override { debugger += line; }
    void reportEvent(const char* line) override { events.emplace_back(line); }

private:
    bool console;
};

void send(Log& log, LogKind kind, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    log.logMessageV(kind, format, args);
    va_end(args);
}

class LogTest : public ::testing::Test {
protected:
    // The default log is not destroyed with its test as the local ones are, so it has to be
    // uninstalled here or the next test would start with it.
    void TearDown() override { installLog(nullptr); }
};

TEST_F(LogTest, ErrorIsPrefixedLineWithOneEventEntry)
{
    RecordingLog log(LogChannel_Normal | LogChannel_Debug);
    installLog(&log);
    logFailure("[Session] REJECTED: %s %d", "code", 42);

    const std::string line = "Error: [Session] REJECTED: code 42\n";
    EXPECT_EQ(log.standardError, line);
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0], line);
    EXPECT_EQ(log.debugger, "") << "with a console the debugger output only gets debug kinds";
}

TEST_F(LogTest, PlainTextIsUnchangedWithoutEventEntry)
{
    RecordingLog log(LogChannel_Normal);
    installLog(&log);
    logPlain("[SensorStateReader] value %f s\n", 0.25);
    // An empty text adds nothing, not even a newline, so the expected output is the first line
    // alone.
    logPlain("%s", "");

    EXPECT_EQ(log.standardError, "[SensorStateReader] value 0.250000 s\n");
    EXPECT_TRUE(log.events.empty());
}

TEST_F(LogTest, WithoutConsoleLinesAlsoGoToTheDebugger)
{
    RecordingLog log(LogChannel_Normal, /*console=*/false);
    installLog(&log);
    logFailure("lost");
    EXPECT_EQ(log.debugger, "Error: lost\n");
    EXPECT_EQ(log.standardError, "Error: lost\n");
}

// Read system calls of this process so far, or -1 when the kernel does not count them.
long readSystemCalls()
{
    FILE* f = std::fopen("/proc/self/io", "r");
    if (!f)
        return -1;
    char line[128];
    long calls = -1;
    while (std::fgets(line, sizeof line, f)) {
        // The six characters of the label are skipped and strtol passes over the blanks: "syscr:
        // 120" gives 120.
        if (std::strncmp(line, "syscr:", 6) == 0)
            calls = std::strtol(line + 6, nullptr, 10);
    }
    std::fclose(f);
    return calls;
}

TEST_F(LogTest, LinesWithoutConsoleDoNotLookForTheDebuggerEachTime)
{
    // Only the debugger sink is the real one; nothing else reads or writes.
    class DebuggerOnlyLog : public Log {
    public:
        // writeDebugger is not overridden, so the base class version runs for the lines, because
        // hasConsole returns false.
        DebuggerOnlyLog() : Log(LogChannel_Normal) {}

    protected:
        bool hasConsole() override { return false; }
        void writeStandardError(const char*) override {}
        void reportEvent(const char*) override {}
    } log;
    installLog(&log);
    // Reading the counter costs a few reads that show up in the difference, so the check allows
    // some: below 50 for 500 lines, where one lookup per line would give at least 500.
    const long before = readSystemCalls();
    if (before < 0)
        GTEST_SKIP() << "no read counts in /proc/self/io";
    constexpr int Lines = 500;
    for (int i = 0; i < Lines; ++i)
        logPlain("line %d\n", i);
    const long reads = readSystemCalls() - before;
    EXPECT_LT(reads, Lines / 10) << "reads made while writing " << Lines << " lines";
}

TEST_F(LogTest, DebugKindsAreNeverWrittenAndTheMaskFilters)
{
    // Both channels are open and the log is called directly, so a missing debug line is due to its
    // kind and not to the mask.
    RecordingLog log(LogChannel_Normal | LogChannel_Debug);
    for (LogKind kind : {Log_DebugText, Log_Debug, Log_Assert})
        send(log, kind, "debug %d\n", 1);
    send(log, Log_Text, "text\n");
    EXPECT_EQ(log.standardError, "text\n");
    log.standardError.clear();
    EXPECT_EQ(log.debugger, "");

    RecordingLog debugOnly(LogChannel_Debug);
    installLog(&debugOnly);
    logFailure("dropped");
    logPlain("dropped\n");
    EXPECT_EQ(debugOnly.standardError, "");
    EXPECT_TRUE(debugOnly.events.empty());
}

TEST_F(LogTest, OverlongLineIsCutInsideTheBuffer)
{
    RecordingLog log(LogChannel_Normal);
    installLog(&log);
    const std::string text(Log::LineSize * 2, 'x');
    logFailure("%s", text.c_str());

    // The prefix counts towards the limit and one byte goes to the terminator, so LineSize - 1
    // characters remain. The cut falls within the run of x, and no newline is squeezed in.
    ASSERT_EQ(log.standardError.size(), Log::LineSize - 1);
    EXPECT_EQ(log.standardError.rfind("Error: xxx", 0), 0u);
    EXPECT_EQ(log.standardError.back(), 'x');

    logPlain("%s", text.c_str());
    EXPECT_EQ(log.standardError.size(), 2 * (Log::LineSize - 1));
}

TEST_F(LogTest, FormatLineHonoursSmallBuffers)
{
    struct Case {
        size_t size;
        LogKind kind;
        const char* expected;
    };
    // "Error: abc" and its newline take 11 characters, 12 bytes with the terminator. Size 12
    // therefore just fits, 11 loses the newline, 5 keeps four characters and 1 holds the
    // terminator alone.
    const Case cases[] = {
        {64, Log_Error, "Error: abc\n"},
        {64, Log_Text, "abc"},
        {12, Log_Error, "Error: abc\n"},
        {11, Log_Error, "Error: abc"}, // no room for the newline: the line stays inside
        {5, Log_Error, "Erro"},
        {1, Log_Text, ""},
    };
    for (const Case& c : cases) {
        char buffer[80];
        // The marker byte just after the allowed size must survive; the largest size is 64, so
        // that index is still inside the 80 bytes.
        std::memset(buffer, '#', sizeof buffer);
        auto format = [&](const char* fmt, ...) {
            va_list args;
            va_start(args, fmt);
            size_t n = Log::formatLine(buffer, c.size, c.kind, fmt, args);
            va_end(args);
            return n;
        };
        const size_t length = format("%s", "abc");
        EXPECT_STREQ(buffer, c.expected) << "size " << c.size;
        EXPECT_EQ(length, std::strlen(c.expected));
        EXPECT_EQ(buffer[c.size], '#') << "wrote past the buffer of " << c.size;
    }
}

TEST_F(LogTest, NoInstalledLogIsSilent)
{
    RecordingLog log(LogChannel_Normal);
    installLog(&log);
    installLog(nullptr);
    logFailure("nobody hears %d", 1);
    logPlain("nobody\n");
    EXPECT_EQ(log.standardError, "");
    EXPECT_TRUE(log.events.empty());
}

// What a file descriptor receives while `write` runs, through a pipe.
template <class Write>
std::string capturedFrom(int fd, Write write)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "(no pipe)";
    // Text still buffered from before must leave by the old descriptor, or it would be captured
    // too.
    std::fflush(nullptr);
    const int saved = dup(fd);
    dup2(fds[1], fd);
    write();
    // What write left in stdio buffers has to enter the pipe before the old descriptor returns.
    std::fflush(nullptr);
    dup2(saved, fd);
    close(saved);
    // The read loop ends only when no write end is open; the dup2 above closed the other one.
    // Reading starts after write is done, so the output must fit in the pipe's buffer.
    close(fds[1]);
    std::string bytes;
    char chunk[256];
    for (ssize_t n; (n = read(fds[0], chunk, sizeof chunk)) > 0;)
        bytes.append(chunk, size_t(n));
    close(fds[0]);
    return bytes;
}

// The real console sink is standard error; standard output stays the host's.
TEST_F(LogTest, StandardErrorReceivesTheExactBytesAndStandardOutputNothing)
{
    class EventOnly : public Log {
    public:
        EventOnly() : Log(LogChannel_Normal) {}
        std::vector<std::string> events;

    protected:
        void reportEvent(const char* line) override { events.emplace_back(line); }
    } log;
    installLog(&log);

    std::string errors;
    const std::string output = capturedFrom(STDOUT_FILENO, [&] {
        errors = capturedFrom(STDERR_FILENO, [] {
            logFailure("disk %s", "full");
            logPlain("plain %d\n", 3);
        });
    });
    EXPECT_EQ(errors, "Error: disk full\nplain 3\n");
    EXPECT_EQ(output, "");
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0], "Error: disk full\n");
}

// What a route was given, and whether it takes the lines.
struct RouteRecord {
    std::vector<std::pair<LogKind, std::string>> lines;
    bool takes = true;
};
// The route is a plain function without a context argument, so its record lives at namespace scope
// and is reset before use.
RouteRecord routeRecord;

bool recordRoute(LogKind kind, const char* message)
{
    routeRecord.lines.emplace_back(kind, message);
    return routeRecord.takes;
}

// The default log's lines go to the route, bare, instead of its sinks; a
// route that declines a line, or no route, leaves it to the sinks.
TEST_F(LogTest, DefaultLogHandsItsLinesToTheRoute)
{
    Log* log = Log::defaultLog();
    // The default log is shared by the tests and another one expects its mask to be
    // LogChannel_Debug, so the mask is changed here and restored below.
    const uint32_t mask = log->mask();
    log->setMask(LogChannel_Normal);
    installLog(log);
    routeRecord = {};
    setDefaultLogRoute(&recordRoute);

    const std::string taken = capturedFrom(STDERR_FILENO, [] {
        logFailure("[Session] lost %d", 1);
        logPlain("[Reader] plain\n");
        logPlain("two\nlines\n");
    });
    routeRecord.takes = false;
    const std::string declined = capturedFrom(STDERR_FILENO, [] { logPlain("declined\n"); });
    setDefaultLogRoute(nullptr);
    const std::string unrouted = capturedFrom(STDERR_FILENO, [] { logPlain("unrouted\n"); });
    log->setMask(mask);

    // The route gets the kind with the bare text: no prefix and the trailing newline removed,
    // while the newline between "two" and "lines" stays. The unrouted line is absent.
    const std::vector<std::pair<LogKind, std::string>> expected = {
        {Log_Error, "[Session] lost 1"}, {Log_Text, "[Reader] plain"}, {Log_Text, "two\nlines"},
        {Log_Text, "declined"}};
    EXPECT_EQ(routeRecord.lines, expected);
    EXPECT_EQ(taken, "");
    EXPECT_EQ(declined, "declined\n");
    EXPECT_EQ(unrouted, "unrouted\n");
}

TEST_F(LogTest, DestroyedLogUninstallsItself)
{
    {
        RecordingLog log(LogChannel_Normal);
        installLog(&log);
        EXPECT_EQ(currentLog(), &log);
    }
    EXPECT_EQ(currentLog(), nullptr);
    logFailure("after the log is gone");
}

TEST_F(LogTest, DefaultLogHasDebugMaskAndAnEventSource)
{
    Log* log = Log::defaultLog();
    EXPECT_EQ(log, Log::defaultLog());
    EXPECT_TRUE(log->hasEventSource());
    EXPECT_EQ(log->mask(), LogChannel_Debug);
}

} // namespace
