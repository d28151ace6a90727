// A call of the runtime's service client ("GetIntValue_1") through the real
// tracking-service program while 20 slow readers (each reading 16 KiB of
// replies every 150 ms with its receive window kept nearly full) and 100 idle
// connections crowd the service, against the same call with the service to
// itself, measured in the same run just before the crowd comes and just after
// it has gone (their mean is the baseline, so a machine whose load drifts
// during the run skews the ratio less). The figure that matters is the
// counter `ratio` (crowded call time / quiet call time; goal: at most 2).
// Needs port 30322 free: the service listens there.
#include "service_program.h"
#include "tests/support/service_crowd.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>

using namespace LVR;

namespace {

constexpr int32_t HmdId = -1;
constexpr const char* Key = "EyeHeight";
constexpr uint16_t ServicePort = 30322;
constexpr int QuietCalls = 3000;

using Clock = std::chrono::steady_clock;

bool callReturnsDefault(Service::NetClient& client)
{
    return client.readIntValue(HmdId, Key, 7) == 7 && client.isServiceConnected(false);
}

// Mean microseconds of QuietCalls calls; negative when one failed.
double quietCallUs(Service::NetClient& client)
{
    bool ok = true;
    const auto start = Clock::now();
    for (int i = 0; i < QuietCalls; ++i)
        ok = callReturnsDefault(client) && ok;
    return ok ? std::chrono::duration<double, std::micro>(Clock::now() - start).count() / QuietCalls : -1.0;
}

void BM_CallAmidSlowReadersAndIdleConnections(benchmark::State& state)
{
    withConnectedClient(state, [&](Service::NetClient& client) {
        auto call = [&] { return callReturnsDefault(client); };
        const double quietBeforeUs = quietCallUs(client);
        bool ok = quietBeforeUs > 0.0;

        auto crowd = std::make_unique<Test::ServiceCrowd>(ServicePort, 100, 20);
        // Until every slow reader has read two beats: their windows are full.
        const auto fillLimit = Clock::now() + std::chrono::seconds(20);
        while (crowd->slowBytesRead() < 20 * 2 * Test::ServiceCrowd::ReadPerBeat && Clock::now() < fillLimit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));

        Clock::duration crowdedTime{}, slowest{};
        for (auto _ : state) {
            const auto start = Clock::now();
            ok = call() && ok;
            const auto took = Clock::now() - start;
            crowdedTime += took;
            slowest = std::max(slowest, took);
        }
        const bool crowdServed = crowd->idleServed() == 100 && crowd->slowServed() == 20;
        const int slowDropped = crowd->slowClosed();
        crowd.reset();
        // The service lets the crowd's connections and HMDs go at its next turns.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const double quietAfterUs = quietCallUs(client);
        if (!ok || quietAfterUs < 0.0 || !crowdServed) {
            state.SkipWithError("a call failed or the crowd was not served");
            return;
        }
        const double quietUs = (quietBeforeUs + quietAfterUs) / 2.0;
        const double crowdedUs = std::chrono::duration<double, std::micro>(crowdedTime).count() / double(state.iterations());
        state.counters["quiet_us"] = quietUs;
        state.counters["crowded_us"] = crowdedUs;
        state.counters["slowest_ms"] = std::chrono::duration<double, std::milli>(slowest).count();
        state.counters["slow_readers_dropped"] = slowDropped;
        state.counters["ratio"] = crowdedUs / quietUs;
    });
}

BENCHMARK(BM_CallAmidSlowReadersAndIdleConnections)->UseRealTime()->MinTime(3.0);

} // namespace
