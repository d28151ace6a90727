// visor-info: shows the headset that tracking-service offers, its optics and
// its head pose, through the runtime's public interface (see --help).
#include "lvr/visor.h"
#include "tools/visor_info/displays.h"
#include "tools/visor_info/hmd_facts.h"
#include "tools/visor_info/json_report.h"
#include "tools/visor_info/mesh_image.h"
#include "tools/visor_info/options.h"
#include "tools/visor_info/text_format.h"
#include "tools/visor_info/text_report.h"
#include "tools/visor_info/watch.h"

#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

using namespace LVR::VisorInfo;

namespace {

int fail(const std::string& reason)
{
    std::fprintf(stderr, "visor-info: %s\n", reason.c_str());
    return 1;
}

// Everything after the command line, with the runtime started. A failure's
// reason goes to `failure`, to be printed once the runtime has stopped, after
// any line of its own.
int run(const Options& options, FILE* out, std::string& failure)
{
    auto fail = [&failure](std::string reason) {
        failure = std::move(reason);
        return 1;
    };
    if (options.displays)
        return writeText(out, displaysReport(options.json)) ? 0 : fail("cannot write to standard output");

    HmdDescriptor* hmd = visorOpenHmd(0);
    if (!hmd)
        return fail("no HMD found: is tracking-service running?");
    const HmdFacts facts = gatherFacts(hmd);

    std::vector<std::string> meshImages;
    std::string error;
    if (!options.meshFolder.empty() && !writeMeshImages(facts, options.meshFolder, meshImages, error))
        return fail(error);

    if (options.watch) {
        watchHeadPose(hmd, options.watchHz, options.json, out);
        return 0;
    }
    const std::string report =
        options.json ? jsonText(jsonReport(facts, meshImages), 2) + "\n" : textReport(facts, meshImages);
    return writeText(out, report) ? 0 : fail("cannot write to standard output");
}

} // namespace

int main(int argc, char** argv)
{
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "visor-info: %s (see visor-info --help)\n", error.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(helpText(), stdout);
        return 0;
    }

    if (options.watch) {
        // Taken by sigtimedwait in the watch loop: blocked here, before the
        // runtime starts its threads, so that none of them takes the signal.
        const sigset_t stop = stopSignals();
        pthread_sigmask(SIG_BLOCK, &stop, nullptr);
        // A reader that goes away ends the watch through a failed write.
        std::signal(SIGPIPE, SIG_IGN);
    }

    // The runtime's log lines go to standard error: standard output holds
    // only the report.
    visorStartup();
    std::string failure;
    const int code = run(options, stdout, failure);
    visorCleanup();
    if (!failure.empty())
        fail(failure);
    return code;
}
