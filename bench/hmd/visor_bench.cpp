// The public interface against a real tracking-service (started here, on
// port 30322 under /tmp/lvr-port30322.lock): opening an HMD as a ratio to one
// blocking call's round trip (wall time, both wait on the service), and one
// frame's interface calls as a ratio to six plain copies of the tracking
// record (thread CPU time).
#include "bench/bench_support.h"
#include "bench/service_process.h"
#include "hmd/tracking_record.h"
#include "lvr/visor.h"
#include "net/service_client.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {

constexpr int Repetitions = 5;

// Fastest repetition per function, in wall-clock nanoseconds per iteration.
class WallRatioReporter : public LVR::Bench::RatioReporter {
public:
    std::map<std::string, double> fastestWall;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            const double ns = run.real_accumulated_time * 1e9 / double(run.iterations);
            auto it = fastestWall.find(run.run_name.function_name);
            if (it == fastestWall.end() || ns < it->second)
                fastestWall[run.run_name.function_name] = ns;
        }
        RatioReporter::ReportRuns(runs);
    }
};

HmdDescriptor* hmd = nullptr;

void BM_CallRoundTrip(benchmark::State& state)
{
    LVR::Service::NetClient* client = LVR::Service::NetClient::instance();
    for (auto _ : state)
        benchmark::DoNotOptimize(client->readIntValue(-1, "server:BenchProbe", 0));
}

// Each opening is timed after a fresh start-up (the service gives one
// client a few HMDs only, and the interface closes them all at clean-up).
void BM_OpenHmd(benchmark::State& state)
{
    for (auto _ : state) {
        HmdDescriptor* opened = visorOpenHmd(0);
        if (!opened) {
            state.SkipWithError("visorOpenHmd failed");
            break;
        }
        benchmark::DoNotOptimize(opened);
        state.PauseTiming();
        visorCleanup();
        visorStartup();
        state.ResumeTiming();
    }
    // The HMD the frames use.
    hmd = visorOpenHmd(0);
}

void BM_SixRecordCopies(benchmark::State& state)
{
    alignas(64) static unsigned char slot[sizeof(LVR::SharedTrackingRecord)] = {1};
    LVR::SharedTrackingRecord out[6];
    for (auto _ : state) {
        for (LVR::SharedTrackingRecord& o : out) {
            benchmark::DoNotOptimize(slot);
            std::memcpy(static_cast<void*>(&o), slot, sizeof o);
            benchmark::DoNotOptimize(o);
        }
        benchmark::ClobberMemory();
    }
}

// What the demo calls each frame.
void BM_FrameCalls(benchmark::State& state)
{
    if (!hmd) {
        state.SkipWithError("no HMD open");
        return;
    }
    HealthWarningState notice;
    Mat4f warp[2];
    for (auto _ : state) {
        const FrameTimes times = visorFrameTimingBegin(hmd, 0);
        benchmark::DoNotOptimize(times);
        visorHealthWarningState(hmd, &notice);
        benchmark::DoNotOptimize(visorGetFloatProperty(hmd, "EyeHeight", 1.7f));
        for (EyeIndex eye : hmd->eyeDrawOrder) {
            const RigidPose pose = visorPredictedEyePose(hmd, eye);
            visorEyeTimewarpMatrices(hmd, eye, pose, warp);
            benchmark::DoNotOptimize(warp);
        }
        visorFrameTimingEnd(hmd);
    }
}

BENCHMARK(BM_CallRoundTrip)->Repetitions(Repetitions)->UseRealTime();
BENCHMARK(BM_OpenHmd)->Repetitions(Repetitions)->UseRealTime()->Iterations(50);
BENCHMARK(BM_SixRecordCopies)->Repetitions(Repetitions);
BENCHMARK(BM_FrameCalls)->Repetitions(Repetitions);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    // Not inherited by the service: the lock goes with this program.
    const int lock = open("/tmp/lvr-port30322.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock < 0 || flock(lock, LOCK_EX) != 0)
        return 1;
    // The service keeps the notice's last-shown time in a private folder, not
    // in the user's.
    LVR::Bench::ServiceChild service(TRACKING_SERVICE_PROGRAM, {});
    if (!service.ready()) {
        std::fprintf(stderr, "tracking-service did not start\n");
        return 1;
    }
    visorStartup();
    hmd = visorOpenHmd(0);
    int code = 1;
    if (hmd) {
        WallRatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        auto ratio = [](const std::map<std::string, double>& times, const char* name, const char* baseline,
                        const char* goal) {
            auto a = times.find(name), b = times.find(baseline);
            if (a == times.end() || b == times.end() || b->second <= 0.0)
                return;
            std::printf("%-20s %11.1f ns = %7.2f x %s (%.1f ns); goal %s\n", name, a->second, a->second / b->second,
                        baseline, b->second, goal);
        };
        std::printf("\nFastest repetition:\n");
        ratio(reporter.fastestWall, "BM_OpenHmd", "BM_CallRoundTrip", "at most 50 (wall time)");
        ratio(reporter.fastest, "BM_FrameCalls", "BM_SixRecordCopies", "at most 15 (CPU time)");
        code = 0;
    } else {
        std::fprintf(stderr, "no HMD from tracking-service\n");
    }
    visorCleanup();
    benchmark::Shutdown();
    return code;
}
