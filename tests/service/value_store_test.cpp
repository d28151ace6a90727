// Named values: server values shared and kept in one file across restarts,
// written atomically, keys that stay text; an HMD's own values kept apart.
#include "service/value_store.h"

#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace LVR::Service {
namespace {

std::string contentOf(const std::string& path)
{
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A values file's place in a folder of its own, and every regular file
// found there.
struct TempFolderFile {
    explicit TempFolderFile(const char* prefix) : folder(prefix)
    {
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    }
    std::vector<std::string> everyFile() const
    {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder.path()))
            if (std::filesystem::is_regular_file(e.symlink_status()))
                out.push_back(e.path().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    LVR::Test::TempFolder folder;
    std::string file = (folder.path() / "state" / "Lentis" / "values.json").string();
};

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

// A file that does not load whole is moved aside whole before anything is
// saved: the values that could be read are kept, and the next save writes a
// new file instead of dropping what the old one held.
TEST_F(ValueStoreTest, AFileThatDoesNotLoadIsMovedAsideWhole)
{
    const struct {
        const char* text;
        const char* key; // readable afterwards, or null
    } cases[] = {
        // A hand edit that left a trailing comma.
        {"{\"values\": {\"server:a\": [5], \"server:b\": [1700000000.5],}}", nullptr},
        {"not json", nullptr},
        {"[1, 2]", nullptr},
        {"{\"values\": {\"server:a\": [5], \"plain\": [1]}}", "server:a"},
        {"{\"values\": {\"server:a\": [5, \"x\"]}}", "server:a"},
    };
    for (const auto& c : cases) {
        TempFolderFile at("lvr-values-");
        std::ofstream(at.file) << c.text;
        ValueStore store{String(at.file.c_str())};
        String error;
        EXPECT_FALSE(store.load(error)) << c.text;
        double v = 0;
        EXPECT_EQ(store.read(-1, "server:a", v), c.key != nullptr) << c.text;
        EXPECT_FALSE(store.read(-1, "plain", v));

        // Gone from its place, whole under the name the reason gives.
        EXPECT_FALSE(std::filesystem::exists(at.file)) << c.text;
        const std::vector<std::string> files = at.everyFile();
        ASSERT_EQ(files.size(), 1u) << c.text;
        const std::string aside = files[0];
        EXPECT_EQ(aside.rfind(at.file + ".corrupt-", 0), 0u) << aside;
        EXPECT_NE(std::string(error.c_str()).find(aside), std::string::npos) << error.c_str();
        EXPECT_EQ(contentOf(aside), c.text);

        // Saving writes a new file and leaves the old one alone.
        const double now = 1700000001.25;
        EXPECT_TRUE(store.write(-1, "server:c", &now, 1));
        EXPECT_EQ(contentOf(aside), c.text);
        ValueStore again{String(at.file.c_str())};
        ASSERT_TRUE(again.load(error)) << error.c_str();
        EXPECT_TRUE(again.read(-1, "server:c", v));
        EXPECT_EQ(again.read(-1, "server:a", v), c.key != nullptr) << c.text;
    }

    // An empty file is an empty store, with nothing to keep.
    TempFolderFile at("lvr-values-");
    std::ofstream(at.file).flush();
    ValueStore store{String(at.file.c_str())};
    String error;
    EXPECT_TRUE(store.load(error)) << error.c_str();
    EXPECT_EQ(at.everyFile(), std::vector<std::string>{at.file});
}

// Something in the file's place that cannot be read is never replaced: this
// run keeps its values in memory and refuses to save them, and says so.
TEST_F(ValueStoreTest, AFileThatCannotBeReadIsLeftAsItIs)
{
    const struct {
        const char* what;
        std::function<void(const std::string&)> make;
        std::function<bool(const std::string&)> unchanged;
    } cases[] = {
        {"a pipe",
         [](const std::string& f) { ASSERT_EQ(mkfifo(f.c_str(), 0600), 0); },
         [](const std::string& f) { return std::filesystem::is_fifo(f); }},
        {"a link loop",
         [](const std::string& f) { std::filesystem::create_symlink(f, f); },
         [](const std::string& f) { return std::filesystem::is_symlink(f) && std::filesystem::read_symlink(f) == f; }},
        {"a folder",
         [](const std::string& f) { std::filesystem::create_directory(f); },
         [](const std::string& f) { return std::filesystem::is_directory(f); }},
    };
    for (const auto& c : cases) {
        TempFolderFile at("lvr-values-");
        c.make(at.file);
        ValueStore store{String(at.file.c_str())};
        String error;
        EXPECT_FALSE(store.load(error)) << c.what;
        EXPECT_NE(std::string(error.c_str()).find(at.file), std::string::npos) << c.what << ": " << error.c_str();

        const double now = 1700000001.25;
        EXPECT_TRUE(store.write(-1, "server:x", &now, 1)) << c.what; // kept in memory
        double v = 0;
        EXPECT_TRUE(store.read(-1, "server:x", v));
        EXPECT_FALSE(store.save(error)) << c.what;
        EXPECT_NE(std::string(error.c_str()).find("not saving"), std::string::npos) << error.c_str();
        EXPECT_TRUE(c.unchanged(at.file)) << c.what;
        EXPECT_TRUE(at.everyFile().empty()) << c.what << ": no temporary or new file";
    }
}

// A values file that is a symbolic link is saved through it: the file it
// leads to gets the new values and the link stays a link.
TEST_F(ValueStoreTest, SavesGoThroughASymbolicLink)
{
    const double before = 1.5, after = 1700000002.75;
    for (const bool targetExists : {true, false}) {
        TempFolderFile at("lvr-values-");
        const std::filesystem::path kept = at.folder.path() / "dotfiles" / "values.json";
        std::filesystem::create_directories(kept.parent_path());
        if (targetExists)
            std::ofstream(kept) << "{\"values\": {\"server:a\": [1.5]}}";
        std::filesystem::create_symlink("../../dotfiles/values.json", at.file); // relative to the link's folder

        ValueStore store{String(at.file.c_str())};
        String error;
        ASSERT_TRUE(store.load(error)) << error.c_str();
        double v = 0;
        EXPECT_EQ(store.read(-1, "server:a", v), targetExists);
        if (targetExists) {
            EXPECT_EQ(v, before);
        }
        EXPECT_TRUE(store.write(-1, "server:a", &after, 1));
        ASSERT_TRUE(store.save(error)) << error.c_str();

        EXPECT_TRUE(std::filesystem::is_symlink(at.file));
        EXPECT_EQ(at.everyFile(), std::vector<std::string>{kept.string()}) << "no temporary left";
        ValueStore again{String(kept.c_str())};
        ASSERT_TRUE(again.load(error)) << error.c_str();
        EXPECT_TRUE(again.read(-1, "server:a", v));
        EXPECT_EQ(v, after);
    }

    // A linked file that does not parse: the file behind the link goes aside.
    TempFolderFile at("lvr-values-");
    const std::filesystem::path kept = at.folder.path() / "values.json";
    std::ofstream(kept) << "{\"values\": {\"server:a\": [1.5],}}";
    std::filesystem::create_symlink(kept, at.file);
    ValueStore store{String(at.file.c_str())};
    String error;
    EXPECT_FALSE(store.load(error));
    EXPECT_TRUE(store.write(-1, "server:a", &after, 1));
    EXPECT_TRUE(std::filesystem::is_symlink(at.file));
    ASSERT_TRUE(std::filesystem::exists(kept));
    const std::vector<std::string> files = at.everyFile();
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(contentOf(files[0] == kept.string() ? files[1] : files[0]), "{\"values\": {\"server:a\": [1.5],}}");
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
