// The service's command line.
#pragma once

#include "kernel/string.h"
#include "net/service_address.h"
#include "service/head_motion.h"
#include "service/headset_model.h"

#include <string_view>

namespace LVR::Service {

// [::1]:30322.
Net::SocketAddress defaultListenAddress();

struct ServiceOptions {
    HeadsetKind model = HeadsetKind::HX2;
    PixelPoint panelAt = {0, 0};
    double rateHz = 1000.0;
    bool latencyTester = false;
    MotionRequest motion; // still unless asked otherwise
    String recordPath;    // empty: no recording
    Net::SocketAddress listen = defaultListenAddress();
    bool help = false;
};

inline constexpr double MinRateHz = 1.0;
inline constexpr double MaxRateHz = 10000.0;

// False with a one-line reason in `error` for an unknown option, a missing or
// malformed value.
bool parseOptions(int argc, const char* const* argv, ServiceOptions& options, String& error);
const char* helpText();

// Exactly `count` finite numbers separated by commas or blanks.
bool parseNumbers(std::string_view text, double* values, int count);
// A pose from "yaw,pitch,roll,x,y,z" (degrees, meters).
bool parsePose(std::string_view text, Posed& pose);

} // namespace LVR::Service
