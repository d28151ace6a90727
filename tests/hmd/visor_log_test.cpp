// The runtime's log lines through the public interface, caused for real: a
// server on the service's port that rejects the handshake (an error, logged
// on the runtime's network thread) and a real tracking-service asked for a
// pose too far ahead (a note, logged on the asking thread). The handler gets
// them with their levels; without one they go to standard error; standard
// output never sees any; the level drops lower levels; the handler changes
// safely while other threads log.
#include "lvr/visor.h"
#include "service/visor_service_fixture.h"
#include "support/rejecting_server.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using LVR::Test::RejectingServer;
using Clock = std::chrono::steady_clock;

const std::string& Rejection = LVR::Test::SessionRejection;
const std::string TooFarAhead = "[SensorStateReader] Prediction interval too high: ";

// While it lives, what is written to a file descriptor goes into a pipe that
// the test reads.
class CapturedFd {
public:
    explicit CapturedFd(int fd) : fd(fd)
    {
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0)
            return;
        fcntl(ends[0], F_SETFL, O_NONBLOCK);
        std::fflush(nullptr);
        saved = dup(fd);
        dup2(ends[1], fd);
        close(ends[1]);
        reader = ends[0];
    }
    ~CapturedFd()
    {
        restore();
        if (reader >= 0)
            close(reader);
    }

    // Gives the descriptor back; what was written stays readable.
    void restore()
    {
        if (saved < 0)
            return;
        std::fflush(nullptr);
        dup2(saved, fd);
        close(saved);
        saved = -1;
    }

    std::string text()
    {
        char chunk[512];
        for (ssize_t n; reader >= 0 && (n = read(reader, chunk, sizeof chunk)) > 0;)
            bytes.append(chunk, size_t(n));
        return bytes;
    }

    bool waitFor(const std::string& part, int timeoutMs)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (text().find(part) == std::string::npos) {
            if (Clock::now() > until)
                return false;
            pollfd p{reader, POLLIN, 0};
            poll(&p, 1, 20);
        }
        return true;
    }

private:
    int fd;
    int saved = -1;
    int reader = -1;
    std::string bytes;
};

// The lines a handler received.
struct Received {
    std::mutex mutex;
    std::vector<std::pair<VisorLogLevel, std::string>> lines;

    std::vector<std::pair<VisorLogLevel, std::string>> all()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return lines;
    }
    bool has(VisorLogLevel level, const std::string& start)
    {
        for (const auto& line : all())
            if (line.first == level && line.second.rfind(start, 0) == 0)
                return true;
        return false;
    }
    bool waitFor(VisorLogLevel level, const std::string& start, int timeoutMs)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!has(level, start)) {
            if (Clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }
};

void receive(VisorLogLevel level, const char* message, void* user)
{
    Received* received = static_cast<Received*>(user);
    std::lock_guard<std::mutex> guard(received->mutex);
    received->lines.emplace_back(level, message);
}

// Takes one line, then gives the lines back to standard error from inside.
void receiveOnce(VisorLogLevel level, const char* message, void* user)
{
    receive(level, message, user);
    visorSetLogHandler(nullptr, nullptr);
}

class VisorLogTest : public LVR::Test::VisorServiceFixture {
protected:
    void TearDown() override
    {
        VisorServiceFixture::TearDown();
        visorSetLogHandler(nullptr, nullptr);
        visorSetLogLevel(VisorLogLevel_Info);
    }

    // Starts the runtime against a server that rejects it.
    static void startRejected()
    {
        RejectingServer server(0);
        setenv("LVR_SERVICE_ADDRESS", ("[::1]:" + std::to_string(server.port())).c_str(), 1);
        visorStartup();
    }

    // Asks for the pose 10 s ahead (a note for each new sample) until `done`
    // or the time is up; true when `done` came.
    template <class Done>
    static bool askFarAheadUntil(HmdDescriptor* hmd, int timeoutMs, Done done)
    {
        const auto until = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < until) {
            visorTrackingSnapshot(hmd, visorTimeSeconds() + 10.0);
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
};

TEST_F(VisorLogTest, TheHandlerTakesEveryLineWithItsLevelAndNothingElseIsWritten)
{
    Received received;
    visorSetLogHandler(&receive, &received);
    CapturedFd output(STDOUT_FILENO), errors(STDERR_FILENO);

    startRejected();
    const bool gotError = received.waitFor(VisorLogLevel_Error, Rejection, 5000);
    visorCleanup();
    startService();
    HmdDescriptor* hmd = startAndOpen();
    const bool gotNote =
        hmd && askFarAheadUntil(hmd, 5000, [&] { return received.has(VisorLogLevel_Info, TooFarAhead); });
    output.restore();
    errors.restore();

    ASSERT_NE(hmd, nullptr);
    EXPECT_TRUE(gotError);
    EXPECT_TRUE(gotNote);
    for (const auto& [level, message] : received.all()) {
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        EXPECT_EQ(message.front(), '[') << "no level prefix: " << message;
        if (message.rfind("[Session]", 0) == 0)
            EXPECT_EQ(std::make_pair(level, message), std::make_pair(VisorLogLevel_Error, Rejection));
        else
            EXPECT_EQ(level, VisorLogLevel_Info) << message;
    }
    EXPECT_EQ(output.text(), "");
    EXPECT_EQ(errors.text(), "");
}

TEST_F(VisorLogTest, WithoutAHandlerLinesGoToStandardErrorAndNeverToStandardOutput)
{
    Received received;
    visorSetLogHandler(&receiveOnce, &received);
    CapturedFd output(STDOUT_FILENO), errors(STDERR_FILENO);

    startRejected();
    const bool handled = received.waitFor(VisorLogLevel_Error, Rejection, 5000);
    visorCleanup();
    startRejected();
    const bool written = errors.waitFor("Error: " + Rejection + "\n", 5000);
    visorCleanup();
    output.restore();
    errors.restore();

    EXPECT_TRUE(handled);
    EXPECT_EQ(received.all().size(), 1u) << "the handler that set null from inside got later lines";
    EXPECT_TRUE(written);
    EXPECT_EQ(errors.text(), "Error: " + Rejection + "\n");
    EXPECT_EQ(output.text(), "");
}

TEST_F(VisorLogTest, TheLevelDropsLowerLevelsForHandlerAndStandardErrorAlike)
{
    Received received;
    visorSetLogHandler(&receive, &received);
    visorSetLogLevel(VisorLogLevel_Error);
    startRejected();
    EXPECT_TRUE(received.waitFor(VisorLogLevel_Error, Rejection, 5000)) << "an error passes the Error level";
    visorCleanup();

    startService();
    HmdDescriptor* hmd = startAndOpen();
    ASSERT_NE(hmd, nullptr);
    const auto notes = [&] { return received.has(VisorLogLevel_Info, TooFarAhead); };
    EXPECT_FALSE(askFarAheadUntil(hmd, 300, notes)) << "a note passed the Error level";
    visorSetLogLevel(VisorLogLevel_Info);
    EXPECT_TRUE(askFarAheadUntil(hmd, 5000, notes)) << "the same calls note at the Info level";

    visorSetLogHandler(nullptr, nullptr);
    visorSetLogLevel(VisorLogLevel_Off);
    CapturedFd errors(STDERR_FILENO);
    askFarAheadUntil(hmd, 300, [] { return false; });
    errors.restore();
    EXPECT_EQ(errors.text(), "");
}

// A service that stops publishing, frozen or ended: the frames that follow
// ask for eye poses and time-warp matrices ever further past its last
// sample, each refresh, and none of them notes it on the log (the compositor
// of an OpenXR application runs such frames until the application quits). A
// snapshot asked for as far ahead still notes it, once.
TEST_F(VisorLogTest, FramesAfterTheServiceStoppedNoteNothing)
{
    for (const bool frozen : {true, false}) {
        SCOPED_TRACE(frozen ? "frozen" : "ended");
        startService();
        HmdDescriptor* hmd = startAndOpen();
        ASSERT_NE(hmd, nullptr);
        Received received;
        visorSetLogHandler(&receive, &received);
        if (frozen) {
            ASSERT_TRUE(service->stop());
        } else {
            service->signal(SIGTERM);
            ASSERT_EQ(service->waitExit(), 0);
        }

        // The last sample is older than the moment it stopped.
        const double stopped = visorTimeSeconds();
        int frames = 0;
        for (; visorTimeSeconds() < stopped + 0.3; ++frames) {
            visorFrameTimingBegin(hmd, uint32_t(frames));
            for (EyeIndex eye : {0, 1}) {
                Mat4f warp[2];
                visorEyeTimewarpMatrices(hmd, eye, visorPredictedEyePose(hmd, eye), warp);
            }
            visorFrameTimingEnd(hmd);
        }
        const auto notes = [&] {
            int count = 0;
            for (const auto& line : received.all())
                count += line.second.rfind(TooFarAhead, 0) == 0;
            return count;
        };
        EXPECT_GT(frames, 1);
        EXPECT_EQ(notes(), 0) << "the frames noted their poses";

        visorTrackingSnapshot(hmd, visorTimeSeconds());
        visorTrackingSnapshot(hmd, visorTimeSeconds());
        EXPECT_EQ(notes(), 1) << "the snapshot asked for as far ahead";

        visorSetLogHandler(nullptr, nullptr);
        if (frozen)
            service->signal(SIGCONT);
        visorCleanup();
        if (frozen)
            stopService(SIGTERM);
        else
            service.reset();
    }
}

// The handler's own count, kept without a lock: the handler never runs on two
// threads at once. Freed once the handler has moved on.
struct Tally {
    long lines = 0;
    std::atomic<bool> retired{false};
};
std::atomic<int> handlersRunning{0};
std::atomic<int> overlaps{0};
std::atomic<int> retiredCalls{0};

void count(VisorLogLevel, const char*, void* user)
{
    if (handlersRunning.fetch_add(1) != 0)
        ++overlaps;
    Tally* tally = static_cast<Tally*>(user);
    if (tally->retired.load())
        ++retiredCalls;
    std::this_thread::yield();
    ++tally->lines;
    handlersRunning.fetch_sub(1);
}

TEST_F(VisorLogTest, ChangingTheHandlerWhileThreadsLogNeverReachesTheOldOne)
{
    startService({"--rate", "2000"});
    HmdDescriptor* hmd = startAndOpen();
    ASSERT_NE(hmd, nullptr);

    Tally* current = new Tally;
    visorSetLogHandler(&count, current);
    std::atomic<bool> stop{false};
    std::vector<std::thread> loggers;
    for (int i = 0; i < 2; ++i)
        loggers.emplace_back([&] {
            while (!stop.load())
                visorTrackingSnapshot(hmd, visorTimeSeconds() + 10.0);
        });

    long lines = 0;
    int changes = 0;
    for (const auto until = Clock::now() + std::chrono::seconds(1); Clock::now() < until; ++changes) {
        Tally* next = new Tally;
        visorSetLogHandler(&count, next);
        current->retired.store(true);
        lines += current->lines;
        delete current; // the old handler is done with it
        current = next;
    }
    stop.store(true);
    for (std::thread& t : loggers)
        t.join();
    visorSetLogHandler(nullptr, nullptr);
    lines += current->lines;
    delete current;

    EXPECT_GT(lines, 10) << "too few lines to change the handler under";
    EXPECT_GT(changes, 10);
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(retiredCalls.load(), 0);
}

} // namespace
