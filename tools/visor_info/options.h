// visor-info's command line.
#pragma once

#include <string>

namespace LVR::VisorInfo {

struct Options {
    bool help = false;
    bool json = false;
    bool displays = false;
    bool watch = false;
    double watchHz = 10.0;
    std::string meshFolder; // empty: no mesh pictures
};

inline constexpr double MinWatchHz = 0.1;
inline constexpr double MaxWatchHz = 1000.0;

// False with a one-line reason in `error` for an unknown option, a missing or
// malformed value, or options that do not go together.
bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error);
const char* helpText();

} // namespace LVR::VisorInfo
