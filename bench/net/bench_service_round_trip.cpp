// A call of the runtime's service client ("GetIntValue_1", as the HMD state
// reads a named value) through the real tracking-service program, against a
// raw TCP ping-pong of the same request frame and a reply frame of the same
// size between two plain sockets. The two alternate within each iteration;
// the figure that matters is the counter `ratio` (call time / raw time).
// Needs port 30322 free: the service listens there.
#include "kernel/allocator.h"
#include "kernel/log.h"
#include "kernel/system.h"
#include "net/service_client.h"
#include "raw_ping_pong.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>

extern char** environ;

using namespace LVR;

namespace {

constexpr int32_t HmdId = -1;
constexpr const char* Key = "EyeHeight";

// The exact frame the client sends for readIntValue(HmdId, Key, 7).
std::vector<uint8_t> callFrame()
{
    Net::BitStream payload;
    payload.putByte(0);
    payload.putByte(1);
    payload.putString(Service::CallName::GetIntValue);
    Service::encodeIntValue(payload, HmdId, Key, 7);
    const uint32_t n = payload.byteLength();
    std::vector<uint8_t> frame = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    frame.insert(frame.end(), payload.bytes(), payload.bytes() + n);
    return frame;
}

// The service program, started and stopped around the benchmark; ready once
// it has printed its "ok ready" line.
class ServiceProgram {
public:
    ServiceProgram()
    {
        int out[2];
        if (pipe(out) != 0)
            return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>(TRACKING_SERVICE_PATH), nullptr};
        if (posix_spawn(&pid, TRACKING_SERVICE_PATH, &actions, nullptr, argv, environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (FILE* lines = fdopen(out[0], "r")) {
            char line[256];
            ready = pid > 0 && std::fgets(line, sizeof line, lines) && std::string(line).rfind("ok ready", 0) == 0;
            output = lines; // kept open: the service may write more
        }
    }
    ~ServiceProgram()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (output)
            std::fclose(output);
    }

    bool ready = false;

private:
    pid_t pid = -1;
    FILE* output = nullptr;
};

void BM_ServiceCallVsRawPingPong(benchmark::State& state)
{
    ServiceProgram service;
    if (!service.ready) {
        state.SkipWithError("tracking-service did not start (is port 30322 taken?)");
        return;
    }
    RuntimeSystem::init(Log::defaultLog(), DefaultAllocator::initSingleton());
    {
        Service::NetClient* client = Service::NetClient::instance();
        RawPingPong raw(callFrame());
        if (!client || !client->connectToService()) {
            state.SkipWithError("the client did not connect");
        } else {
            compareWithRawPingPong(state, raw, [&] {
                return client->readIntValue(HmdId, Key, 7) == 7 && client->isServiceConnected(false);
            });
        }
    }
    RuntimeSystem::destroy();
}

BENCHMARK(BM_ServiceCallVsRawPingPong)->UseRealTime()->MinTime(2.0);

} // namespace
