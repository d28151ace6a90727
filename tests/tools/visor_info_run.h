// Helpers for the tests of the visor-info program: run it to its end and
// keep what it printed, its exit code and how long it took.
#pragma once

#include "support/piped_process.h"

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#ifndef VISOR_INFO_PATH
#error "VISOR_INFO_PATH must name the built visor-info program"
#endif

namespace LVR::Test {

struct VisorInfoRun {
    int exitCode = -1;
    std::string out;
    std::string err;
    double seconds = 0.0;
};

// Runs visor-info with the arguments (and `env` added to the environment)
// until it ends; a run that has not ended after 60 s is killed (exit code -1).
inline VisorInfoRun runVisorInfo(const std::vector<std::string>& args, const std::vector<std::string>& env = {})
{
    const auto start = std::chrono::steady_clock::now();
    PipedProcess program(VISOR_INFO_PATH, args, env);
    program.closeInput();
    VisorInfoRun run;
    run.out = program.readAllOutput(60000);
    run.err = program.readAllErrors(5000);
    run.exitCode = program.waitExit(5000);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return run;
}

inline std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

} // namespace LVR::Test
