// visor-info --displays on a real X server (a private Xvfb): no Visor
// monitor, then the output given a HX2's EDID at a place on the desktop; no
// tracking-service is needed.
#include "support/temp_folder.h"
#include "support/x_server.h"
#include "support/xrandr_client.h"
#include "tools/visor_info_run.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace LVR::Test {
namespace {

// Each test starts its own Xvfb server, points visor-info at it through DISPLAY, and checks the
// text report first and then the JSON document for the same state. The second test changes the
// server's RandR output through XClient before either program run, so both runs see the finished
// set-up. The fixture gives the tests nothing but a scratch folder, which as a member outlives the
// XServer declared in the test body.
class VisorInfoDisplaysTest : public ::testing::Test {
protected:
    TempFolder scratch{"lvr-visor-info-displays-"};
};

TEST_F(VisorInfoDisplaysTest, AServerWithoutAVisorHasNoneAndExtendedMode)
{
    XServer server(scratch.path().string());
    ASSERT_TRUE(server.ok());
    const std::vector<std::string> env = {"DISPLAY=" + server.display()};

    const VisorInfoRun run = runVisorInfo({"--displays"}, env);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "X display           " + server.display() +
                           "\nVisor displays      none found\nExtended mode       yes\n");

    const VisorInfoRun json = runVisorInfo({"--displays", "--json"}, env);
    EXPECT_EQ(json.exitCode, 0) << json.err;
    // With exceptions turned off, a parse failure gives a discarded value, so the assertion below
    // can show the text that did not parse.
    const nlohmann::json doc = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << json.out;
    EXPECT_EQ(doc.at("xDisplay"), server.display());
    EXPECT_EQ(doc.at("visorDisplays"), nlohmann::json::array());
    EXPECT_EQ(doc.at("extendedMode"), true);
}

TEST_F(VisorInfoDisplaysTest, AnHX2MonitorIsListedWithItsPlace)
{
    XServer server(scratch.path().string());
    ASSERT_TRUE(server.ok());
    XClient client(server.display());
    ASSERT_TRUE(client.ok());
    // The letters L, V, R are 12, 22, 18, packed as 12·1024 + 22·32 + 18 = 13010, so bytes 8 and 9
    // are 0x32 and 0xD2; product 3 goes into byte 10.
    client.setEdid(edidBlock("LVR", 3));
    client.placeOutput(200, 100);
    const std::vector<std::string> env = {"DISPLAY=" + server.display()};

    const VisorInfoRun run = runVisorInfo({"--displays"}, env);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[1], "Visor displays      1");
    // The CRTC runs an 800 × 600 mode, yet this line must give 1920 × 1080; the size on the
    // desktop is checked below as desktopSize.
    EXPECT_EQ(lines[2], "  screen\\Monitor0: Visor HX2 (display kind 7), mode 1920 × 1080, native 1080 × 1920, at (200, 100)");
    EXPECT_EQ(lines[3], "Extended mode       yes");

    const VisorInfoRun json = runVisorInfo({"--json", "--displays"}, env);
    const nlohmann::json doc = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << json.out;
    ASSERT_EQ(doc.at("visorDisplays").size(), 1u);
    const nlohmann::json& d = doc.at("visorDisplays")[0];
    EXPECT_EQ(d.at("deviceName"), "screen\\Monitor0");
    EXPECT_EQ(d.at("productName"), "Visor HX2");
    EXPECT_EQ(d.at("kind"), 7);
    EXPECT_EQ(d.at("desktopPosition"), nlohmann::json({{"x", 200}, {"y", 100}}));
    EXPECT_EQ(d.at("desktopSize"), nlohmann::json({{"width", 800}, {"height", 600}}));
    EXPECT_EQ(doc.at("extendedMode"), true);
}

} // namespace
} // namespace LVR::Test
