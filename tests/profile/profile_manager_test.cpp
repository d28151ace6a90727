// The profile store over small fixture folders: each test points
// $XDG_DATA_HOME at its own temporary folder.
#include "profile/profile_manager.h"
#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace LVR {
namespace {

namespace fs = std::filesystem;

// The fixture redirects the environment to an empty temporary folder, and tests fill it through
// writeFile before they ask the store for a profile. forHmd builds the lookup key and owns the
// returned profile; text, floats and isBuiltIn turn its values into forms that compare easily.
// TearDown puts the environment back, so one test's folder does not leak into the next.
class ProfileStoreTest : public LVR::Test::RuntimeTest {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(dataHome.path().empty());
        // Both variables are saved before the first change, since tests also alter HOME.
        saveVariable("XDG_DATA_HOME");
        saveVariable("HOME");
        setenv("XDG_DATA_HOME", dataHome.path().c_str(), 1);
        LVR::Test::RuntimeTest::SetUp();
    }
    void TearDown() override
    {
        // The runtime goes down while the test's environment is still in place, the reverse of the
        // order in SetUp.
        LVR::Test::RuntimeTest::TearDown();
        for (const auto& [name, value] : savedVariables) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

    void saveVariable(const char* name)
    {
        // The text is copied because a later setenv or unsetenv may invalidate the pointer getenv
        // returned. An unset variable is kept as nullopt, apart from an empty one, so that
        // TearDown can unset it again.
        const char* v = std::getenv(name);
        savedVariables[name] = v ? std::optional<std::string>(v) : std::nullopt;
    }
    fs::path lentis() const { return dataHome.path() / "Lentis"; }
    void writeFile(const std::string& name, const std::string& text) const
    {
        // The folder comes into being with the first file, so a test that writes none runs without
        // it. Opening the stream truncates, so writing the same name again replaces the contents.
        fs::create_directories(lentis());
        std::ofstream(lentis() / name, std::ios::binary) << text;
    }
    // Looked up on each call and not kept in the fixture, because restartRuntime replaces the
    // store.
    static ProfileManager* store() { return ProfileManager::instance(); }
    // A new store (it reads the environment when it is created).
    void restartRuntime()
    {
        // Profiles from the old runtime should be released before this call; the folder test below
        // closes a block around its profile for that reason.
        RuntimeSystem::destroy();
        RuntimeSystem::init(Log::defaultLog(), &allocator);
    }
    static Ptr<Profile> forHmd(int32_t hardwareType, const char* productName, const char* serial, int32_t productId)
    {
        return Ptr<Profile>::adopt(
            store()->profileForHmd(ProfileLookupKey::make(hardwareType, productName, serial, productId)));
    }
    static std::vector<float> floats(Profile* p, const char* name)
    {
        // The returned count becomes the size, so a missing value gives an empty vector, which is
        // what the built-in profile test expects for hardware type 0.
        std::vector<float> out(8);
        out.resize(static_cast<size_t>(p->floatValues(name, out.data(), 8)));
        return out;
    }
    static std::string text(Profile* p, const char* name)
    {
        const char* t = p->textValue(name);
        // A std::string must not be built from null, so a missing text becomes a marker that also
        // reads well in a failure message.
        return t ? t : "(absent)";
    }
    static bool isBuiltIn(Profile* p, int32_t hardwareType)
    {
        // The last term ties EyeCup to the hardware type: for type 0 it must be missing, for other
        // types present. With type 3 and an EyeCup, both sides are false and the term holds.
        return text(p, "User") == "default" && text(p, "Name") == "Default" &&
               p->floatValue("EyeHeight", 0) == 1.675f && (hardwareType == 0) == !p->hasValue("EyeCup");
    }

    LVR::Test::TempFolder dataHome{"lvr_profile_store_"};
    // Holds the values from before the test by variable name; nullopt means the variable was not
    // set.
    std::map<std::string, std::optional<std::string>> savedVariables;
};

// The product entry names alice as default user, and her entries then supply the values. Her user
// + product entry stands before her plain one, so an IPD of 0.065 can't be explained by the later
// entry in the file overwriting the earlier.
const char* const HmdDatabase = R"({
  "Lentis Profile Version": 2,
  "Users": [{"User": "alice", "Name": "Alice"}],
  "TaggedData": [
    {"tags": [{"Product": "VisorHX2"}], "vals": {"DefaultUser": "alice"}},
    {"tags": [{"User": "alice"}, {"Product": "VisorHX2"}], "vals": {"IPD": 0.065, "EyeCup": "B"}},
    {"tags": [{"User": "alice"}], "vals": {"IPD": 0.061, "EyeHeight": 1.6, "EyeCup": "A",
                                          "EyeToNoseDist": [0.031, 0.033], "CustomEyeRender": false}}
  ]
})";

TEST_F(ProfileStoreTest, NoFolderGivesTheBuiltInProfilePerHardwareType)
{
    EXPECT_EQ(std::string(store()->profileDirectory().view()), (dataHome.path() / "Lentis").string());
    const struct {
        int32_t hardwareType;
        // The expected MaxEyeToPlateDist pair; empty means the value must be missing. Types 2 and
        // 3 share one pair, 6 and 7 the other.
        std::vector<float> plate;
    } cases[] = {{0, {}}, {3, {0.04057f, 0.04057f}}, {6, {0.03665f, 0.03665f}}, {7, {0.03665f, 0.03665f}},
                 {2, {0.04057f, 0.04057f}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hardwareType);
        Ptr<Profile> p = forHmd(c.hardwareType, "Lentis Visor HX1", "SN-1", 0x21);
        ASSERT_TRUE(p);
        EXPECT_TRUE(isBuiltIn(p.get(), c.hardwareType));
        EXPECT_EQ(text(p.get(), "Gender"), "Unknown");
        EXPECT_EQ(p->floatValue("PlayerHeight", 0), 1.778f);
        EXPECT_EQ(p->floatValue("IPD", 0), 0.064f);
        EXPECT_EQ(floats(p.get(), "EyeToNoseDist"), (std::vector<float>{0.032f, 0.032f}));
        EXPECT_EQ(floats(p.get(), "NeckEyeDistance"), (std::vector<float>{0.0805f, 0.075f}));
        EXPECT_EQ(floats(p.get(), "MaxEyeToPlateDist"), c.plate);
        if (c.hardwareType != 0) {
            EXPECT_EQ(text(p.get(), "EyeCup"), "A");
            EXPECT_EQ(p->intValue("EyeReliefDial", 0), 3);
        } else {
            EXPECT_FALSE(p->hasValue("EyeCup"));
            EXPECT_FALSE(p->hasValue("EyeReliefDial"));
        }
        // The default passed in is true, so a true result together with a profile that lacks the
        // value shows the fallback at work.
        EXPECT_TRUE(p->boolValue("CustomEyeRender", true)) << "absent";
    }
    EXPECT_FALSE(fs::exists(lentis())) << "the store never creates the folder";
}

TEST_F(ProfileStoreTest, ProfileFolderFollowsTheEnvironment)
{
    // No restart is needed after this change: the store is created on first use, which comes
    // below, and picks up the environment then. Later steps restart first, because by then a store
    // exists.
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", dataHome.path().c_str(), 1);
    fs::create_directories(dataHome.path() / ".local/share/Lentis");
    std::ofstream(dataHome.path() / ".local/share/Lentis/ProfileDB.json") << HmdDatabase;
    {
        // The block ends the profile's life before restartRuntime destroys the runtime it came
        // from.
        Ptr<Profile> p = forHmd(6, "Lentis Visor HX2", "SN-2", 0);
        EXPECT_EQ(text(p.get(), "User"), "alice");
    }
    EXPECT_EQ(std::string(store()->profileDirectory().view()), (dataHome.path() / ".local/share/Lentis").string());
    restartRuntime();

    setenv("XDG_DATA_HOME", "", 1); // empty counts as unset
    EXPECT_EQ(std::string(store()->profileDirectory().view()), (dataHome.path() / ".local/share/Lentis").string());
    restartRuntime();

    // Neither set: no folder, so no profile files, and the built-in profile.
    unsetenv("XDG_DATA_HOME");
    unsetenv("HOME");
    EXPECT_TRUE(store()->profileDirectory().empty());
    Ptr<Profile> p = forHmd(6, "Lentis Visor HX2", "SN-2", 0);
    EXPECT_TRUE(isBuiltIn(p.get(), 6));
}

TEST_F(ProfileStoreTest, ProductValuesOverrideTheUsersAndNameTheUser)
{
    writeFile("ProfileDB.json", HmdDatabase);
    // The caller names no user. The product name leads to the VisorHX2 entry, its DefaultUser to
    // alice, and her two entries are then merged.
    Ptr<Profile> p = forHmd(6, "Lentis Visor HX2", "SN-2", 0);
    ASSERT_TRUE(p);
    EXPECT_EQ(text(p.get(), "User"), "alice");
    EXPECT_EQ(p->floatValue("IPD", 0), 0.065f) << "the product-specific value wins";
    EXPECT_EQ(text(p.get(), "EyeCup"), "B");
    EXPECT_EQ(p->floatValue("EyeHeight", 0), 1.6f) << "the user's own value stays";
    EXPECT_EQ(floats(p.get(), "EyeToNoseDist"), (std::vector<float>{0.031f, 0.033f}));
    // Asked with a default of true, so false can come just from the stored value.
    EXPECT_FALSE(p->boolValue("CustomEyeRender", true));
    EXPECT_FALSE(p->hasValue("MaxEyeToPlateDist")) << "a stored profile has no built-in values";

    // An HX1 has no default user stored: with the database loaded, and no
    // product id, it gets an empty profile.
    Ptr<Profile> other = forHmd(3, "Lentis Visor HX1", "SN-1", 0);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->valueCount(), 0);
    EXPECT_EQ(other->floatValue("EyeHeight", -1), -1);
}

TEST_F(ProfileStoreTest, TagWindowsApplyFromNarrowToWide)
{
    // Six entries, one per window of (user, product, serial), stored out of
    // order. Each writes, for every pair of windows it belongs to, its own
    // name; the later window of each pair must win.
    const std::vector<std::pair<std::string, std::string>> windows = {
        {"user", R"([{"User": "u"}])"},
        {"product", R"([{"Product": "VisorHX2"}])"},
        {"serial", R"([{"Serial": "S9"}])"},
        {"user+product", R"([{"User": "u"}, {"Product": "VisorHX2"}])"},
        {"product+serial", R"([{"Serial": "S9"}, {"Product": "VisorHX2"}])"},
        {"user+product+serial", R"([{"Serial": "S9"}, {"User": "u"}, {"Product": "VisorHX2"}])"},
    };
    std::string entries;
    // Stores the widest window first and mixes the rest, so that applying entries in file order
    // would give wrong winners.
    for (size_t order : {5u, 2u, 0u, 4u, 1u, 3u}) {
        const auto& [name, tags] = windows[order];
        // Both entries of a pair write the same key because the smaller index is put first. For
        // example, "serial" (2) and the full triple (5) both write "pair 25", each with its own
        // name, and the triple must win.
        std::string vals = "\"Win\": \"" + name + "\", \"seen " + name + "\": true";
        for (size_t other = 0; other < windows.size(); ++other)
            if (other != order)
                vals += ", \"pair " + std::to_string(std::min(order, other)) + std::to_string(std::max(order, other)) +
                        "\": \"" + name + "\"";
        // The lookup is given no user, so one entry has to name u. Without it the windows that
        // contain a user would not apply.
        if (name == "product+serial")
            vals += ", \"DefaultUser\": \"u\"";
        entries += std::string(entries.empty() ? "" : ",") + "{\"tags\": " + tags + ", \"vals\": {" + vals + "}}";
    }
    // The version is written as 2.0 here, which must count as 2.
    writeFile("ProfileDB.json", "{\"Lentis Profile Version\": 2.0, \"TaggedData\": [" + entries + "]}");

    Ptr<Profile> p = forHmd(6, "Lentis Visor HX2", "S9", 0);
    ASSERT_TRUE(p);
    EXPECT_EQ(text(p.get(), "User"), "u");
    EXPECT_EQ(text(p.get(), "Win"), "user+product+serial");
    // Shows that each window contributed, which the winners alone would not: a skipped window
    // could go unnoticed behind a wider one.
    for (const auto& [name, tags] : windows)
        EXPECT_TRUE(p->boolValue(("seen " + name).c_str(), false)) << name;
    // Checks the 15 pairs with a < b; the entry with the higher index must have written last.
    for (size_t a = 0; a < windows.size(); ++a)
        for (size_t b = a + 1; b < windows.size(); ++b)
            EXPECT_EQ(text(p.get(), ("pair " + std::to_string(a) + std::to_string(b)).c_str()), windows[b].first)
                << windows[a].first << " then " << windows[b].first;
}

TEST_F(ProfileStoreTest, TagCountsMustBeEqual)
{
    writeFile("ProfileDB.json", R"({"Lentis Profile Version": 2, "TaggedData": [
        {"tags": [{"User": "alice"}, {"Product": "VisorHX2"}], "vals": {"IPD": 0.07}},
        {"tags": [{"Product": "VisorHX2"}], "vals": {"DefaultUser": "alice"}}]})");
    // Asks with the single tag User=alice. The one entry that carries this tag also has a Product
    // tag, so it must not match.
    const char* user[1] = {"User"};
    const char* alice[1] = {"alice"};
    EXPECT_EQ(store()->taggedProfile(user, alice, 1), nullptr) << "User + Product is not User alone";

    // No product in the key: only the user's own window is looked up.
    ProfileLookupKey noProduct = ProfileLookupKey::make(6, "", "SN", 0);
    EXPECT_EQ(store()->profileFor(noProduct, "alice"), nullptr);
    // With the product the user + product entry applies.
    Ptr<Profile> p = forHmd(6, "Lentis Visor HX2", "SN", 0);
    EXPECT_EQ(p->floatValue("IPD", 0), 0.07f);
    EXPECT_EQ(text(p.get(), "User"), "alice");
}

TEST_F(ProfileStoreTest, DefaultUserPrefersTheProductAndSerialEntry)
{
    // Tags appear in both orders, Serial first for S1 and Product first for S2 and S3, so the
    // match must not depend on their order within an entry.
    writeFile("ProfileDB.json", R"({"Lentis Profile Version": 2, "TaggedData": [
        {"tags": [{"Product": "VisorHX2"}], "vals": {"DefaultUser": "general"}},
        {"tags": [{"Serial": "S1"}, {"Product": "VisorHX2"}], "vals": {"DefaultUser": "owner"}},
        {"tags": [{"Product": "VisorHX2"}, {"Serial": "S2"}], "vals": {"DefaultUser": ""}},
        {"tags": [{"Product": "VisorHX2"}, {"Serial": "S3"}], "vals": {"IPD": 0.06}}]})");
    const struct {
        const char* product;
        const char* serial;
        const char* user; // null: none
    } cases[] = {
        {"VisorHX2", "S1", "owner"},   // the product + serial entry comes first
        {"VisorHX2", "S9", "general"}, // no entry for the serial: the product's
        {"VisorHX2", "S2", nullptr},   // an entry with an empty name: none, no fallback
        {"VisorHX2", "S3", nullptr},   // an entry without a name: none, no fallback
        {"VisorHX1", "S1", nullptr},
        {"VisorHX2", nullptr, nullptr}, // both are needed
        {nullptr, "S1", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.product ? c.product : "(null)") + " " + (c.serial ? c.serial : "(null)"));
        const char* user = store()->defaultUserFor(c.product, c.serial);
        // Null and empty names are kept apart: for S2 the stored name is empty, and the store must
        // report that as null.
        if (c.user)
            EXPECT_STREQ(user, c.user);
        else
            EXPECT_EQ(user, nullptr);
    }
}

TEST_F(ProfileStoreTest, DefaultUserWithoutEntriesGivesTheBuiltInProfile)
{
    writeFile("ProfileDB.json", R"({"Lentis Profile Version": 2, "TaggedData": [
        {"tags": [{"Product": "VisorHX2"}], "vals": {"DefaultUser": "bob"}}]})");
    // This device matches the key used below in both product id and serial, so its EyeCup "C"
    // would show if device values were applied.
    writeFile("Devices.json", R"({"Lentis Device Profile Version": 1,
        "Device": {"ProductID": 33, "Serial": "SN-7", "EyeCup": "C"}})");
    EXPECT_STREQ(store()->defaultUserFor("VisorHX2", "SN-7"), "bob");
    // bob is found as default user, but no entry is tagged with him. The product entry that names
    // him does not count as his profile, so the lookup falls back to the built-in one.
    Ptr<Profile> p = forHmd(6, "Lentis Visor HX2", "SN-7", 33);
    EXPECT_TRUE(isBuiltIn(p.get(), 6)) << "device values alone do not make a stored profile";
    EXPECT_EQ(text(p.get(), "EyeCup"), "A");
}

TEST_F(ProfileStoreTest, DeviceFileMatchesProductIdAndSerial)
{
    writeFile("ProfileDB.json", R"({"Lentis Profile Version": 2, "Users": [], "TaggedData": []})");
    // The repeated "Device" names are separate members, tried in file order. The first has another
    // serial, the second no product id, and the third matches in content but not in name. The
    // fourth is the one to use, and the fifth shows that the search ends there.
    writeFile("Devices.json", R"({"Lentis Device Profile Version": 1,
        "Device": {"ProductID": 33, "Serial": "OTHER", "EyeCup": "C"},
        "Device": {"Serial": "SN-1", "EyeCup": "X"},
        "NotADevice": {"ProductID": 33, "Serial": "SN-1", "EyeCup": "Y"},
        "Device": {"ProductID": 33, "Serial": "SN-1", "EyeCup": "B",
                   "Optics": {"EyeReliefDial": 5, "Deep": {"MaxEyeToPlateDist": [0.02, 0.021]}}},
        "Device": {"ProductID": 33, "Serial": "SN-1", "EyeCup": "second"}})");

    // The database is loaded but has no default user, so with a non-zero product id the profile is
    // made from the device file.
    Ptr<Profile> p = forHmd(3, "Lentis Visor HX1", "SN-1", 33);
    ASSERT_TRUE(p);
    EXPECT_EQ(text(p.get(), "EyeCup"), "B") << "the first matching device";
    EXPECT_EQ(p->intValue("EyeReliefDial", 0), 5) << "nested objects are flattened";
    EXPECT_EQ(floats(p.get(), "MaxEyeToPlateDist"), (std::vector<float>{0.02f, 0.021f}));
    EXPECT_EQ(p->intValue("ProductID", 0), 33);
    EXPECT_EQ(text(p.get(), "Serial"), "SN-1");
    // Device values come without a user, since none was chosen.
    EXPECT_FALSE(p->hasValue("User"));

    // Each row breaks one half of the match. With a product id given, a miss yields the built-in
    // profile, unlike the empty one that a product id of 0 gives.
    const struct {
        const char* serial;
        int32_t productId;
    } misses[] = {{"SN-2", 33}, {"SN-1", 34}, {"", 33}};
    for (const auto& m : misses) {
        Ptr<Profile> miss = forHmd(3, "Lentis Visor HX1", m.serial, m.productId);
        EXPECT_TRUE(isBuiltIn(miss.get(), 3)) << m.serial << " " << m.productId;
    }
}

TEST_F(ProfileStoreTest, DeviceFileVersionAboveOneContributesNothing)
{
    writeFile("ProfileDB.json", R"({"Lentis Profile Version": 2, "TaggedData": []})");
    const struct {
        const char* version;
        // The limit lies between 1.9 and 2, with no lower bound. The row with 10 would catch a
        // check that looks at the first digit alone.
        bool used;
    } cases[] = {{"1", true}, {"0", true}, {"1.9", true}, {"-3", true}, {"2", false}, {"10", false}};
    for (const auto& c : cases) {
        // The file is replaced in each round without reloading the database, so the test also
        // relies on device values being read afresh for each lookup.
        writeFile("Devices.json", std::string("{\"Lentis Device Profile Version\": ") + c.version +
                                      ", \"Device\": {\"ProductID\": 5, \"Serial\": \"S\", \"EyeCup\": \"B\"}}");
        Ptr<Profile> p = forHmd(3, "Lentis Visor HX1", "S", 5);
        EXPECT_EQ(text(p.get(), "EyeCup"), c.used ? "B" : "A") << c.version;
    }
    writeFile("Devices.json", R"({"Device": {"ProductID": 5, "Serial": "S"}, "Lentis Device Profile Version": 1})");
    EXPECT_TRUE(isBuiltIn(forHmd(3, "Lentis Visor HX1", "S", 5).get(), 3)) << "the version must come first";
}

// ProfileCount counts the members that follow it, not just those named "Profile": "Other" uses up
// one of the three, so Jane and Bob are converted and the last profile falls outside.
const char* const LegacyProfiles = R"({
  "Lentis Profile Version": 1,
  "CurrentProfile": "Jane",
  "ProfileCount": 3,
  "Profile": {"Name": "Jane", "Gender": "Female", "PlayerHeight": 1.80, "IPD": 0.062,
              "NeckEyeHori": 0.09, "NeckEyeVert": 0.08, "VisorHX1": {"EyeCup": "B", "IPD": 0.063}},
  "Other": 5,
  "Profile": {"Name": "Bob", "PlayerHeight": 1.9, "Gender": "Male", "NeckEyeHori": 0.1},
  "Profile": {"Name": "Beyond the count"}
})";

TEST_F(ProfileStoreTest, LegacyProfilesAreConverted)
{
    writeFile("Profiles.json", LegacyProfiles);
    // CurrentProfile makes Jane the default user for the HX1, which is how a lookup without a user
    // name reaches her.
    Ptr<Profile> p = forHmd(3, "Lentis Visor HX1", "SN-1", 0);
    ASSERT_TRUE(p);
    EXPECT_EQ(text(p.get(), "User"), "Jane");
    EXPECT_EQ(text(p.get(), "Name"), "Jane");
    // The old format stores body height; conversion subtracts an amount that depends on gender.
    // For Jane that is 1.80 - 0.218 * 0.44538, about 1.703. The comparison allows for float
    // rounding.
    EXPECT_FLOAT_EQ(p->floatValue("EyeHeight", 0), 1.80f - 0.218f * 0.44538f);
    // The two old numbers become one pair, horizontal first, and are not kept under their old
    // names.
    EXPECT_EQ(floats(p.get(), "NeckEyeDistance"), (std::vector<float>{0.09f, 0.08f}));
    EXPECT_FALSE(p->hasValue("NeckEyeHori"));
    EXPECT_EQ(text(p.get(), "EyeCup"), "B") << "the product object became a user + product entry";
    // 0.063 comes from the VisorHX1 object and overrides the 0.062 stored for Jane in general.
    EXPECT_EQ(p->floatValue("IPD", 0), 0.063f);

    const char* user[1] = {"User"};
    const char* bob[1] = {"Bob"};
    // Bob is not the default user, so his converted entry is fetched directly by its tag.
    Ptr<Profile> b = Ptr<Profile>::adopt(store()->taggedProfile(user, bob, 1));
    ASSERT_TRUE(b);
    // Male uses 0.232 in place of 0.218: 1.9 - 0.1033, about 1.797.
    EXPECT_FLOAT_EQ(b->floatValue("EyeHeight", 0), 1.9f - 0.232f * 0.44538f);
    EXPECT_FALSE(b->hasValue("NeckEyeDistance")) << "needs both parts";
    const char* beyond[1] = {"Beyond the count"};
    EXPECT_EQ(store()->taggedProfile(user, beyond, 1), nullptr);

    // The users are listed in byte order of their ids.
    const JSON* users = store()->database()->memberNamed("Users");
    ASSERT_TRUE(users);
    std::vector<std::string> ids;
    for (const JSON* u = users->firstChild(); u; u = u->nextSibling())
        ids.emplace_back(u->memberNamed("User")->value.view());
    EXPECT_EQ(ids, (std::vector<std::string>{"Bob", "Jane"}));
}

TEST_F(ProfileStoreTest, LegacyProfileWithoutLeadingNameStopsTheConversion)
{
    // The second profile has a name, but not as its first member, and that ends the conversion
    // although the count of 5 would cover the third.
    writeFile("Profiles.json", R"({"Lentis Profile Version": 1, "CurrentProfile": "Jane", "ProfileCount": 5,
        "Profile": {"Name": "Jane", "PlayerHeight": 1.7},
        "Profile": {"Gender": "Male", "Name": "Late"},
        "Profile": {"Name": "Never"}})");
    // Stopping early is not a failed load: the call succeeds and keeps what was converted so far.
    ASSERT_TRUE(store()->loadDatabase(false));
    const char* user[1] = {"User"};
    const char* jane[1] = {"Jane"};
    const char* late[1] = {"Late"};
    const char* never[1] = {"Never"};
    Ptr<Profile> j = Ptr<Profile>::adopt(store()->taggedProfile(user, jane, 1));
    ASSERT_TRUE(j) << "converted before the stop";
    // Jane has no gender here, and the conversion then uses the same 0.232 as for Male.
    EXPECT_FLOAT_EQ(j->floatValue("EyeHeight", 0), 1.7f - 0.232f * 0.44538f);
    EXPECT_EQ(store()->taggedProfile(user, late, 1), nullptr);
    EXPECT_EQ(store()->taggedProfile(user, never, 1), nullptr);
    const char* product[1] = {"Product"};
    const char* hx1[1] = {"VisorHX1"};
    // Jane is named by CurrentProfile and was converted, yet the stop also leaves out the entry
    // that would make her the default user.
    EXPECT_EQ(store()->taggedProfile(product, hx1, 1), nullptr) << "no default user entry";

    Ptr<Profile> p = forHmd(3, "Lentis Visor HX1", "SN-1", 0);
    EXPECT_EQ(p->valueCount(), 0) << "a database but no default user: an empty profile";
}

TEST_F(ProfileStoreTest, LegacyVersionsAndShortFiles)
{
    // Fewer than three members: an empty database stays.
    writeFile("Profiles.json", R"({"Lentis Profile Version": 1, "CurrentProfile": "Jane"})");
    EXPECT_TRUE(store()->loadDatabase(false));
    EXPECT_EQ(store()->database()->memberNamed("TaggedData")->elementCount(), 0);

    // Another legacy version: no database, the built-in profile.
    const auto withVersion = [](std::string text, const char* version) {
        const size_t at = text.find("Version\": ") + 10;
        return text.replace(at, 1, version);
    };
    writeFile("Profiles.json", withVersion(LegacyProfiles, "2"));
    EXPECT_FALSE(store()->loadDatabase(false));
    EXPECT_TRUE(isBuiltIn(forHmd(3, "Lentis Visor HX1", "SN-1", 0).get(), 3));

    // A database of another version is ignored entirely, legacy file or not.
    writeFile("Profiles.json", LegacyProfiles);
    // The legacy file is valid again at this point, so the failure below shows that a database
    // with the wrong version also blocks the fallback to it.
    writeFile("ProfileDB.json", withVersion(HmdDatabase, "3"));
    EXPECT_FALSE(store()->loadDatabase(true));
    EXPECT_TRUE(isBuiltIn(forHmd(3, "Lentis Visor HX1", "SN-1", 0).get(), 3));
}

TEST_F(ProfileStoreTest, BadDatabaseFilesBehaveAsAbsent)
{
    std::string enormous = R"({"Lentis Profile Version": 2, "TaggedData": [)";
    // Grows to at least 4 MiB of valid entries before the error, so the parser has built a large
    // tree by the time it fails, and none of that may reach the store.
    while (enormous.size() < 4 * 1024 * 1024)
        enormous += R"({"tags": [{"User": "x"}], "vals": {"IPD": 0.06, "Name": "some text"}},)";
    enormous += "oops]}";
    // The binary row gives its length explicitly because a plain literal would end at the first
    // zero byte. The 500000 open brackets would exhaust the stack of a parser that recurses
    // without a depth limit.
    const struct {
        const char* what;
        std::string contents;
    } cases[] = {
        {"empty", ""},
        {"truncated", std::string(HmdDatabase).substr(0, 200)},
        {"malformed", R"({"Lentis Profile Version": 2, "TaggedData": [} )"},
        {"binary", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16)},
        {"deeply nested", std::string(500000, '[')},
        {"enormous and broken at the end", enormous},
        {"not an object", "[2, 3]"},
        {"version missing", R"({"TaggedData": []})"},
        {"version not first", R"({"Users": [], "Lentis Profile Version": 2})"},
        {"version 1", R"({"Lentis Profile Version": 1, "TaggedData": []})"},
        {"embedded NUL", std::string("{\"Lentis Profile Version\": 2, \"TaggedData\": [\0]}", 46)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("ProfileDB.json", c.contents);
        // Makes the store look at the file just written. The result is not checked here, as the
        // lookup that follows shows the outcome.
        store()->loadDatabase(false);
        Ptr<Profile> p = forHmd(6, "Lentis Visor HX2", "SN-2", 0);
        ASSERT_TRUE(p);
        EXPECT_TRUE(isBuiltIn(p.get(), 6));
        EXPECT_EQ(floats(p.get(), "MaxEyeToPlateDist"), (std::vector<float>{0.03665f, 0.03665f}));
    }

    // A folder where the database belongs cannot be read.
    fs::remove(lentis() / "ProfileDB.json");
    // On Linux a folder can be opened for reading and fails just when it is read, so this takes
    // another path than a missing file.
    fs::create_directory(lentis() / "ProfileDB.json");
    store()->loadDatabase(false);
    EXPECT_TRUE(isBuiltIn(forHmd(6, "Lentis Visor HX2", "SN-2", 0).get(), 6));
}

TEST_F(ProfileStoreTest, NothingIsEverWritten)
{
    writeFile("Profiles.json", LegacyProfiles);
    writeFile("Devices.json", R"({"Lentis Device Profile Version": 1})");
    // Records path, size and modification time, so new, removed, resized and rewritten files all
    // show up. Folders get size 0, but their times still reveal a temporary file that was created
    // and deleted inside them.
    auto snapshot = [&] {
        std::map<std::string, std::pair<uintmax_t, fs::file_time_type>> files;
        for (const auto& e : fs::recursive_directory_iterator(dataHome.path()))
            files[e.path().string()] = {e.is_regular_file() ? e.file_size() : 0, e.last_write_time()};
        return files;
    };
    const auto before = snapshot();

    // Takes the legacy path on purpose: the conversion builds a new database, and the calls after
    // it change that database, yet none of this may reach the disk.
    Ptr<Profile> p = forHmd(3, "Lentis Visor HX1", "SN-1", 7);
    EXPECT_TRUE(store()->ensureUser("zed", "Zed"));
    const char* tag[1] = {"User"};
    const char* zed[1] = {"zed"};
    EXPECT_TRUE(store()->storeTaggedProfile(tag, zed, 1, p.get()));
    store()->loadDatabase(true);
    EXPECT_EQ(snapshot(), before);
}

TEST_F(ProfileStoreTest, EnsureUserKeepsIdsInByteOrder)
{
    // With false and no files there is no database. The next test passes true in the same
    // situation and gets an empty one to fill.
    EXPECT_FALSE(store()->loadDatabase(false)) << "no files";
    EXPECT_TRUE(store()->ensureUser("bob", "Bob")) << "creates the database in memory";
    const JSON* db = store()->database();
    ASSERT_TRUE(db);
    std::vector<std::string> members;
    for (const JSON* m = db->firstChild(); m; m = m->nextSibling())
        members.emplace_back(m->name.view());
    // The version has to stay the first member, because a database file with it elsewhere is
    // treated as absent.
    EXPECT_EQ(members, (std::vector<std::string>{"Lentis Profile Version", "Users", "TaggedData"}));
    EXPECT_EQ(db->firstChild()->number, 2);

    // Chosen for byte order: capital B sorts before small a, "bob" before the longer "bobby", the
    // empty id first. The UTF-8 id starts with 0xC3 and must come last, which fails if bytes are
    // compared as signed. The second "bob" changes the name to Robert and adds no entry.
    const struct {
        const char* id;
        const char* name;
    } adds[] = {{"alice", "Alice"}, {"carol", "Carol"}, {"Bob", "Capital"}, {"\xC3\xA9mile", "Emile"},
                {"bob", "Robert"},  {"bobby", "B"},     {"", "Nobody"}};
    for (const auto& a : adds)
        EXPECT_TRUE(store()->ensureUser(a.id, a.name));
    std::vector<std::string> listed;
    // db was fetched before the additions and is still the database they changed.
    for (const JSON* u = db->memberNamed("Users")->firstChild(); u; u = u->nextSibling())
        listed.push_back(std::string(u->memberNamed("User")->value.view()) + "=" +
                         std::string(u->memberNamed("Name")->value.view()));
    EXPECT_EQ(listed, (std::vector<std::string>{"=Nobody", "Bob=Capital", "alice=Alice", "bob=Robert", "bobby=B",
                                                "carol=Carol", "\xC3\xA9mile=Emile"}));
}

TEST_F(ProfileStoreTest, StoreTaggedProfileUpdatesMatchingValues)
{
    // There are no files, so true is what provides the empty database that the entries go into.
    ASSERT_TRUE(store()->loadDatabase(true));
    const char* names[2] = {"User", "Product"};
    const char* values[2] = {"kim", "VisorHX2"};

    Ptr<Profile> first = Ptr<Profile>::adopt(store()->newProfile());
    first->setText("EyeCup", "A");
    first->setFloat("IPD", 0.06f);
    const float pair[2] = {0.03f, 0.03f};
    first->setFloats("EyeToNoseDist", pair, 2);
    // Stored with two numbers; the second profile offers three under the same name.
    first->setFloats("Three", pair, 2);
    first->setBool("Flag", true);
    EXPECT_TRUE(store()->storeTaggedProfile(names, values, 2, first.get()));

    Ptr<Profile> second = Ptr<Profile>::adopt(store()->newProfile());
    second->setText("EyeCup", "B");
    second->setFloat("IPD", 0.07f);
    const float other[2] = {0.031f, 0.032f};
    second->setFloats("EyeToNoseDist", other, 2);
    const float three[3] = {1, 2, 3};
    second->setFloats("Three", three, 3);
    // The order of these calls matters: the values set before this one are expected to be stored,
    // the one after it is not.
    second->setFloat("Flag", 0); // a number where a bool is stored
    second->setFloat("NeverStored", 1);
    EXPECT_FALSE(store()->storeTaggedProfile(names, values, 2, second.get())) << "type mismatch";

    Ptr<Profile> stored = Ptr<Profile>::adopt(store()->taggedProfile(names, values, 2));
    ASSERT_TRUE(stored);
    // The failed call is not rolled back: values that were updated before the mismatch keep their
    // new contents.
    EXPECT_EQ(text(stored.get(), "EyeCup"), "B");
    EXPECT_EQ(stored->floatValue("IPD", 0), 0.07f);
    EXPECT_EQ(floats(stored.get(), "EyeToNoseDist"), (std::vector<float>{0.031f, 0.032f}));
    EXPECT_EQ(floats(stored.get(), "Three"), (std::vector<float>{0.03f, 0.03f})) << "other lengths stay";
    EXPECT_TRUE(stored->boolValue("Flag", false));
    EXPECT_FALSE(stored->hasValue("NeverStored")) << "storing stops at the mismatch";

    const JSON* entries = store()->database()->memberNamed("TaggedData");
    EXPECT_EQ(entries->elementCount(), 1) << "the second store found the first entry";
}

TEST_F(ProfileStoreTest, StoreFillsAnEntryThatHasTagsButNoValues)
{
    // The entry matches by its tags but has no "vals" object, so storing has to create one inside
    // it.
    writeFile("ProfileDB.json", R"({
  "Lentis Profile Version": 2,
  "Users": [{"User": "kim", "Name": "Kim"}],
  "TaggedData": [{"tags": [{"User": "kim"}]}]
})");
    const char* names[1] = {"User"};
    const char* values[1] = {"kim"};
    // The first round has to create the missing values, the second to update the ones now there;
    // reading back after each shows that both took effect.
    for (float ipd : {0.06f, 0.07f}) {
        Ptr<Profile> p = Ptr<Profile>::adopt(store()->newProfile());
        p->setFloat("IPD", ipd);
        EXPECT_TRUE(store()->storeTaggedProfile(names, values, 1, p.get()));
        Ptr<Profile> stored = Ptr<Profile>::adopt(store()->taggedProfile(names, values, 1));
        ASSERT_TRUE(stored) << ipd;
        EXPECT_EQ(stored->floatValue("IPD", 0), ipd);
    }
    EXPECT_EQ(store()->database()->memberNamed("TaggedData")->elementCount(), 1) << "no second entry";
}

} // namespace
} // namespace LVR
