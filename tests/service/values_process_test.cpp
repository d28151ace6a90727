// The tracking-service program's values file across restarts, as a user meets
// it: numbers come back bit for bit, a file spoilt by a hand edit is kept
// aside instead of being overwritten, and a file the service may not read is
// left as it is.
#include "service_test_support.h"

#include "support/temp_folder.h"

#include <grp.h>
#include <sys/stat.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

namespace LVR::Test {
namespace {

namespace Calls = Service::CallName;
namespace fs = std::filesystem;

class ServiceValuesTest : public RuntimeTest {
protected:
    TempFolder state{"lvr-state-"};
    const std::string env = "XDG_STATE_HOME=" + state.path().string();
    const fs::path file = state.path() / "Lentis" / "tracking-service-values.json";

    // Every regular file under the state folder.
    std::vector<std::string> everyFile() const
    {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(state.path()))
            if (e.is_regular_file())
                out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

std::string contentOf(const fs::path& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

double getNumber(ServiceClient& client, const std::string& key)
{
    Net::BitStream reply;
    client.call(Calls::GetNumberValue, Service::NumberValueMessage{-1, String(key.c_str()), -1.0}, reply);
    double v = std::nan("");
    reply.takeDouble(v);
    return v;
}

// The numbers of one key in the file's text, read with the C++ library's own
// correctly rounded conversion.
std::vector<double> numbersInFile(const std::string& text, const std::string& key)
{
    std::vector<double> out;
    size_t at = text.find("\"" + key + "\": [");
    if (at == std::string::npos)
        return out;
    const char* p = text.c_str() + text.find('[', at) + 1;
    while (*p && *p != ']') {
        double v = 0;
        const auto read = std::from_chars(p, text.c_str() + text.size(), v);
        if (read.ec != std::errc())
            break;
        out.push_back(v);
        p = read.ptr;
        while (*p == ',' || *p == ' ')
            ++p;
    }
    return out;
}

TEST_F(ServiceValuesTest, NumbersSurviveRestartsBitForBit)
{
    // Clock readings with fractions, every kind of double, neighbours of
    // round numbers: 8 keys of 64 values each.
    std::mt19937_64 random(1700000000);
    std::uniform_real_distribution<double> seconds(1.6e9, 1.9e9);
    std::vector<std::vector<double>> values(8);
    for (size_t k = 0; k < values.size(); ++k) {
        while (values[k].size() < 64) {
            double x = 0;
            switch ((k + values[k].size()) % 4) {
            case 0:
                x = seconds(random);
                break;
            case 1:
                x = std::bit_cast<double>(random());
                break;
            case 2:
                x = std::bit_cast<double>(random() % 0x0010000000000000); // subnormal
                break;
            default:
                x = std::nextafter(double(random() % 1000) / 100.0, random() % 2 ? HUGE_VAL : -HUGE_VAL);
                break;
            }
            if (std::isfinite(x))
                values[k].push_back(x);
        }
    }
    const auto keyOf = [](size_t k) { return "server:numbers:" + std::to_string(k); };

    for (int run = 0; run < 3; ++run) {
        ServiceProcess p({}, {env});
        ASSERT_TRUE(p.waitReady());
        ServiceClient client;
        ASSERT_TRUE(client.connect());
        for (size_t k = 0; k < values.size(); ++k) {
            if (run == 0) {
                Service::NumberValuesMessage m{-1, String(keyOf(k).c_str()), {}};
                m.values.assign(values[k].begin(), values[k].end());
                ASSERT_TRUE(client.post(Calls::SetNumberValues, m));
            }
            EXPECT_EQ(std::bit_cast<uint64_t>(getNumber(client, keyOf(k))), std::bit_cast<uint64_t>(values[k][0]))
                << "run " << run << ", " << keyOf(k);
        }
        p.signal(SIGTERM);
        ASSERT_EQ(p.waitExit(), 0);

        // Each run loads the file and saves it again at its end.
        const std::string text = contentOf(file);
        for (size_t k = 0; k < values.size(); ++k) {
            const std::vector<double> saved = numbersInFile(text, keyOf(k));
            ASSERT_EQ(saved.size(), values[k].size()) << "run " << run << ", " << keyOf(k);
            for (size_t i = 0; i < saved.size(); ++i)
                EXPECT_EQ(std::bit_cast<uint64_t>(saved[i]), std::bit_cast<uint64_t>(values[k][i]))
                    << "run " << run << ", " << keyOf(k) << "[" << i << "]";
        }
    }
}

TEST_F(ServiceValuesTest, AHandEditThatBreaksTheFileIsKeptAside)
{
    const std::string key = "server:HASWLastDisplayedTime:default";
    const std::string edited = "{\n  \"values\": {\n    \"" + key +
                               "\": [1700000123],\n    \"server:other\": [2.5],\n  }\n}\n"; // a trailing comma
    fs::create_directories(file.parent_path());
    std::ofstream(file) << edited;

    {
        ServiceProcess p({}, {env});
        ASSERT_TRUE(p.waitReady());
        ServiceClient client;
        ASSERT_TRUE(client.connect());
        EXPECT_EQ(client.getInt(-1, key.c_str(), 0), 0) << "nothing of the broken file is used";
        client.post(Calls::SetIntValue, Service::IntValueMessage{-1, "server:new", 42});
        EXPECT_EQ(client.getInt(-1, "server:new", 0), 42);
        p.signal(SIGTERM);
        EXPECT_EQ(p.waitExit(), 0);

        // The log says where the file went; it is there, whole.
        const std::string log = p.readAllErrors(2000);
        const size_t at = log.find(file.string() + ".corrupt-");
        ASSERT_NE(at, std::string::npos) << log;
        const std::string aside = log.substr(at, log.find_first_of(",;\n", at) - at);
        EXPECT_EQ(contentOf(aside), edited);
        EXPECT_EQ(everyFile(), (std::vector<std::string>{file.string(), aside}));
    }

    ServiceProcess p({}, {env});
    ASSERT_TRUE(p.waitReady());
    ServiceClient client;
    ASSERT_TRUE(client.connect());
    EXPECT_EQ(client.getInt(-1, "server:new", 0), 42);
    p.signal(SIGTERM);
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_EQ(p.readAllErrors(2000), "") << "the new file loads cleanly";
}

TEST_F(ServiceValuesTest, AFileTheServiceMayNotReadIsLeftAsItIs)
{
    // Root reads every file, so as root the service runs as nobody, from a
    // copy of the program that nobody may run, in a state folder nobody owns.
    const bool asNobody = geteuid() == 0;
    const uid_t nobody = 65534;
    const fs::path program = state.path() / "tracking-service";
    fs::copy_file(TRACKING_SERVICE_PATH, program);
    fs::create_directories(file.parent_path());
    const std::string kept = "{\"values\": {\"server:a\": [5]}}\n";
    std::ofstream(file) << kept;
    chmod(file.c_str(), 0);
    if (asNobody) {
        for (const fs::path& p : {state.path(), state.path() / "Lentis", file, program})
            ASSERT_EQ(chown(p.c_str(), nobody, nobody), 0) << p;
    } else if (FILE* readable = std::fopen(file.c_str(), "r")) {
        std::fclose(readable);
        GTEST_SKIP() << "this user reads files whatever their permissions";
    }

    // Its options file is looked for in a folder it may search (it could not
    // search the caller's home, and would refuse to start over it).
    const std::string config = "XDG_CONFIG_HOME=" + (state.path() / "config").string();
    PipedProcess p(program.string(), {}, {env, config}, [&] {
        if (asNobody && (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0))
            _exit(126);
    });
    ASSERT_EQ(p.readLine().rfind("ok ready", 0), 0u);
    const std::string refused = p.readErrorLine(2000);
    EXPECT_NE(refused.find(file.string()), std::string::npos) << refused;
    EXPECT_NE(refused.find("left as it is"), std::string::npos) << refused;
    {
        ServiceClient client;
        ASSERT_TRUE(client.connect());
        client.post(Calls::SetIntValue, Service::IntValueMessage{-1, "server:a", 6});
        EXPECT_EQ(client.getInt(-1, "server:a", 0), 6) << "kept in memory for this run";
    }
    p.signal(SIGTERM);
    EXPECT_EQ(p.waitExit(), 0);
    EXPECT_NE(p.readAllErrors(2000).find("not saving"), std::string::npos);

    struct stat status;
    ASSERT_EQ(stat(file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0u);
    chmod(file.c_str(), 0600);
    EXPECT_EQ(contentOf(file), kept);
    EXPECT_EQ(everyFile(), (std::vector<std::string>{file.string(), program.string()})) << "no temporary left";
}

} // namespace
} // namespace LVR::Test
