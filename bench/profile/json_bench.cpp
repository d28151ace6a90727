// Parses one generated profile database of about 1 MB with our JSON reader,
// with RapidJSON and with nlohmann/json (each parse includes freeing the
// tree). Besides each parser's own throughput, BM_Ratios times the three
// interleaved in the same loop (thread CPU time) and reports our throughput as
// a ratio to each: vs_rapidjson, vs_nlohmann; above 1 means we are faster.
// BM_RatiosNumbers does the same for a values file of about 1 MB that is
// nearly all numbers (clock readings and short decimals).
#include "bench/bench_support.h"
#include "kernel/allocator.h"
#include "kernel/log.h"
#include "kernel/system.h"
#include "profile/json.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <rapidjson/document.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

namespace {

using namespace LVR;

// A database of the shape the profile store reads: users and tagged entries
// with strings, numbers, bools and arrays of numbers, some escapes.
const std::string& database()
{
    static const std::string text = [] {
        std::mt19937 random(42);
        std::uniform_real_distribution<double> meters(0.02, 0.09);
        std::string t = "{\n  \"Lentis Profile Version\": 2,\n  \"Users\": [\n";
        const int users = 1500;
        for (int u = 0; u < users; ++u) {
            char line[160];
            std::snprintf(line, sizeof line, "    {\"User\": \"user%05d\", \"Name\": \"Person %d \\u00e9\"}%s\n", u, u,
                          u + 1 < users ? "," : "");
            t += line;
        }
        t += "  ],\n  \"TaggedData\": [\n";
        bool first = true;
        for (int u = 0; t.size() < 1000000; ++u) {
            char entry[1024];
            std::snprintf(entry, sizeof entry,
                          "%s    {\"tags\": [{\"User\": \"user%05d\"}, {\"Product\": \"VisorHX%d\"}],\n"
                          "     \"vals\": {\"Name\": \"Person %d\", \"Gender\": \"%s\", \"PlayerHeight\": %.4f, "
                          "\"EyeHeight\": %.5f, \"IPD\": %.5f, \"EyeToNoseDist\": [%.5f, %.5f], "
                          "\"NeckEyeDistance\": [%.4f, %.4f], \"EyeCup\": \"%c\", \"EyeReliefDial\": %d, "
                          "\"MaxEyeToPlateDist\": [%.5f, %.5f], \"CustomEyeRender\": %s, \"Note\": \"line\\nbreak\"}}",
                          first ? "" : ",\n", u % users, 1 + u % 2, u, u % 3 ? "Male" : "Female",
                          1.5 + meters(random) * 5, 1.4 + meters(random) * 5, meters(random), meters(random) / 2,
                          meters(random) / 2, meters(random), meters(random), 'A' + u % 3, u % 7,
                          meters(random) / 2, meters(random) / 2, u % 5 ? "true" : "false");
            t += entry;
            first = false;
        }
        t += "\n  ]\n}\n";
        return t;
    }();
    return text;
}

// A values file of about 1 MB: arrays of clock readings with fractions and of
// short decimals, so that number conversion dominates.
const std::string& numbers()
{
    static const std::string text = [] {
        std::mt19937 random(7);
        std::uniform_real_distribution<double> seconds(1.6e9, 1.9e9);
        std::uniform_real_distribution<double> meters(0.02, 0.09);
        std::string t = "{\"values\": {";
        for (int key = 0; t.size() < 1000000; ++key) {
            t += (key ? ", \"server:k" : "\"server:k") + std::to_string(key) + "\": [";
            for (int i = 0; i < 64; ++i) {
                char number[40];
                const double value = i % 2 ? seconds(random) : meters(random);
                std::snprintf(number, sizeof number, i % 2 ? "%.17g" : "%.5f", value);
                t += (i ? ", " : "") + std::string(number);
            }
            t += "]";
        }
        return t + "}}";
    }();
    return text;
}

void ensureRuntime()
{
    static const bool started = (RuntimeSystem::init(Log::defaultLog(), DefaultAllocator::initSingleton()), true);
    (void)started;
}

bool parseOurs(const std::string& text)
{
    JSON* root = JSON::parseText(text.c_str());
    const bool ok = root && root->firstChild();
    if (root)
        root->release();
    return ok;
}

bool parseRapid(const std::string& text)
{
    rapidjson::Document document;
    document.Parse(text.c_str(), text.size());
    return !document.HasParseError() && document.MemberCount() > 0;
}

bool parseNlohmann(const std::string& text)
{
    nlohmann::json document = nlohmann::json::parse(text);
    return !document.empty();
}

template <bool (*Parse)(const std::string&)>
void BM_Parse(benchmark::State& state)
{
    ensureRuntime();
    const std::string& text = database();
    for (auto _ : state) {
        if (!Parse(text))
            state.SkipWithError("parse failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse<parseOurs>)->Name("BM_ParseLentis")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse<parseRapid>)->Name("BM_ParseRapidJSON")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse<parseNlohmann>)->Name("BM_ParseNlohmann")->Unit(benchmark::kMillisecond);

// The three parsers interleaved in one loop, so that all see the same machine
// load; the counters are our throughput divided by theirs.
template <const std::string& (*Document)()>
void BM_Ratios(benchmark::State& state)
{
    ensureRuntime();
    const std::string& text = Document();
    double ours = 0, rapid = 0, nlohmannTime = 0;
    // Each timed parse follows an untimed one by the same parser, so that no
    // parser pays for the heap state the previous one left behind (fresh pages
    // after another library's frees, a cold allocator).
    auto timed = [](bool (*parse)(const std::string&), const std::string& t, double& total) {
        benchmark::DoNotOptimize(parse(t));
        const double start = Bench::threadSeconds();
        benchmark::DoNotOptimize(parse(t));
        total += Bench::threadSeconds() - start;
    };
    for (auto _ : state) {
        timed(parseOurs, text, ours);
        timed(parseRapid, text, rapid);
        timed(parseNlohmann, text, nlohmannTime);
    }
    state.counters["vs_rapidjson"] = rapid / ours;
    state.counters["vs_nlohmann"] = nlohmannTime / ours;
    state.counters["MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_Ratios<database>)->Name("BM_Ratios")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Ratios<numbers>)->Name("BM_RatiosNumbers")->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace
