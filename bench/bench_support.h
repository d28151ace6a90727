// Benchmark support: thread CPU time, and a console reporter that keeps the
// figures the benchmarks turn into ratios.
#pragma once

#include <benchmark/benchmark.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

namespace LVR::Bench {

// CPU seconds used by the calling thread: other work on a shared machine does
// not count.
inline double threadSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Keeps, per benchmark function, the fastest repetition (CPU nanoseconds per
// iteration, the least disturbed figure on a shared machine), and every
// repetition's value of each user counter, by counter name.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> fastest;
    std::map<std::string, std::vector<double>> counters;

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            const double ns = run.cpu_accumulated_time * 1e9 / double(run.iterations);
            const std::string name = run.run_name.function_name;
            for (const auto& [counter, value] : run.counters)
                counters[counter].push_back(value.value);
            auto it = fastest.find(name);
            if (it == fastest.end() || ns < it->second)
                fastest[name] = ns;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace LVR::Bench
