// The tracking-service program, started and stopped around a benchmark, and
// the runtime's client connected to it. Needs port 30322 free: the service
// listens there.
#pragma once

#include "kernel/allocator.h"
#include "kernel/log.h"
#include "kernel/system.h"
#include "net/service_client.h"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#ifndef TRACKING_SERVICE_PATH
#error "TRACKING_SERVICE_PATH must name the built tracking-service program"
#endif

extern char** environ;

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

// Runs `measure` (given the runtime's service client) with the service
// started and the client connected; skips the benchmark when either fails.
template <class Measure>
void withConnectedClient(benchmark::State& state, Measure measure)
{
    ServiceProgram service;
    if (!service.ready) {
        state.SkipWithError("tracking-service did not start (is port 30322 taken?)");
        return;
    }
    LVR::RuntimeSystem::init(LVR::Log::defaultLog(), LVR::DefaultAllocator::initSingleton());
    {
        LVR::Service::NetClient* client = LVR::Service::NetClient::instance();
        if (!client || !client->connectToService())
            state.SkipWithError("the client did not connect");
        else
            measure(*client);
    }
    LVR::RuntimeSystem::destroy();
}
