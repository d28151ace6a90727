/*
 * Turns command-line arguments into service options. `parseOptions` splits each argument into name
 * and value and hands the value to a small parser for its type; those that take numbers share
 * `parseNumbers`, which insists on an exact count and nothing left over. The small parsers here
 * write their result only when the whole text is valid. Failures come back as false with a
 * one-line message, and nothing is printed here.
 */
#include "service/options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace LVR::Service {

namespace {

// Limits, defaults and option names appear here as plain text, and some again in the error
// messages below, so a changed option has to be updated in each place by hand.
const char* const Help =
    "Usage: tracking-service [OPTION]...\n"
    "Simulates a Lentis Visor headset and its wearer's head for the Lentis runtime:\n"
    "answers the runtime on a loopback address and publishes the head state in shared\n"
    "memory.\n"
    "\n"
    "Options:\n"
    "  --listen ADDRESS     where to answer the runtime: [IPv6]:PORT, IPv4:PORT or\n"
    "                       NAME:PORT, a loopback address only (default [::1]:30322);\n"
    "                       port 0 lets the system choose one. The runtime finds the\n"
    "                       service at the address in LVR_SERVICE_ADDRESS (same form,\n"
    "                       default [::1]:30322)\n"
    "  --model hx2|hx1      headset to simulate (default hx2)\n"
    "  --panel-at X,Y       desktop position of the headset's panel, pixels (default 0,0)\n"
    "  --rate HZ            tracking records published per second, 1 to 10000 (default 1000)\n"
    "  --latency-tester     a latency tester is attached\n"
    "  --motion still|sway  head motion at start (default still)\n"
    "  --pose Y,P,R,X,Y,Z   start with a fixed pose: yaw, pitch, roll in degrees,\n"
    "                       position in meters\n"
    "  --replay FILE        start replaying a motion file (looped)\n"
    "  --record FILE        write every published pose to FILE as a motion file\n"
    "  --help               show this text and exit\n"
    "\n"
    "Control commands, one per line on standard input; each gets one line on\n"
    "standard output (\"ok ...\" or \"error: ...\"):\n"
    "  still                the head rests looking straight ahead\n"
    "  sway                 the head turns smoothly left and right, up and down\n"
    "  pose Y P R X Y Z     a fixed pose (degrees, meters; blanks or commas)\n"
    "  replay FILE          replay a motion file, looped\n"
    "  tap                  one sample with a sharp acceleration, as when the\n"
    "                       headset is tapped\n"
    "  status               model, motion, clients, HMDs, rate, samples published,\n"
    "                       HMD limits (in all, per client) and creates refused\n"
    "  help                 list the commands\n"
    "The end of standard input ends the control channel, not the service.\n"
    "\n"
    "Motion files are text, one sample per line: time,qx,qy,qz,qw,px,py,pz\n"
    "(seconds, a quaternion with the scalar last, meters), with an optional header\n"
    "line and '#' comments.\n"
    "\n"
    "Options are read first from $XDG_CONFIG_HOME/Lentis/tracking-service.conf\n"
    "(else ~/.config/...), one per line, with these names without dashes\n"
    "(\"model = hx1\", \"panel-at = 1920,0\", \"motion = sway\", \"latency-tester\");\n"
    "'#' begins a comment. The command line wins over the file.\n"
    "\n"
    "Started by systemd for tracking-service.socket, the service listens on the\n"
    "socket systemd passes (an IPv6 loopback one) instead of --listen.\n"
    "\n"
    "Values whose key begins with \"server:\" are kept in\n"
    "$XDG_STATE_HOME/Lentis/tracking-service-values.json (else ~/.local/state/...).\n"
    "Log lines go to standard error. SIGINT or SIGTERM: the tracking records are\n"
    "removed and the service exits with 0. Records that a killed service left\n"
    "behind are removed by the next service once it listens. Exit code 1: a bad\n"
    "option, an address that is not a loopback one, the port already taken, or no\n"
    "tracking record can be created. The ready line (\"ok ready ...\") gives the\n"
    "address and port listened on.\n";

bool parseModel(std::string_view text, HeadsetKind& kind)
{
    if (text == "hx2")
        kind = HeadsetKind::HX2;
    else if (text == "hx1")
        kind = HeadsetKind::HX1;
    else
        return false;
    return true;
}

bool parseRate(std::string_view text, double& rate)
{
    double v = 0.0;
    // `parseNumbers` has already refused NaN and infinity, so two comparisons are enough to check
    // the range. Both limits are themselves allowed.
    if (!parseNumbers(text, &v, 1) || v < MinRateHz || v > MaxRateHz)
        return false;
    rate = v;
    return true;
}

bool parsePanel(std::string_view text, PixelPoint& at)
{
    double v[2];
    // `parseNumbers` alone would also accept "1920 0"; the search for a comma enforces the X,Y
    // form.
    if (text.find(',') == std::string_view::npos || !parseNumbers(text, v, 2))
        return false;
    for (double x : v) {
        // Only whole numbers up to a million either way pass, so the conversion to int32_t below
        // is exact and cannot overflow. Negative positions are valid, but "10.5,0" is refused.
        if (x != std::floor(x) || std::fabs(x) > 1e6)
            return false;
    }
    at = {int32_t(v[0]), int32_t(v[1])};
    return true;
}

String optionError(const char* what, std::string_view option)
{
    char text[512];
    // The option is a view that need not end in a zero, so its length is passed along with it.
    // Messages longer than the buffer are cut off.
    std::snprintf(text, sizeof text, "%s '%.*s' (see --help)", what, int(option.size()), option.data());
    return String(text);
}

} // namespace

// Reads exactly `count` numbers separated by blanks, one comma, or both. On failure `values` may
// already be partly overwritten, which is why the callers here pass a local array and copy from it
// only on success.
bool parseNumbers(std::string_view text, double* values, int count)
{
    size_t at = 0;
    // Skips blanks and at most one comma. In "1,,2" it stops at the second comma, the next number
    // is then empty, and the text is refused; "1 , 2" is accepted.
    auto skipSeparators = [&](bool allowComma) {
        bool comma = false;
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || (allowComma && text[at] == ',' && !comma))) {
            comma = comma || text[at] == ',';
            ++at;
        }
    };
    for (int i = 0; i < count; ++i) {
        skipSeparators(i > 0);
        // strtod needs a terminating zero, which a view does not promise, so each number is copied
        // out first. A number longer than 63 characters is refused, not cut.
        char buffer[64];
        size_t length = 0;
        while (at < text.size() && text[at] != ',' && text[at] != ' ' && text[at] != '\t') {
            if (length + 1 >= sizeof buffer)
                return false;
            buffer[length++] = text[at++];
        }
        buffer[length] = '\0';
        if (length == 0)
            return false;
        char* end = nullptr;
        errno = 0;
        values[i] = std::strtod(buffer, &end);
        // The whole piece must have been used up, so "12px" fails even though strtod would read 12
        // from it.
        if (*end != '\0' || errno == ERANGE || !std::isfinite(values[i]))
            return false;
    }
    // No comma is allowed after the last number, only blanks: "1,2 " passes for two numbers and
    // "1,2," does not. Extra numbers also leave text behind and fail.
    skipSeparators(false);
    return at == text.size();
}

bool parsePose(std::string_view text, Posed& pose)
{
    double v[6];
    if (!parseNumbers(text, v, 6))
        return false;
    // The first three numbers are angles in degrees, the last three the position: "90,0,0,0,1.6,0"
    // is a quarter turn about y at 1.6 m along y.
    pose = poseFromDegrees(v[0], v[1], v[2], {v[3], v[4], v[5]});
    return true;
}

const char* helpText() { return Help; }

Net::SocketAddress defaultListenAddress()
{
    Net::SocketAddress address;
    address.address.sin6_family = AF_INET6;
    address.address.sin6_addr = in6addr_loopback;
    // Socket addresses hold the port in network byte order, hence htons.
    address.address.sin6_port = htons(ServicePort);
    return address;
}

bool parseOptions(int argc, const char* const* argv, ServiceOptions& options, String& error)
{
    // Starts at 1 to pass over the program name. Options are applied as they come, so a repeated
    // option takes its last value, and after a failure the earlier ones have already been stored.
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        bool hasValue = false;
        // Splits at the first equals sign only, so "--replay=a=b.csv" names the file "a=b.csv".
        // Arguments without the leading dashes are not split.
        const size_t equals = arg.find('=');
        if (arg.substr(0, 2) == "--" && equals != std::string_view::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
            hasValue = true;
        }
        // Takes the text after the equals sign or, failing that, the next argument, and then moves
        // `i` past it. That argument is taken whatever it begins with, so "--panel-at -1920,0"
        // works.
        auto needValue = [&]() -> bool {
            if (hasValue)
                return true;
            if (i + 1 >= argc) {
                error = optionError("missing value for", arg);
                return false;
            }
            value = argv[++i];
            return true;
        };
        if (arg == "--help" || arg == "-h") {
            // Parsing goes on after --help, so a bad option later on the line is still reported as
            // an error.
            options.help = true;
        } else if (arg == "--latency-tester" && !hasValue) {
            options.latencyTester = true;
        } else if (arg == "--model") {
            if (!needValue())
                return false;
            if (!parseModel(value, options.model)) {
                error = optionError("--model takes hx2 or hx1, not", value);
                return false;
            }
        } else if (arg == "--panel-at") {
            if (!needValue())
                return false;
            if (!parsePanel(value, options.panelAt)) {
                error = optionError("--panel-at takes X,Y in whole pixels, not", value);
                return false;
            }
        } else if (arg == "--rate") {
            if (!needValue())
                return false;
            if (!parseRate(value, options.rateHz)) {
                error = optionError("--rate takes 1 to 10000 per second, not", value);
                return false;
            }
        } else if (arg == "--motion") {
            if (!needValue())
                return false;
            // --motion, --pose and --replay all replace the whole motion request. The last one
            // given wins, and no pose or file name from an earlier one remains.
            if (value == "still")
                options.motion = MotionRequest{MotionKind::Still, {}, {}};
            else if (value == "sway")
                options.motion = MotionRequest{MotionKind::Sway, {}, {}};
            else {
                error = optionError("--motion takes still or sway, not", value);
                return false;
            }
        } else if (arg == "--pose") {
            if (!needValue())
                return false;
            Posed pose;
            if (!parsePose(value, pose)) {
                error = optionError("--pose takes yaw,pitch,roll,x,y,z, not", value);
                return false;
            }
            options.motion = MotionRequest{MotionKind::Pose, pose, {}};
        } else if (arg == "--listen") {
            if (!needValue())
                return false;
            String reason;
            // Port 0 is accepted here and means that the system chooses. The reason for a refusal
            // is collected separately and worked into the message below.
            if (!parseServiceAddress(value, PortZero::SystemChooses, options.listen, reason)) {
                char text[640];
                std::snprintf(text, sizeof text, "--listen takes a loopback HOST:PORT: %s (see --help)", reason.c_str());
                error = String(text);
                return false;
            }
        } else if (arg == "--replay" || arg == "--record") {
            if (!needValue())
                return false;
            // "--replay=" and an empty argument both end up here. The name is only stored at this
            // point; the file is opened when the service starts.
            if (value.empty()) {
                error = optionError("missing file name for", arg);
                return false;
            }
            if (arg == "--replay")
                options.motion = MotionRequest{MotionKind::Replay, {}, String(value)};
            else
                options.recordPath = String(value);
        } else {
            // Reports the argument as it was typed, including any value. A value given to
            // --latency-tester also lands here, since that option takes none.
            error = optionError("unknown option", argv[i]);
            return false;
        }
    }
    return true;
}

} // namespace LVR::Service
