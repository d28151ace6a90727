// Named values: server values shared and kept in one file across restarts,
// written atomically, keys that stay text; an HMD's own values kept apart.
#include "service/value_store.h"

#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

#include <sys/stat.h>

#include <cmath>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace LVR::Service {
namespace {

class ValueStoreTest : public Test::RuntimeTest {
protected:
    LVR::Test::TempFolder folder{"lvr-values-"};
    std::string file() const { return (folder.path() / "state" / "Lentis" / "values.json").string(); }

    std::vector<std::string> everyFile() const
    {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder.path()))
            if (e.is_regular_file())
                out.push_back(e.path().string());
        return out;
    }
};

TEST_F(ValueStoreTest, ServerValuesSurviveARestartWithTheirKeysAsText)
{
    // Keys a client could send to escape a folder or break the file.
    const std::vector<std::string> keys = {
        "server:HASWLastDisplayedTime:default",
        "server:../../../../tmp/escape",
        "server:/etc/passwd",
        "server:quote\"back\\slash",
        "server:line\nbreak\ttab\x01",
        "server:Jürgen ✓",
    };
    {
        ValueStore store{String(file().c_str())};
        String error;
        ASSERT_TRUE(store.load(error)); // no file yet: empty
        double v = 0;
        EXPECT_FALSE(store.read(-1, keys[0], v));
        for (size_t i = 0; i < keys.size(); ++i) {
            const double value = 1700000000.0 + double(i);
            EXPECT_TRUE(store.write(-1, keys[i], &value, 1)) << keys[i];
        }
        const double many[3] = {0.25, -1e-300, 1e300};
        EXPECT_TRUE(store.write(3, "server:array", many, 3));
    }
    // Only the one file, in the state folder, owner-only folder.
    EXPECT_EQ(everyFile(), std::vector<std::string>{file()});
    struct stat status;
    ASSERT_EQ(stat((folder.path() / "state" / "Lentis").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0077, 0u);

    ValueStore again{String(file().c_str())};
    String error;
    ASSERT_TRUE(again.load(error)) << error.c_str();
    for (size_t i = 0; i < keys.size(); ++i) {
        double v = 0;
        ASSERT_TRUE(again.read(7, keys[i], v)) << keys[i];
        EXPECT_EQ(v, 1700000000.0 + double(i));
    }
    double v = 0;
    ASSERT_TRUE(again.read(-1, "server:array", v));
    EXPECT_EQ(v, 0.25);
}

TEST_F(ValueStoreTest, AnHmdsOwnValuesStayWithItAndAreNeverSaved)
{
    ValueStore store{String(file().c_str())};
    const double depth = 0.041, neck[3] = {0.0, 0.075, -0.0805};
    EXPECT_TRUE(store.write(1, "CenterPupilDepth", &depth, 1));
    EXPECT_TRUE(store.write(1, "NeckModelVector3f", neck, 3));
    double v = 0;
    EXPECT_TRUE(store.read(1, "CenterPupilDepth", v));
    EXPECT_EQ(v, 0.041);
    EXPECT_FALSE(store.read(2, "CenterPupilDepth", v));
    EXPECT_TRUE(everyFile().empty());
    store.forgetHmd(1);
    EXPECT_FALSE(store.read(1, "NeckModelVector3f", v));
}

TEST_F(ValueStoreTest, UnfitWritesAreRefused)
{
    ValueStore store{String(file().c_str())};
    const double nan = std::nan(""), inf = HUGE_VAL, one = 1.0;
    const std::vector<double> tooMany(ValueStore::MaxValuesPerKey + 1, 1.0);
    EXPECT_FALSE(store.write(-1, "", &one, 1));
    EXPECT_FALSE(store.write(-1, std::string(ValueStore::MaxKeyBytes + 1, 'k'), &one, 1));
    EXPECT_FALSE(store.write(-1, std::string_view("server:a\0b", 10), &one, 1));
    EXPECT_FALSE(store.write(-1, "server:nan", &nan, 1));
    EXPECT_FALSE(store.write(-1, "server:inf", &inf, 1));
    EXPECT_FALSE(store.write(-1, "server:many", tooMany.data(), tooMany.size()));
    for (size_t i = 0; i < ValueStore::MaxKeys; ++i)
        ASSERT_TRUE(store.write(5, "k" + std::to_string(i), &one, 1));
    EXPECT_FALSE(store.write(5, "one-more", &one, 1));
    EXPECT_TRUE(store.write(5, "k0", &one, 1)); // replacing still works
}

TEST_F(ValueStoreTest, AFailedSaveSaysWhyAndLeavesNoTemporary)
{
    // A folder in the file's place: the new file is written but cannot be
    // renamed over it.
    const std::filesystem::path blocked = file();
    std::filesystem::create_directories(blocked);
    std::ofstream(blocked / "keep") << "x";
    ValueStore store{String(file().c_str())};
    const double one = 1.0;
    EXPECT_TRUE(store.write(-1, "server:x", &one, 1)); // kept in memory all the same
    String error;
    EXPECT_FALSE(store.save(error));
    EXPECT_NE(std::string(error.c_str()).find(file()), std::string::npos) << error.c_str();
    EXPECT_EQ(everyFile(), std::vector<std::string>{(blocked / "keep").string()});
    double v = 0;
    EXPECT_TRUE(store.read(-1, "server:x", v));
}

TEST_F(ValueStoreTest, MalformedFilesLoadWhatTheyCanAndSayWhy)
{
    const struct {
        const char* text;
        bool ok;
        const char* key; // readable afterwards, or null
    } cases[] = {
        {"{\"values\": {\"server:a\": [5]}}", true, "server:a"},
        {"not json", false, nullptr},
        {"[1, 2]", false, nullptr},
        {"{\"values\": {\"server:a\": [5], \"plain\": [1]}}", false, "server:a"},
        {"{\"values\": {\"server:a\": [5, \"x\"]}}", false, "server:a"},
        {"", true, nullptr},
    };
    for (const auto& c : cases) {
        std::filesystem::create_directories(std::filesystem::path(file()).parent_path());
        std::ofstream(file()) << c.text;
        ValueStore store{String(file().c_str())};
        String error;
        EXPECT_EQ(store.load(error), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
        }
        double v = 0;
        EXPECT_EQ(store.read(-1, "server:a", v), c.key != nullptr) << c.text;
        EXPECT_FALSE(store.read(-1, "plain", v));
    }
}

TEST_F(ValueStoreTest, TheFileLivesInTheUsersStateFolder)
{
    const char* oldState = std::getenv("XDG_STATE_HOME");
    const char* oldHome = std::getenv("HOME");
    const std::string savedState = oldState ? oldState : "", savedHome = oldHome ? oldHome : "";
    const struct {
        const char* state;
        const char* home;
        const char* expected;
    } cases[] = {
        {"/s", "/h", "/s/Lentis/tracking-service-values.json"},
        {nullptr, "/h", "/h/.local/state/Lentis/tracking-service-values.json"},
        {"relative", "/h", "/h/.local/state/Lentis/tracking-service-values.json"},
        {nullptr, nullptr, ""},
    };
    for (const auto& c : cases) {
        c.state ? setenv("XDG_STATE_HOME", c.state, 1) : unsetenv("XDG_STATE_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        EXPECT_STREQ(ValueStore::defaultFilePath().c_str(), c.expected);
    }
    oldState ? setenv("XDG_STATE_HOME", savedState.c_str(), 1) : unsetenv("XDG_STATE_HOME");
    oldHome ? setenv("HOME", savedHome.c_str(), 1) : unsetenv("HOME");
}

} // namespace
} // namespace LVR::Service
