// The command line: every option, its default and every malformed form.
#include "service/options.h"

#include "support/runtime_fixture.h"

#include <cmath>
#include <string>
#include <vector>

namespace LVR::Service {
namespace {

// Checks how command-line arguments become service options, from the defaults to the refusal of
// malformed values. Tests hand their arguments to parse(), which calls the real parser on a set of
// options the test owns, and then read the options or the error message. The last test calls the
// number-list parser directly.
class OptionsTest : public Test::RuntimeTest {
protected:
    bool parse(std::vector<const char*> args, ServiceOptions& out, String& error)
    {
        // The parser expects the program's name first, as in main. The list is taken by value, so
        // adding it leaves the caller's table alone.
        args.insert(args.begin(), "tracking-service");
        return parseOptions(int(args.size()), args.data(), out, error);
    }
};

TEST_F(OptionsTest, DefaultsAndEveryOption)
{
    ServiceOptions o;
    String error;
    ASSERT_TRUE(parse({}, o, error));
    EXPECT_EQ(o.model, HeadsetKind::HX2);
    EXPECT_EQ(o.rateHz, 1000.0);
    EXPECT_EQ(o.motion.kind, MotionKind::Still);
    EXPECT_FALSE(o.latencyTester);
    EXPECT_STREQ(serviceAddressText(o.listen).c_str(), "[::1]:30322");

    ServiceOptions all;
    // Covers both ways to give a value: after an equals sign, here with a leading minus, and as
    // the next argument.
    ASSERT_TRUE(parse({"--model", "hx1", "--panel-at=-1920,40", "--rate", "250.5", "--latency-tester", "--record",
                       "/tmp/r.csv", "--pose", "90,0,0,0,1.6,0", "--listen", "127.0.0.1:0"},
                      all, error))
        << error.c_str();
    EXPECT_EQ(all.model, HeadsetKind::HX1);
    EXPECT_EQ(all.panelAt.x, -1920);
    EXPECT_EQ(all.panelAt.y, 40);
    EXPECT_EQ(all.rateHz, 250.5);
    EXPECT_TRUE(all.latencyTester);
    EXPECT_STREQ(all.recordPath.c_str(), "/tmp/r.csv");
    EXPECT_EQ(all.motion.kind, MotionKind::Pose);
    // The first pose number is a yaw of 90 degrees, and y holds the sine of half of it, the square
    // root of 0.5.
    EXPECT_NEAR(all.motion.pose.orientation.y, std::sqrt(0.5), 1e-12);
    EXPECT_EQ(all.motion.pose.position.y, 1.6);
    EXPECT_STREQ(serviceAddressText(all.listen).c_str(), "127.0.0.1:0") << "port 0: the system chooses";

    ServiceOptions replay;
    ASSERT_TRUE(parse({"--motion", "sway", "--replay", "walk.csv"}, replay, error));
    EXPECT_EQ(replay.motion.kind, MotionKind::Replay); // the last motion option wins
    EXPECT_STREQ(replay.motion.replayPath.c_str(), "walk.csv");
    ServiceOptions help;
    ASSERT_TRUE(parse({"--help"}, help, error));
    EXPECT_TRUE(help.help);
}

TEST_F(OptionsTest, MalformedCommandLinesNameTheirFault)
{
    // Several cases sit just past a limit: 10001 for the rate, 65536 for a 16-bit port, and five
    // or seven numbers where a pose takes six.
    const struct {
        std::vector<const char*> args;
        const char* mentions;
    } cases[] = {
        {{"--bogus"}, "--bogus"},
        {{"hx2"}, "hx2"},
        {{"--model"}, "--model"},
        {{"--model", "hx3"}, "hx3"},
        {{"--rate", "0"}, "--rate"},
        {{"--rate", "10001"}, "--rate"},
        {{"--rate", "1e3x"}, "--rate"},
        {{"--rate", "nan"}, "--rate"},
        {{"--panel-at", "100"}, "--panel-at"},
        {{"--panel-at", "1.5,2"}, "--panel-at"},
        {{"--panel-at", "1,,2"}, "--panel-at"},
        {{"--pose", "1,2,3,4,5"}, "--pose"},
        {{"--pose", "1,2,3,4,5,6,7"}, "--pose"},
        {{"--motion", "pose"}, "--motion"},
        {{"--replay", ""}, "--replay"},
        {{"--latency-tester=1"}, "--latency-tester"},
        {{"--listen"}, "--listen"},
        {{"--listen", "30322"}, "--listen takes a loopback HOST:PORT: expected HOST:PORT"},
        {{"--listen", "[::1]:65536"}, "--listen"},
        {{"--listen=0.0.0.0:30322"}, "not a loopback address: '0.0.0.0'"},
        {{"--listen", "[::]:30322"}, "not a loopback address: '::'"},
        {{"--listen", "192.0.2.1:30322"}, "not a loopback address: '192.0.2.1'"},
    };
    for (const auto& c : cases) {
        ServiceOptions o;
        String error;
        EXPECT_FALSE(parse(c.args, o, error)) << c.mentions;
        EXPECT_NE(std::string(error.c_str()).find(c.mentions), std::string::npos) << error.c_str();
        // The message has to fit on one line of the log.
        EXPECT_EQ(std::string(error.c_str()).find('\n'), std::string::npos);
    }
}

TEST_F(OptionsTest, NumberListsTakeCommasOrBlanks)
{
    double v[3];
    EXPECT_TRUE(parseNumbers("1,2,3", v, 3));
    EXPECT_TRUE(parseNumbers(" 1 2\t3 ", v, 3));
    EXPECT_TRUE(parseNumbers("1, -2 ,3e-1", v, 3));
    EXPECT_EQ(v[2], 0.3);
    EXPECT_FALSE(parseNumbers("1,2", v, 3));
    // The count must match exactly: two numbers are too few for three, and a comma at the end
    // announces one that does not come.
    EXPECT_FALSE(parseNumbers("1,2,3,", v, 3));
    EXPECT_FALSE(parseNumbers("1,2,x", v, 3));
    // Infinity is refused even though it can be read as a floating-point number.
    EXPECT_FALSE(parseNumbers("1,2,inf", v, 3));
}

} // namespace
} // namespace LVR::Service
