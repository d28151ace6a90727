// The Python example examples/python/visor_poses.py, run by python3 over the
// built liblvr.so against a real tracking-service: every figure it prints
// must equal what this process reads through the visor functions itself (so a
// record it mirrors with a wrong layout shows as wrong figures), its poses
// follow the pose the service is told, and it fails with one line when there
// is no service or no library.
#include "lvr/visor.h"
#include "service/service_test_support.h"
#include "support/piped_process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#if !defined(PYTHON3_PATH) || !defined(VISOR_POSES_SCRIPT) || !defined(LVR_SHARED_PATH) ||                    \
    !defined(WRONG_SIZE_LIBRARY) || !defined(WRONG_VERSION_LIBRARY)
#error "PYTHON3_PATH, VISOR_POSES_SCRIPT and LVR_SHARED_PATH must name python3, the example and liblvr.so"
#endif

namespace {

using LVR::Test::ServiceProcess;
using nlohmann::json;

struct ExampleRun {
    int exitCode = -1; // -1: killed after the time-out, or ended by a signal
    std::string out, err;
};

// Runs the example with `args`, with LVR_LIBRARY=`library` in its
// environment, to its end, and collects both its outputs.
ExampleRun runExample(const std::vector<std::string>& args, const std::string& library = LVR_SHARED_PATH)
{
    std::vector<std::string> argv{VISOR_POSES_SCRIPT};
    argv.insert(argv.end(), args.begin(), args.end());
    LVR::Test::PipedProcess example(PYTHON3_PATH, argv, {"LVR_LIBRARY=" + library});
    example.closeInput();
    ExampleRun run;
    run.out = example.readAllOutput(60000);
    run.err = example.readAllErrors(5000);
    run.exitCode = example.waitExit(5000);
    return run;
}

void expectFov(const json& printed, const FovTangents& fov, const std::string& what)
{
    SCOPED_TRACE(what);
    // The figures pass through Python's float exactly: compared for equality.
    EXPECT_EQ(printed.at("up").get<double>(), double(fov.up));
    EXPECT_EQ(printed.at("down").get<double>(), double(fov.down));
    EXPECT_EQ(printed.at("left").get<double>(), double(fov.left));
    EXPECT_EQ(printed.at("right").get<double>(), double(fov.right));
}

class VisorPosesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(home.path().empty());
        // The built-in profile for both processes, and the service's kept
        // values in the private folder (the example inherits both).
        setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
        setenv("XDG_STATE_HOME", home.path().c_str(), 1);
    }
    void TearDown() override
    {
        visorCleanup();
        if (service) {
            service->signal(SIGTERM);
            service->waitExit();
        }
        unsetenv("XDG_DATA_HOME");
        unsetenv("XDG_STATE_HOME");
    }

    // Its log lines go to a file (a pipe nobody reads would fill up).
    void startService(const std::vector<std::string>& options)
    {
        const std::string log = (home.path() / "tracking-service.log").string();
        service = std::make_unique<ServiceProcess>(options, std::vector<std::string>{}, [log] {
            const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            if (fd >= 0)
                dup2(fd, STDERR_FILENO);
        });
        ASSERT_TRUE(service->waitReady());
    }

    LVR::Test::TempFolder home{"lvr-visor-poses-"};
    std::unique_ptr<ServiceProcess> service;
};

struct ModelCase {
    const char* model;
    const char* panelAt;
    // The pose the service is told: yaw, pitch, roll (degrees), x, y, z.
    std::array<double, 6> pose;
};

void PrintTo(const ModelCase& c, std::ostream* out) { *out << c.model; }

class VisorPosesModelTest : public VisorPosesTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(VisorPosesModelTest, PrintsTheDescriptorAndThePosesTheServiceHolds)
{
    const ModelCase& c = GetParam();
    startService({"--model", c.model, "--panel-at", c.panelAt});
    std::string poseCommand = "pose";
    for (double v : c.pose)
        poseCommand += " " + std::to_string(v);
    ASSERT_EQ(service->command(poseCommand), "ok motion pose");

    // This process's own view, through the same interface; the example is a
    // second client while it is open.
    ASSERT_TRUE(visorStartup());
    HmdDescriptor* hmd = visorOpenHmd(0);
    ASSERT_NE(hmd, nullptr);
    const uint32_t status = visorTrackingSnapshot(hmd, visorTimeSeconds()).trackingStatus;
    ASSERT_NE(status, 0u);

    const double before = visorTimeSeconds();
    const ExampleRun run = runExample({"--json", "--poses", "3"});
    const double after = visorTimeSeconds();
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const json printed = json::parse(run.out, nullptr, false);
    ASSERT_FALSE(printed.is_discarded()) << run.out;

    EXPECT_EQ(printed.at("product"), hmd->productName);
    EXPECT_EQ(printed.at("manufacturer"), hmd->manufacturer);
    EXPECT_EQ(printed.at("kind"), hmd->kind);
    EXPECT_EQ(printed.at("vendorId"), hmd->vendorId);
    EXPECT_EQ(printed.at("productId"), hmd->productId);
    EXPECT_EQ(printed.at("serial"), hmd->serialNumber);
    EXPECT_EQ(printed.at("firmware"), json::array({hmd->firmwareMajor, hmd->firmwareMinor}));
    EXPECT_EQ(printed.at("hmdCaps"), hmd->hmdCapabilities);
    EXPECT_EQ(printed.at("trackingCaps"), hmd->trackingCapabilities);
    EXPECT_EQ(printed.at("distortionCaps"), hmd->distortionCapabilities);
    EXPECT_EQ(printed.at("eyeDrawOrder"), json::array({hmd->eyeDrawOrder[0], hmd->eyeDrawOrder[1]}));
    EXPECT_EQ(printed.at("resolution"), json::array({hmd->resolution.width, hmd->resolution.height}));
    EXPECT_EQ(printed.at("desktopPosition"), json::array({hmd->desktopPosition.x, hmd->desktopPosition.y}));
    EXPECT_NE(hmd->desktopPosition.x, 0) << "the service's --panel-at, not zeros a wrong offset could read";
    EXPECT_EQ(printed.at("displayDeviceName"), hmd->displayDeviceName);
    EXPECT_EQ(printed.at("displayId"), hmd->displayId);
    const json& eyes = printed.at("eyes");
    ASSERT_EQ(eyes.size(), 2u);
    for (EyeIndex eye : {0, 1}) {
        SCOPED_TRACE("eye " + std::to_string(eye));
        const json& printedEye = eyes.at(size_t(eye));
        expectFov(printedEye.at("defaultFov"), hmd->recommendedFov[eye], "default");
        expectFov(printedEye.at("maxFov"), hmd->widestFov[eye], "max");
        const PixelSize size = visorRecommendedEyeTextureSize(hmd, eye, hmd->recommendedFov[eye], 1.0f);
        EXPECT_GT(size.width, 0);
        EXPECT_EQ(printedEye.at("textureSize"), json::array({size.width, size.height}));
    }

    const json& poses = printed.at("poses");
    ASSERT_EQ(poses.size(), 3u);
    double previousTime = before;
    for (const json& pose : poses) {
        SCOPED_TRACE(pose.dump());
        // A scan-out moment of a frame the example began (the clock is the
        // system's monotonic clock, the same in both processes).
        const double time = pose.at("time").get<double>();
        EXPECT_GT(time, previousTime);
        EXPECT_LT(time, after + 1.0);
        previousTime = time;
        EXPECT_NEAR(pose.at("yaw").get<double>(), c.pose[0], 0.01);
        EXPECT_NEAR(pose.at("pitch").get<double>(), c.pose[1], 0.01);
        EXPECT_NEAR(pose.at("roll").get<double>(), c.pose[2], 0.01);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_NEAR(pose.at("position").at(i).get<double>(), c.pose[3 + i], 1e-6);
        EXPECT_EQ(pose.at("status"), status);
    }

    // The same figures as "key value" lines, without --json.
    const ExampleRun lines = runExample({"--poses", "1"});
    ASSERT_EQ(lines.exitCode, 0) << lines.err;
    std::map<std::string, std::string> values;
    std::istringstream in(lines.out);
    for (std::string line; std::getline(in, line);) {
        const size_t space = line.find(' ');
        values[line.substr(0, space)] = space == std::string::npos ? "" : line.substr(space + 1);
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04X", unsigned(hmd->hmdCapabilities));
    EXPECT_EQ(values["hmdCaps"], hex);
    EXPECT_EQ(values["serial"], hmd->serialNumber);
    EXPECT_EQ(values["displayId"], std::to_string(hmd->displayId));
    EXPECT_EQ(values["desktopPosition"],
              std::to_string(hmd->desktopPosition.x) + " " + std::to_string(hmd->desktopPosition.y));
    EXPECT_NE(values["pose0"].find(" yaw 30.000 "), std::string::npos) << values["pose0"];
    EXPECT_EQ(values.count("pose1"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Models, VisorPosesModelTest,
                         ::testing::Values(ModelCase{"hx2", "1920,0", {30, -10, 5, 0.1, 1.6, -0.2}},
                                           ModelCase{"hx1", "2560,120", {30, 0, 0, -0.05, 1.7, 0.25}}),
                         [](const auto& info) { return std::string(info.param.model); });

TEST_F(VisorPosesTest, WithoutAServiceItSaysSoOnOneLine)
{
    const ExampleRun run = runExample({"--json"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "no HMD: no tracking service is listening; is tracking-service running?\n");
}

// The records are checked against the library loaded, before anything is
// called: one that disagrees ends the program with one line that says how.
TEST_F(VisorPosesTest, ALibraryOfAnotherLayoutIsRefusedOnOneLine)
{
    const struct {
        const char* library;
        const char* says;
    } cases[] = {
        {WRONG_SIZE_LIBRARY, "HmdDescriptor is 208 bytes in "},
        {WRONG_VERSION_LIBRARY, " is liblvr 2.0.0; this program's records are those of version 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        const ExampleRun run = runExample({"--json"}, c.library);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
    EXPECT_EQ(runExample({"--json"}).err.find("bytes in"), std::string::npos) << "the built library agrees";
}

TEST_F(VisorPosesTest, WithoutTheLibraryItSaysSoOnOneLine)
{
    const std::string notALibrary = (home.path() / "liblvr.so").string();
    std::ofstream(notALibrary) << "not a shared library\n";
    for (const std::string& library : {(home.path() / "missing" / "liblvr.so").string(), notALibrary}) {
        SCOPED_TRACE(library);
        const ExampleRun run = runExample({"--json"}, library);
        EXPECT_EQ(run.exitCode, 1);
        EXPECT_EQ(run.out, "");
        ASSERT_FALSE(run.err.empty());
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        EXPECT_NE(run.err.find(library), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("LVR_LIBRARY"), std::string::npos) << run.err;
    }
}

} // namespace
