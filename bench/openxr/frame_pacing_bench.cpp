// The frame loop of an application that keeps up, through Khronos' loader
// and our runtime in a headless session on a tracking-service of its own:
//
// - how evenly xrWaitFrame releases the application: the standard
//   deviation of the intervals between its returns (goal: under 1 ms), as a
//   ratio to that of a bare loop sleeping to the same period's grid
//   (clock_nanosleep to absolute times), the machine's own wake-up jitter,
//   measured in the same run;
// - how far ahead the pose is predicted: from the moment the application
//   locates its views (right after xrWaitFrame and xrBeginFrame, as a
//   renderer does) to the predicted display time, in panel periods.
//
// Each repetition runs a fixed number of frames, the two benchmarks'
// repetitions interleaved; the figures printed at the end are the medians
// over the repetitions.
#include "bench/bench_support.h"
#include "bench/service_process.h"
#include "bench_session.h"

#include <openxr/openxr.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int Repetitions = 5;
constexpr int FramesPerRepetition = 200;

XrInstance instance = XR_NULL_HANDLE;
XrSession session = XR_NULL_HANDLE;
XrSpace local = XR_NULL_HANDLE;
XrDuration period = 0;

using LVR::Bench::median;

XrTime now()
{
    return LVR::Bench::monotonicNow();
}

double milliseconds(double nanoseconds)
{
    return nanoseconds * 1e-6;
}

double standardDeviation(const std::vector<double>& values)
{
    if (values.size() < 2)
        return 0.0;
    double mean = 0.0;
    for (double v : values)
        mean += v;
    mean /= double(values.size());
    double sum = 0.0;
    for (double v : values)
        sum += (v - mean) * (v - mean);
    return std::sqrt(sum / double(values.size() - 1));
}

// The intervals between consecutive times, in nanoseconds.
std::vector<double> intervals(const std::vector<XrTime>& times)
{
    std::vector<double> out;
    for (size_t i = 1; i < times.size(); ++i)
        out.push_back(double(times[i] - times[i - 1]));
    return out;
}

void reportIntervals(benchmark::State& state, const std::vector<XrTime>& wakes)
{
    const std::vector<double> steps = intervals(wakes);
    state.counters["interval_sd_ms"] = milliseconds(standardDeviation(steps));
    state.counters["interval_median_periods"] = median(steps) / double(period);
}

// The baseline: a loop that sleeps to the panel period's grid.
void BM_SleepToGrid(benchmark::State& state)
{
    std::vector<XrTime> wakes;
    wakes.reserve(FramesPerRepetition);
    XrTime next = now() + period;
    for (auto _ : state) {
        const timespec until{time_t(next / 1000000000), long(next % 1000000000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) != 0) {
        }
        wakes.push_back(now());
        next += period;
    }
    reportIntervals(state, wakes);
}

// One frame of a headless application that keeps up: wait, begin, locate
// the views for the predicted display time, end with no layers.
void BM_WaitFrame(benchmark::State& state)
{
    std::vector<XrTime> wakes;
    std::vector<double> poseToDisplay;
    wakes.reserve(FramesPerRepetition);
    XrView views[2] = {{XR_TYPE_VIEW}, {XR_TYPE_VIEW}};
    for (auto _ : state) {
        XrFrameState frame{XR_TYPE_FRAME_STATE};
        if (xrWaitFrame(session, nullptr, &frame) != XR_SUCCESS) {
            state.SkipWithError("xrWaitFrame failed");
            return;
        }
        wakes.push_back(now());
        if (XR_FAILED(xrBeginFrame(session, nullptr))) {
            state.SkipWithError("xrBeginFrame failed");
            return;
        }
        XrViewLocateInfo locate{XR_TYPE_VIEW_LOCATE_INFO};
        locate.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
        locate.displayTime = frame.predictedDisplayTime;
        locate.space = local;
        XrViewState viewState{XR_TYPE_VIEW_STATE};
        uint32_t count = 0;
        const XrTime posed = now();
        if (xrLocateViews(session, &locate, &viewState, 2, &count, views) != XR_SUCCESS) {
            state.SkipWithError("xrLocateViews failed");
            return;
        }
        poseToDisplay.push_back(double(frame.predictedDisplayTime - posed));
        XrFrameEndInfo end{XR_TYPE_FRAME_END_INFO};
        end.displayTime = frame.predictedDisplayTime;
        end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
        if (xrEndFrame(session, &end) != XR_SUCCESS) {
            state.SkipWithError("xrEndFrame failed");
            return;
        }
    }
    reportIntervals(state, wakes);
    state.counters["pose_to_display_ms"] = milliseconds(median(poseToDisplay));
    state.counters["pose_to_display_periods"] = median(poseToDisplay) / double(period);
}

BENCHMARK(BM_SleepToGrid)->Iterations(FramesPerRepetition)->Repetitions(Repetitions)->UseRealTime();
BENCHMARK(BM_WaitFrame)->Iterations(FramesPerRepetition)->Repetitions(Repetitions)->UseRealTime();

// A running headless session with a LOCAL space, and the panel's period.
const char* startSession()
{
    XrSystemId system = XR_NULL_SYSTEM_ID;
    if (const char* failure =
            LVR::Bench::makeInstance("bench_openxr_frame_pacing", {"XR_MND_headless"}, &instance, &system))
        return failure;
    if (const char* failure = LVR::Bench::beginSession(instance, system, nullptr, &session, &local))
        return failure;
    // One frame for the period.
    XrFrameState frame{XR_TYPE_FRAME_STATE};
    if (xrWaitFrame(session, nullptr, &frame) != XR_SUCCESS || xrBeginFrame(session, nullptr) != XR_SUCCESS)
        return "the first frame failed";
    XrFrameEndInfo end{XR_TYPE_FRAME_END_INFO};
    end.displayTime = frame.predictedDisplayTime;
    end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    if (xrEndFrame(session, &end) != XR_SUCCESS)
        return "the first frame failed";
    period = frame.predictedDisplayPeriod;
    return period > 0 ? nullptr : "no display period";
}

// Every repetition's value of each counter, per benchmark function (the
// repetitions of the two functions are interleaved).
class CounterReporter : public LVR::Bench::RatioReporter {
public:
    std::map<std::string, std::map<std::string, std::vector<double>>> values;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            for (const auto& [counter, value] : run.counters)
                values[run.run_name.function_name][counter].push_back(value.value);
        }
        RatioReporter::ReportRuns(runs);
    }
    double median(const char* function, const char* counter)
    {
        return LVR::Bench::median(values[function][counter]);
    }
};

} // namespace

int main(int argc, char** argv)
{
    // The repetitions of the two benchmarks take turns.
    if (!LVR::Bench::initializeInterleaved(argc, argv))
        return 1;
    LVR::Bench::ServiceChild service(TRACKING_SERVICE_PROGRAM, {"--listen", "[::1]:0"});
    if (!service.ready()) {
        std::fprintf(stderr, "tracking-service did not start\n");
        return 1;
    }
    setenv("LVR_SERVICE_ADDRESS", service.address().c_str(), 1);
    setenv("XR_RUNTIME_JSON", LVR_OPENXR_MANIFEST, 1);

    int code = 1;
    if (const char* failure = startSession()) {
        std::fprintf(stderr, "no headless session: %s\n", failure);
    } else {
        CounterReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        const double sleepSpread = reporter.median("BM_SleepToGrid", "interval_sd_ms");
        const double waitSpread = reporter.median("BM_WaitFrame", "interval_sd_ms");
        std::printf("\nMedians of %d repetitions of %d frames (panel period %.3f ms):\n", Repetitions,
                    FramesPerRepetition, milliseconds(double(period)));
        std::printf("xrWaitFrame interval SD %8.3f ms = %6.2f x the bare grid sleep's %.3f ms; goal under 1 ms\n",
                    waitSpread, sleepSpread > 0.0 ? waitSpread / sleepSpread : 0.0, sleepSpread);
        std::printf("pose to display        %8.3f ms = %6.2f panel periods\n",
                    reporter.median("BM_WaitFrame", "pose_to_display_ms"),
                    reporter.median("BM_WaitFrame", "pose_to_display_periods"));
        code = 0;
    }
    if (instance != XR_NULL_HANDLE)
        xrDestroyInstance(instance);
    benchmark::Shutdown();
    return code;
}
