/*
 * Turns the command line into Options, or into a one-line reason for refusing it. parseOptions
 * walks the arguments once, splits "--name=value" forms, and lets --watch and --mesh-image also
 * take the next argument as their value. parseHz checks the watch rate. Rules about combinations
 * are applied after the loop, so the order of the options does not matter.
 */
#include "tools/visor_info/options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace LVR::VisorInfo {

namespace {

// The rate limits and the default rate are written out here, and the limits again in the --watch
// error message; they have to change together with MinWatchHz, MaxWatchHz and Options::watchHz.
const char Help[] =
    "Usage: visor-info [--json] [--watch [HZ]] [--mesh-image DIR]\n"
    "       visor-info --displays [--json]\n"
    "Shows the Lentis Visor headset that tracking-service offers: its description,\n"
    "optics and render set-up, or its head pose as it moves.\n"
    "\n"
    "Options:\n"
    "  (none)             the headset's description: identity, panel, capabilities,\n"
    "                     and per eye the fields of view, texture size, render\n"
    "                     parameters and UV scale and offset\n"
    "  --json             the same as one JSON document; with --watch, one JSON\n"
    "                     object per line instead of the text columns\n"
    "  --watch [HZ]       print the predicted head pose HZ times a second (0.1 to\n"
    "                     1000, default 10) until SIGINT or SIGTERM: yaw, pitch,\n"
    "                     roll in degrees, position in meters, tracking status\n"
    "  --mesh-image DIR   draw each eye's distortion mesh over its half of the panel\n"
    "                     into DIR/mesh-left.png and DIR/mesh-right.png (DIR is\n"
    "                     made when missing)\n"
    "  --displays         the Visor displays of this X server and whether the\n"
    "                     runtime drives the headset in extended mode (needs no\n"
    "                     tracking-service)\n"
    "  --help             show this text and exit\n"
    "\n"
    "Yaw turns about the vertical axis (positive to the left), then pitch about\n"
    "the turned side axis (positive up), then roll about the view axis: the order\n"
    "of tracking-service's \"pose Y P R X Y Z\".\n"
    "\n"
    "Exit codes: 0 done (a watch ends with 0 on SIGINT or SIGTERM); 1 no\n"
    "tracking-service or no headset, or a picture that cannot be written; 2 a bad\n"
    "command line.\n";

bool parseHz(std::string_view text, double& hz)
{
    // strtod needs a terminated string, which a string_view does not promise.
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(copy.c_str(), &end);
    // The whole text must be a number: "1e2" gives 100, while "10x" stops at the x and is refused.
    // The empty text needs its own test because strtod then leaves end at the terminator. On
    // failure hz keeps its value.
    if (copy.empty() || *end != '\0' || errno == ERANGE || !std::isfinite(value) || value < MinWatchHz ||
        value > MaxWatchHz)
        return false;
    hz = value;
    return true;
}

// A following argument that is not an option is the value of the one before.
bool isValue(int i, int argc, const char* const* argv) { return i < argc && argv[i][0] != '-'; }

} // namespace

const char* helpText() { return Help; }

bool parseOptions(int argc, const char* const* argv, Options& options, std::string& error)
{
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        std::string_view value;
        bool hasValue = false;
        const size_t equals = arg.find('=');
        // "--watch=50" becomes the option "--watch" with the value "50". Arguments without the
        // double dash are not split, so "-h=1" ends up as an unknown option.
        if (arg.substr(0, 2) == "--" && equals != std::string_view::npos) {
            value = arg.substr(equals + 1);
            arg = arg.substr(0, equals);
            hasValue = true;
        }
        // Flags refuse a value: "--json=1" matches none of the flag branches and is reported as
        // unknown.
        if ((arg == "--help" || arg == "-h") && !hasValue) {
            options.help = true;
        } else if (arg == "--json" && !hasValue) {
            options.json = true;
        } else if (arg == "--displays" && !hasValue) {
            options.displays = true;
        } else if (arg == "--watch") {
            options.watch = true;
            // Advancing i consumes the value. In "--watch --json" the next argument is an option,
            // so the rate stays as it was, 10 by default.
            if (!hasValue && isValue(i + 1, argc, argv)) {
                value = argv[++i];
                hasValue = true;
            }
            if (hasValue && !parseHz(value, options.watchHz)) {
                error = "--watch takes a rate of 0.1 to 1000 per second, not '" + std::string(value) + "'";
                return false;
            }
        } else if (arg == "--mesh-image") {
            if (!hasValue && isValue(i + 1, argc, argv)) {
                value = argv[++i];
                hasValue = true;
            }
            // Catches both a missing folder and "--mesh-image=". A folder whose name starts with a
            // dash has to be given in the "=" form.
            if (value.empty()) {
                error = "--mesh-image needs a folder";
                return false;
            }
            options.meshFolder = value;
        } else {
            error = "unknown option '" + std::string(argv[i]) + "'";
            return false;
        }
    }
    // Applies even when --help is given too, in which case the caller reports this error instead
    // of showing the help.
    if (options.displays && (options.watch || !options.meshFolder.empty())) {
        error = "--displays goes with --json only";
        return false;
    }
    return true;
}

} // namespace LVR::VisorInfo
