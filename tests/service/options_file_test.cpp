// The options file in the user's configuration folder: each line an option of
// the command line, the file read first and the command line over it.
#include "service/options_file.h"

#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace LVR::Service {
namespace {

// Checks that the options file sets the same options as the command line and that its faults are
// reported by place. Each test writes a file into its own temporary folder, applies it to a fresh
// set of options, then looks at the options or the error text. Order matters between the two
// sources: the file is applied first and the command line afterwards to the same object, so what
// is named later wins.
class OptionsFileTest : public Test::RuntimeTest {
protected:
    std::string write(const std::string& text)
    {
        const std::string path = (folder.path() / "tracking-service.conf").string();
        // Opening for output empties the file, so a table of cases can reuse one path without
        // traces of the case before.
        std::ofstream(path) << text;
        return path;
    }
    LVR::Test::TempFolder folder{"lvr-options-file-"};
};

TEST_F(OptionsFileTest, LinesSetTheOptionsTheirNamesSay)
{
    const std::string path = write("# an HX1 right of the desktop\n"
                                   "\n"
                                   "model = hx1\n"
                                   "panel-at 1920,0   # trailing comment\n"
                                   "  motion=sway\n"
                                   "latency-tester\n"
                                   "rate = 250\n"
                                   "listen = 127.0.0.1:0"); // no newline at the end
    ServiceOptions o;
    String error;
    ASSERT_TRUE(applyOptionsFile(path.c_str(), o, error)) << error.c_str();
    EXPECT_EQ(o.model, HeadsetKind::HX1);
    EXPECT_EQ(o.panelAt.x, 1920);
    EXPECT_EQ(o.panelAt.y, 0);
    EXPECT_EQ(o.motion.kind, MotionKind::Sway);
    EXPECT_TRUE(o.latencyTester);
    EXPECT_EQ(o.rateHz, 250.0);
    EXPECT_STREQ(serviceAddressText(o.listen).c_str(), "127.0.0.1:0");

    // The command line, applied after the file, wins.
    const char* argv[] = {"tracking-service", "--model", "hx2"};
    // The same object is passed on, so parsing must change only the options it is given; resetting
    // to defaults would lose the sway motion.
    ASSERT_TRUE(parseOptions(3, argv, o, error));
    EXPECT_EQ(o.model, HeadsetKind::HX2);
    EXPECT_EQ(o.motion.kind, MotionKind::Sway) << "what the command line does not name stays the file's";
}

TEST_F(OptionsFileTest, AMissingFileChangesNothing)
{
    ServiceOptions o;
    String error;
    // A missing file counts as success, since the options file need not exist.
    EXPECT_TRUE(applyOptionsFile((folder.path() / "none.conf").c_str(), o, error));
    EXPECT_EQ(o.model, HeadsetKind::HX2);
    EXPECT_TRUE(error.empty());
}

TEST_F(OptionsFileTest, AFaultyLineIsNamedByFileAndLine)
{
    const struct {
        const char* text;
        const char* reason; // expected in the message after "PATH:LINE: "
        int line;
    } cases[] = {
        {"model = hx3\n", "--model takes hx2 or hx1, not 'hx3'", 1},
        {"# fine\nmodel = hx1\npanel-at = left\n", "--panel-at takes X,Y", 3},
        {"colour = blue\n", "unknown option '--colour'", 1},
        {"--model = hx1\n", "not an option name: '--model'", 1},
        {"help\n", "not an option name: 'help'", 1},
        {"model\n", "missing value for '--model'", 1},
        {"motion = sway\nrate = 0\n", "--rate takes 1 to 10000", 2},
    };
    for (const auto& c : cases) {
        const std::string path = write(c.text);
        ServiceOptions o;
        String error;
        EXPECT_FALSE(applyOptionsFile(path.c_str(), o, error)) << c.text;
        const std::string expected = path + ":" + std::to_string(c.line) + ": ";
        // rfind with position 0 matches only at the start, so the message must begin with the path
        // and line.
        EXPECT_EQ(std::string(error.c_str()).rfind(expected, 0), 0u) << error.c_str();
        EXPECT_NE(std::string(error.c_str()).find(c.reason), std::string::npos) << error.c_str();
    }
}

TEST_F(OptionsFileTest, AFileThatCannotBeReadIsRefused)
{
    // A folder where the file should be.
    const std::string path = (folder.path() / "folder.conf").string();
    // Linux lets a folder be opened for reading and fails only at the read, so a successful open
    // is not enough. Unlike a missing file, this is an error.
    std::filesystem::create_directory(path);
    ServiceOptions o;
    String error;
    EXPECT_FALSE(applyOptionsFile(path.c_str(), o, error));
    EXPECT_EQ(std::string(error.c_str()).rfind(path + ": ", 0), 0u) << error.c_str();
}

TEST_F(OptionsFileTest, TheFileIsInTheUsersConfigurationFolder)
{
    const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv runs, because changing the environment may invalidate the pointer
    // getenv returned.
    const std::string keep = savedConfig ? savedConfig : "";
    setenv("XDG_CONFIG_HOME", "/home/u/conf", 1);
    EXPECT_STREQ(defaultOptionsFilePath().c_str(), "/home/u/conf/Lentis/tracking-service.conf");
    unsetenv("XDG_CONFIG_HOME");
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    if (!home.empty() && home[0] == '/')
        EXPECT_EQ(std::string(defaultOptionsFilePath().c_str()), home + "/.config/Lentis/tracking-service.conf");
    // A variable that was not set before needs no step here, as unsetenv has already left it so.
    if (savedConfig)
        setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
}

} // namespace
} // namespace LVR::Service
