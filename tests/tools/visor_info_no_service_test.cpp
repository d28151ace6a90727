// visor-info without a tracking-service: it gives up with exit code 1 and a
// one-line reason, after the runtime's open attempt (about 2 s) rather than
// hanging. The runtime's log lines on the way go to standard error.
#include "support/rejecting_server.h"
#include "support/unserved_address.h"
#include "tools/visor_info_run.h"

#include <gtest/gtest.h>

namespace LVR::Test {
namespace {

TEST(VisorInfoNoServiceTest, EachHeadsetModeEndsWithOneLineAndExitCodeOne)
{
    const UnservedAddress unserved;
    ASSERT_FALSE(unserved.text.empty());
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, {"--json"}, {"--watch"}, {"--mesh-image", "/tmp/never-written"}}) {
        SCOPED_TRACE(args.empty() ? "no option" : args[0]);
        const VisorInfoRun run = runVisorInfo(args, {"LVR_SERVICE_ADDRESS=" + unserved.text});
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "visor-info: no HMD found: is tracking-service running?\n");
        EXPECT_LT(run.seconds, 6.0) << "a hang guard, not a speed goal";
    }
}

TEST(VisorInfoNoServiceTest, TheRuntimesLogLinesGoToStandardErrorOnly)
{
    RejectingServer server(0);
    const VisorInfoRun run = runVisorInfo({"--json"}, {"LVR_SERVICE_ADDRESS=[::1]:" + std::to_string(server.port())});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    const std::vector<std::string> lines = linesOf(run.err);
    ASSERT_GE(lines.size(), 2u) << run.err;
    EXPECT_EQ(lines.front(), "Error: " + SessionRejection);
    EXPECT_EQ(lines.back(), "visor-info: no HMD found: is tracking-service running?");
}

} // namespace
} // namespace LVR::Test
