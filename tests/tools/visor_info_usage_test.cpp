// visor-info's command line: --help, and the mistakes that end with exit
// code 2 and one line that points to --help, before anything is asked of the
// runtime.
#include "tools/visor_info_run.h"

#include <gtest/gtest.h>

namespace LVR::Test {
namespace {

// Checks the help text by its fixed parts only, so its wording can change freely. The search with
// rfind at position 0 tries only the start of the output, which makes it a prefix test, and the
// loop then looks for each literal anywhere in the text.
TEST(VisorInfoUsageTest, HelpDescribesEveryOptionAndExitsZero)
{
    const VisorInfoRun run = runVisorInfo({"--help"});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out.rfind("Usage: visor-info", 0), 0u) << run.out;
    for (const char* option : {"--json", "--watch [HZ]", "--mesh-image DIR", "--displays", "--help", "Exit codes"})
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

TEST(VisorInfoUsageTest, BadCommandLinesExitTwoWithOneLine)
{
    // Each reason is the middle part of the expected error line. An option that follows
    // --mesh-image does not count as its folder, and both spellings of a --watch value, separate
    // and with '=', are covered.
    const struct {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"extra"}, "unknown option 'extra'"},
        {{"--json=yes"}, "unknown option '--json=yes'"},
        {{"--watch", "0"}, "--watch takes a rate of 0.1 to 1000 per second, not '0'"},
        {{"--watch", "abc"}, "--watch takes a rate of 0.1 to 1000 per second, not 'abc'"},
        {{"--watch=1001"}, "--watch takes a rate of 0.1 to 1000 per second, not '1001'"},
        {{"--watch", "nan"}, "--watch takes a rate of 0.1 to 1000 per second, not 'nan'"},
        {{"--mesh-image"}, "--mesh-image needs a folder"},
        {{"--mesh-image", "--json"}, "--mesh-image needs a folder"},
        {{"--mesh-image="}, "--mesh-image needs a folder"},
        {{"--displays", "--watch"}, "--displays goes with --json only"},
        {{"--displays", "--mesh-image", "dir"}, "--displays goes with --json only"},
    };
    for (const auto& c : cases) {
        // The trace reads args[0] unconditionally, so every case needs at least one argument.
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
        const VisorInfoRun run = runVisorInfo(c.args);
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_EQ(run.out, "");
        // Comparing the whole error text makes an extra line fail too; --bogus must give exactly
        // "visor-info: unknown option '--bogus' (see visor-info --help)" and a newline.
        EXPECT_EQ(run.err, std::string("visor-info: ") + c.reason + " (see visor-info --help)\n");
    }
}

} // namespace
} // namespace LVR::Test
