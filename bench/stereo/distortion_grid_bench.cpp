// Building one eye's distortion mesh, as a ratio to the lens evaluations the
// mesh needs done alone (one inversion and one colour-scale evaluation per
// vertex, for the same 4,225 directions), measured in the same run: the ratio
// shows everything beyond the lens math as overhead.
#include "bench/bench_support.h"
#include "kernel/system.h"
#include "profile/profile.h"
#include "profile/profile_manager.h"
#include "stereo/distortion_grid.h"
#include "stereo/eye_distortion.h"
#include "stereo/optics_layout.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using namespace LVR;

constexpr int Repetitions = 5;

// The HX2 with its built-in profile and its left eye's recommended field.
struct Hx2Eye {
    HmdOpticsLayout layout;
    EyeDistortionParams params;
    FovTangents fov{};
    // The radii the mesh inverts and the squared radii at which it evaluates
    // the colour scales, vertex by vertex.
    std::vector<float> invertedRadii;
    std::vector<float> scaleRadiiSquared;

    Hx2Eye()
    {
        HmdHardwareInfo info;
        info.hardwareType = 6;
        info.resolution = {1920, 1080};
        info.screenSize = {0.12576f, 0.07074f};
        info.lensHeightFromTop = 0.03537f;
        info.lensSeparation = 0.0635f;
        info.shutter = {ShutterKind_RollingRightToLeft, 0.013333f, 0.0f, 0.0133f, 0.0f, 0.002f};
        Profile* profile = ProfileManager::instance()->builtInProfile(6);
        layout = buildOpticsLayout(info, profile);
        profile->release();
        params = buildEyeDistortionParams(0, layout);
        fov = recommendedEyeFov(0, params, layout, MaxEyeRotation);

        DistortionGrid grid{};
        buildDistortionGrid(0, fov, layout, params, &grid);
        const ScaleOffset2D m = fovToNdcMapping(fov);
        for (uint32_t j = 0; j < DistortionGridSide; ++j) {
            for (uint32_t i = 0; i < DistortionGridSide; ++i) {
                const float nx = static_cast<float>(i) * 0.015625f * 2.0f - 1.0f;
                const float ny = static_cast<float>(j) * 0.015625f * 2.0f - 1.0f;
                const float tx = (nx - m.offset.x) / m.scale.x, ty = (ny - m.offset.y) / m.scale.y;
                invertedRadii.push_back(std::sqrt(tx * tx + ty * ty));
                const DistortionGridVertex& v = grid.vertices[j * DistortionGridSide + i];
                const float px = (v.screenPos.x + 0.5f) * 2.0f, py = -v.screenPos.y;
                const float vx = (px - params.lensCentre.x) * params.tangentScale.x;
                const float vy = (py - params.lensCentre.y) * params.tangentScale.y;
                scaleRadiiSquared.push_back(vx * vx + vy * vy);
            }
        }
        freeDistortionGrid(&grid);
    }
};

Hx2Eye* eye = nullptr;

// One eye's lens work alone: per vertex one inversion (41 scale
// evaluations) and one colour-scale evaluation. The results are summed in a
// register and published once, so no per-vertex stores get in the way.
__attribute__((noinline)) void lensEvaluations(const Hx2Eye& e)
{
    const LensModel& lens = e.params.lens;
    const size_t n = e.invertedRadii.size();
    float sum = 0.0f;
    for (size_t i = 0; i < n; ++i) {
        const LensModel::ChannelScales c = lens.channelScales(e.scaleRadiiSquared[i]);
        sum += lens.inverse(e.invertedRadii[i]) + c.red + c.green + c.blue;
    }
    benchmark::DoNotOptimize(sum);
}

__attribute__((noinline)) bool buildMesh(const Hx2Eye& e)
{
    DistortionGrid grid{};
    if (!buildDistortionGrid(0, e.fov, e.layout, e.params, &grid))
        return false;
    benchmark::DoNotOptimize(grid.vertices);
    benchmark::ClobberMemory();
    freeDistortionGrid(&grid);
    return true;
}

void BM_LensEvaluationsAlone(benchmark::State& state)
{
    for (auto _ : state)
        lensEvaluations(*eye);
    state.counters["vertices"] = static_cast<double>(eye->invertedRadii.size());
}

void BM_BuildEyeMesh(benchmark::State& state)
{
    for (auto _ : state) {
        if (!buildMesh(*eye)) {
            state.SkipWithError("mesh allocation failed");
            break;
        }
    }
}

// The two measured back to back, pair by pair, so that a busy shared machine
// slows both alike. Counters: "ratio", the median of the pairs' ratios, and
// "ratioOfMinima", the fastest mesh over the fastest lens pass (the least
// disturbed of each).
void BM_MeshOverLensPaired(benchmark::State& state)
{
    std::vector<double> ratios;
    double fastestLens = 1e9, fastestMesh = 1e9;
    for (auto _ : state) {
        const double t0 = Bench::threadSeconds();
        lensEvaluations(*eye);
        const double t1 = Bench::threadSeconds();
        if (!buildMesh(*eye)) {
            state.SkipWithError("mesh allocation failed");
            break;
        }
        const double t2 = Bench::threadSeconds();
        if (t1 > t0) {
            ratios.push_back((t2 - t1) / (t1 - t0));
            fastestLens = std::min(fastestLens, t1 - t0);
            fastestMesh = std::min(fastestMesh, t2 - t1);
        }
    }
    if (!ratios.empty()) {
        std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
        state.counters["ratio"] = ratios[ratios.size() / 2];
        state.counters["ratioOfMinima"] = fastestMesh / fastestLens;
    }
}

BENCHMARK(BM_LensEvaluationsAlone)->Unit(benchmark::kMicrosecond)->Repetitions(Repetitions);
BENCHMARK(BM_BuildEyeMesh)->Unit(benchmark::kMicrosecond)->Repetitions(Repetitions);
BENCHMARK(BM_MeshOverLensPaired)->Unit(benchmark::kMicrosecond)->Repetitions(Repetitions);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RuntimeSystem::init(Log::defaultLog(), DefaultAllocator::initSingleton());
    {
        Hx2Eye hx2;
        eye = &hx2;
        Bench::RatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        benchmark::Shutdown();
        eye = nullptr;

        auto a = reporter.fastest.find("BM_BuildEyeMesh"), b = reporter.fastest.find("BM_LensEvaluationsAlone");
        if (a != reporter.fastest.end() && b != reporter.fastest.end() && b->second > 0.0) {
            std::printf("\nFastest repetitions: one eye's mesh %.1f us = %.3f x its lens evaluations alone (%.1f us)\n",
                        a->second / 1000.0, a->second / b->second, b->second / 1000.0);
        }
        if (!reporter.counters["ratio"].empty()) {
            std::vector<double>& r = reporter.counters["ratio"];
            std::sort(r.begin(), r.end());
            std::printf("Measured in pairs: one eye's mesh = %.3f x its lens evaluations alone (median of %zu "
                        "repetitions; lowest %.3f, highest %.3f)\n",
                        r[r.size() / 2], r.size(), r.front(), r.back());
        }
        if (!reporter.counters["ratioOfMinima"].empty()) {
            std::vector<double>& r = reporter.counters["ratioOfMinima"];
            std::sort(r.begin(), r.end());
            std::printf("Fastest of each in the pairs: one eye's mesh = %.3f x its lens evaluations alone (median "
                        "of %zu repetitions)\n",
                        r[r.size() / 2], r.size());
        }
    }
    RuntimeSystem::destroy();
    return 0;
}
