// The cost of reading the shared tracking record and of one frame's runtime
// work, each as a ratio to plain copies of the same bytes measured in the
// same run.
#include "bench/bench_support.h"
#include "hmd/frame_clock.h"
#include "hmd/sensor_state_reader.h"
#include "hmd/tracking_writer.h"
#include "kernel/clock.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

using namespace LVR;

// The reporter keeps the fastest of these runs, so one disturbed repetition does not shift a
// ratio.
constexpr int Repetitions = 5;

// Ordinary zeroed memory of the mapping's size stands in for the shared mapping; the writer and
// the readers work on it within one thread.
struct Block {
    alignas(64) unsigned char bytes[TrackingMappingSize] = {};
};

// Both velocities are nonzero, so a read for a time after sampleTime has motion to extrapolate.
SharedTrackingRecord movingHead(double sampleTime)
{
    SharedTrackingRecord r;
    r.head.pose.orientation = {0.1, 0.2, 0.05, 0.97};
    r.head.pose.position = {0.0, 1.7, 0.0};
    r.head.angularVelocity = {0.3, 1.2, -0.1};
    r.head.linearVelocity = {0.05, 0.0, -0.2};
    r.head.sampleTime = sampleTime;
    r.headOffset.position = {0.0, 0.075, -0.08};
    r.statusFlags = TrackingStatus_HmdConnected | TrackingStatus_PositionConnected | TrackingStatus_AnyTracked;
    return r;
}

// An all-zero quaternion is no rotation, so w is set to 1 to make each of the three orientations
// the identity before a read.
TrackingSnapshot prefilled()
{
    TrackingSnapshot s = {};
    s.head.pose.orientation.w = 1.0f;
    s.trackerPose.orientation.w = 1.0f;
    s.levelTrackerPose.orientation.w = 1.0f;
    return s;
}

// What the HMD state does for the frame clock: a pre-filled snapshot read
// through the tracking reader.
class ReaderSource : public TrackingSnapshotSource {
public:
    explicit ReaderSource(const void* block) { reader.setRecord(block); }
    // Every call starts from a new pre-filled snapshot, so nothing carries over from one read to
    // the next. The result of readAt is not checked; the caller gets whatever the snapshot then
    // holds.
    TrackingSnapshot frameSnapshot(double t) override
    {
        TrackingSnapshot s = prefilled();
        reader.readAt(t, s, SensorStateReader::FarAhead::Quiet);
        return s;
    }
    SensorStateReader reader;
};

// The baseline loop: `count` copies per iteration out of the block's second slot. `count` must not
// exceed 6, the size of `out`.
void copies(benchmark::State& state, int count)
{
    Block block;
    TrackingWriter(block.bytes).publish(movingHead(1.0));
    const unsigned char* slot = block.bytes + TrackingSlotOffset + TrackingSlotSize;
    SharedTrackingRecord out[6];
    for (auto _ : state) {
        for (int i = 0; i < count; ++i) {
            // Hides the pointer's value from the optimizer, and the call after the copy makes its
            // result count as used; without them the compiler could drop the repeated copies or
            // move them out of the loop.
            benchmark::DoNotOptimize(slot);
            std::memcpy(static_cast<void*>(&out[i]), slot, sizeof(SharedTrackingRecord));
            benchmark::DoNotOptimize(out[i]);
        }
        benchmark::ClobberMemory();
    }
}

void BM_PlainCopy(benchmark::State& state) { copies(state, 1); }
void BM_SixPlainCopies(benchmark::State& state) { copies(state, 6); }

void BM_ReadTrackingRecord(benchmark::State& state)
{
    Block block;
    TrackingWriter(block.bytes).publish(movingHead(1.0));
    for (auto _ : state) {
        // Makes the compiler treat the block as possibly changed, so the record is read anew in
        // each iteration.
        benchmark::DoNotOptimize(block.bytes);
        SharedTrackingRecord r = readTrackingRecord(block.bytes);
        benchmark::DoNotOptimize(r);
    }
}

void BM_ReadAtWithPrediction(benchmark::State& state)
{
    Block block;
    TrackingWriter(block.bytes).publish(movingHead(1.0));
    SensorStateReader reader;
    reader.setRecord(block.bytes);
    TrackingSnapshot s = prefilled();
    for (auto _ : state) {
        benchmark::DoNotOptimize(block.bytes);
        // The sample is stamped 1.0, so asking for 1.02 means predicting 20 ms ahead. The snapshot
        // is filled once before the loop and reused, which keeps the filling out of the measured
        // time.
        benchmark::DoNotOptimize(reader.readAt(1.02, s));
        benchmark::DoNotOptimize(s);
    }
}

// One frame of the runtime's work: start, two eye poses, two pairs of
// time-warp matrices (six tracking reads in all), finish.
void BM_FrameWork(benchmark::State& state)
{
    Block block;
    TrackingWriter writer(block.bytes);
    writer.publish(movingHead(SystemClock::seconds()));
    ReaderSource source(block.bytes);

    HmdOpticsLayout layout;
    layout.shutter.kind = ShutterKind_RollingLeftToRight;
    layout.shutter.vsyncToNextVsync = 1.0f / 75.0f;
    layout.shutter.pixelPersistence = 0.002f;
    layout.shutter.settleTime = 0.001f;
    FrameClock clock;
    clock.initFromLayout(layout);
    clock.reset(0);

    // Counting from 0 makes the first pass publish again, then every 1024th (frames 0, 1024,
    // 2048), so the cost of publishing is spread thinly over the iterations. The increment comes
    // before the call, so startFrame first sees 1.
    uint32_t frame = 0;
    Mat4f matrices[2];
    for (auto _ : state) {
        // A fresh sample now and then keeps the prediction interval realistic.
        if ((frame & 1023) == 0)
            writer.publish(movingHead(SystemClock::seconds()));
        clock.startFrame(++frame);
        for (EyeIndex eye : {0, 1}) {
            // The pose is computed first because the time-warp matrices for the same eye take it
            // as input.
            const RigidPose pose = clock.eyePose(eye, source);
            clock.timewarpMatrices(eye, pose, source, matrices);
            benchmark::DoNotOptimize(matrices);
        }
        clock.finishFrame();
    }
}

// The reporter files results under these function names, and main looks them up by the same
// strings; a renamed function would silently lose its ratio line.
BENCHMARK(BM_PlainCopy)->Repetitions(Repetitions);
BENCHMARK(BM_ReadTrackingRecord)->Repetitions(Repetitions);
BENCHMARK(BM_ReadAtWithPrediction)->Repetitions(Repetitions);
BENCHMARK(BM_SixPlainCopies)->Repetitions(Repetitions);
BENCHMARK(BM_FrameWork)->Repetitions(Repetitions);

} // namespace

int main(int argc, char** argv)
{
    // Initialize removes the flags it recognizes from argv, so whatever is left over is an error
    // and ends the program before anything is measured.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Prints nothing when either figure is absent, for instance when a filter left that benchmark
    // out, or when the baseline is not positive and cannot be divided by. With 90 ns against a
    // baseline of 30 ns it prints 3.00 x.
    auto ratio = [&](const char* name, const char* baseline) {
        auto a = reporter.fastest.find(name), b = reporter.fastest.find(baseline);
        if (a == reporter.fastest.end() || b == reporter.fastest.end() || b->second <= 0.0)
            return;
        std::printf("%-26s %9.1f ns  = %6.2f x %s (%.1f ns)\n", name, a->second, a->second / b->second, baseline,
                    b->second);
    };
    std::printf("\nFastest repetition, as ratios to plain copies of the 328-byte record:\n");
    ratio("BM_ReadTrackingRecord", "BM_PlainCopy");
    ratio("BM_ReadAtWithPrediction", "BM_PlainCopy");
    // A frame makes six tracking reads, three per eye, so it is set against six copies, not one.
    ratio("BM_FrameWork", "BM_SixPlainCopies");
    return 0;
}
