#include "kernel/log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace LVR;

// A log whose sinks record what reaches them.
class RecordingLog : public Log {
public:
    explicit RecordingLog(uint32_t mask, bool console = true) : Log(mask), console(console) {}

    std::string standardOutput;
    std::string debugger;
    std::vector<std::string> events;

protected:
    bool hasConsole() override { return console; }
    void writeStandardOutput(const char* line) override { standardOutput += line; }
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
    void TearDown() override { installLog(nullptr); }
};

TEST_F(LogTest, ErrorIsPrefixedLineWithOneEventEntry)
{
    RecordingLog log(LogChannel_Normal | LogChannel_Debug);
    installLog(&log);
    logFailure("[Session] REJECTED: %s %d", "code", 42);

    const std::string line = "Error: [Session] REJECTED: code 42\n";
    EXPECT_EQ(log.standardOutput, line);
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0], line);
    EXPECT_EQ(log.debugger, "") << "with a console the debugger output only gets debug kinds";
}

TEST_F(LogTest, PlainTextIsUnchangedWithoutEventEntry)
{
    RecordingLog log(LogChannel_Normal);
    installLog(&log);
    logPlain("[SensorStateReader] value %f s\n", 0.25);
    logPlain("%s", "");

    EXPECT_EQ(log.standardOutput, "[SensorStateReader] value 0.250000 s\n");
    EXPECT_TRUE(log.events.empty());
}

TEST_F(LogTest, WithoutConsoleLinesAlsoGoToTheDebugger)
{
    RecordingLog log(LogChannel_Normal, /*console=*/false);
    installLog(&log);
    logFailure("lost");
    EXPECT_EQ(log.debugger, "Error: lost\n");
    EXPECT_EQ(log.standardOutput, "Error: lost\n");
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
        DebuggerOnlyLog() : Log(LogChannel_Normal) {}

    protected:
        bool hasConsole() override { return false; }
        void writeStandardOutput(const char*) override {}
        void reportEvent(const char*) override {}
    } log;
    installLog(&log);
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
    RecordingLog log(LogChannel_Normal | LogChannel_Debug);
    for (LogKind kind : {Log_DebugText, Log_Debug, Log_Assert})
        send(log, kind, "debug %d\n", 1);
    send(log, Log_Text, "text\n");
    EXPECT_EQ(log.standardOutput, "text\n");
    log.standardOutput.clear();
    EXPECT_EQ(log.debugger, "");

    RecordingLog debugOnly(LogChannel_Debug);
    installLog(&debugOnly);
    logFailure("dropped");
    logPlain("dropped\n");
    EXPECT_EQ(debugOnly.standardOutput, "");
    EXPECT_TRUE(debugOnly.events.empty());
}

TEST_F(LogTest, OverlongLineIsCutInsideTheBuffer)
{
    RecordingLog log(LogChannel_Normal);
    installLog(&log);
    const std::string text(Log::LineSize * 2, 'x');
    logFailure("%s", text.c_str());

    ASSERT_EQ(log.standardOutput.size(), Log::LineSize - 1);
    EXPECT_EQ(log.standardOutput.rfind("Error: xxx", 0), 0u);
    EXPECT_EQ(log.standardOutput.back(), 'x');

    logPlain("%s", text.c_str());
    EXPECT_EQ(log.standardOutput.size(), 2 * (Log::LineSize - 1));
}

TEST_F(LogTest, FormatLineHonoursSmallBuffers)
{
    struct Case {
        size_t size;
        LogKind kind;
        const char* expected;
    };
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
    EXPECT_EQ(log.standardOutput, "");
    EXPECT_TRUE(log.events.empty());
}

// The real standard-output sink, seen through a pipe.
TEST_F(LogTest, StandardOutputReceivesTheExactBytes)
{
    class EventOnly : public Log {
    public:
        EventOnly() : Log(LogChannel_Normal) {}
        std::vector<std::string> events;

    protected:
        void reportEvent(const char* line) override { events.emplace_back(line); }
    } log;
    installLog(&log);

    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    logFailure("disk %s", "full");
    logPlain("plain %d\n", 3);
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(fds[1]);

    char bytes[256];
    const ssize_t n = read(fds[0], bytes, sizeof bytes);
    close(fds[0]);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(bytes, size_t(n)), "Error: disk full\nplain 3\n");
    ASSERT_EQ(log.events.size(), 1u);
    EXPECT_EQ(log.events[0], "Error: disk full\n");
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
