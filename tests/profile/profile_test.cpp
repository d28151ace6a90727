// Profile values: the getters' type rules and the setters.
#include "profile/profile.h"
#include "profile/profile_manager.h"
#include "support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace LVR {
namespace {

// Checks how a profile keeps named JSON values: which getter answers for which type, what a setter
// changes in a value already there, and what is copied in. Each test gets a new profile, which
// lives inside the set-up and tear-down of the runtime fixture. Tests fill it through take() or
// the setters, then read it back through the getters or look at the stored nodes. The last test
// stands apart: it turns product names into lookup tags and starts the runtime on its own
// allocator.
class ProfileTest : public LVR::Test::RuntimeTest {
protected:
    void SetUp() override
    {
        LVR::Test::RuntimeTest::SetUp();
        profile = Ptr<Profile>::adopt(new Profile(String("/nowhere")));
    }
    void TearDown() override
    {
        // The profile goes before the base tears down; left to the member's destructor, it would
        // go only with the fixture object, after TearDown.
        profile = Ptr<Profile>();
        LVR::Test::RuntimeTest::TearDown();
    }
    // Takes every member of a parsed object into the profile.
    void take(const char* json)
    {
        Ptr<JSON> root = Ptr<JSON>::adopt(JSON::parseText(json));
        // A failed ASSERT leaves only this helper; the calling test runs on with nothing taken
        // from the text.
        ASSERT_TRUE(root) << json;
        for (const JSON* m = root->firstChild(); m; m = m->nextSibling())
            profile->takeValue(m);
    }
    std::vector<float> floatsOf(const char* name, int capacity = 8)
    {
        std::vector<float> out(static_cast<size_t>(capacity));
        // Shrinks the vector to the count the getter returns, so the result shows how many numbers
        // were read.
        out.resize(static_cast<size_t>(profile->floatValues(name, out.data(), capacity)));
        return out;
    }

    Ptr<Profile> profile;
};

TEST_F(ProfileTest, GettersFollowTheValueType)
{
    take(R"({"b": true, "f": false, "n": -2.75, "s": "text", "a": [0.03, "x", 0.04], "z": null,
             "o": {"inner": 1}, "big": 1e12, "Mixed": 5})");

    // name, bool(default true), float(default -1), int(default -1), text
    const struct {
        const char* name;
        bool asBool;
        float asFloat;
        int asInt;
        // nullptr means the profile has no value of this name; an empty string means the value is
        // there without text.
        const char* text;
    } cases[] = {
        {"b", true, -1, -1, "true"},
        {"f", false, -1, -1, "false"},
        {"n", true, -2.75f, -2, ""}, // numbers are not bools; ints truncate towards zero; a taken number has no text
        {"s", true, -1, -1, "text"},
        {"a", true, -1, -1, ""},
        {"big", true, 1e12f, INT_MAX, ""}, // saturates
        {"Mixed", true, 5, 5, ""},
        {"mixed", true, -1, -1, nullptr}, // names are exact
        {"z", true, -1, -1, nullptr},     // null and object values are not taken
        {"o", true, -1, -1, nullptr},
        {"inner", true, -1, -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(profile->boolValue(c.name, true), c.asBool);
        EXPECT_EQ(profile->floatValue(c.name, -1), c.asFloat);
        EXPECT_EQ(profile->intValue(c.name, -1), c.asInt);
        const char* text = profile->textValue(c.name);
        if (c.text)
            EXPECT_STREQ(text, c.text);
        else
            EXPECT_EQ(text, nullptr);
    }
    // The table's true for "n" could be the number or the default; asking again with false shows
    // it is the default.
    EXPECT_FALSE(profile->boolValue("n", false)) << "a number is not a bool";
    // Two slots are offered, yet one number comes back: reading ends at "x", although 0.04 would
    // still have fitted.
    EXPECT_EQ(floatsOf("a", 2), (std::vector<float>{0.03f})) << "stops at the first non-number";
    EXPECT_EQ(floatsOf("n"), std::vector<float>{}) << "not an array";
    EXPECT_EQ(floatsOf("absent"), std::vector<float>{});
    EXPECT_EQ(profile->floatValues("a", nullptr, 2), 0);
}

TEST_F(ProfileTest, BoolNodesWithAnyNonzeroNumberAreTrue)
{
    profile->setBool("flag", false);
    EXPECT_FALSE(profile->boolValue("flag", true));
    // The number is written straight into the node, since setBool takes only true or false. With
    // false as the default, a true answer must come from the node: NaN is not equal to 0.
    const_cast<JSON*>(profile->valueNamed("flag"))->number = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(profile->boolValue("flag", false));
    const_cast<JSON*>(profile->valueNamed("flag"))->number = -3;
    EXPECT_TRUE(profile->boolValue("flag", false));

    profile->setFloat("nan", std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(profile->intValue("nan", 7), 7) << "NaN has no integer value";
    // -1e20 lies below the int range, where a plain cast is undefined in C++, so the getter has to
    // clamp it to INT_MIN.
    profile->setFloat("low", -1e20f);
    EXPECT_EQ(profile->intValue("low", 0), INT_MIN);
}

TEST_F(ProfileTest, CopyTextValueCutsToTheBuffer)
{
    profile->setText("User", "a-rather-long-user-name-of-forty-bytes!!");
    profile->setText("EyeCup", "A");
    // The guard lies directly behind the buffer, as char arrays need no padding, so an overrun of
    // up to eight bytes shows in it.
    struct Guarded {
        char buffer[16];
        char guard[8];
    } g;
    std::memset(&g, '#', sizeof g);
    EXPECT_EQ(profile->copyTextValue("User", g.buffer, sizeof g.buffer), g.buffer);
    EXPECT_STREQ(g.buffer, "a-rather-long-u");
    EXPECT_EQ(std::string(g.guard, 8), "########") << "nothing written past the buffer";

    char small[16];
    EXPECT_STREQ(profile->copyTextValue("EyeCup", small, sizeof small), "A");
    std::strcpy(small, "stale");
    EXPECT_EQ(profile->copyTextValue("Gender", small, sizeof small), nullptr);
    EXPECT_STREQ(small, "") << "an absent value empties the buffer";

    char one[1] = {'x'};
    // One byte has room for the terminator alone. The value exists, so the buffer is returned and
    // not nullptr.
    EXPECT_EQ(profile->copyTextValue("EyeCup", one, 1), one);
    EXPECT_EQ(one[0], '\0');
}

TEST_F(ProfileTest, SettersReplaceOnlyTheirPartOfAnExistingValue)
{
    profile->setText("v", "words");
    profile->setFloat("v", 2.5f); // the string node keeps its type; only its number changes
    EXPECT_EQ(profile->floatValue("v", -1), -1);
    EXPECT_STREQ(profile->textValue("v"), "words");
    EXPECT_EQ(profile->valueNamed("v")->number, 2.5);

    profile->setFloat("h", 1.5f);
    profile->setText("h", "tall"); // the number node keeps its number
    EXPECT_EQ(profile->floatValue("h", -1), 1.5f);
    EXPECT_STREQ(profile->textValue("h"), "tall");

    profile->setBool("flag", true);
    profile->setBool("flag", false);
    // boolValue goes by the number, now 0, while the text is still the one written when the node
    // was made.
    EXPECT_FALSE(profile->boolValue("flag", true));
    EXPECT_STREQ(profile->textValue("flag"), "true") << "only the number of a bool is replaced";

    profile->setText(nullptr, "x");
    profile->setText("nothing", nullptr);
    EXPECT_FALSE(profile->hasValue("nothing"));

    std::vector<std::string> order;
    for (int i = 0; i < profile->valueCount(); ++i)
        order.emplace_back(profile->valueAt(i)->name.view());
    EXPECT_EQ(order, (std::vector<std::string>{"v", "h", "flag"}));
}

TEST_F(ProfileTest, SetFloatsResizesAndSkipsNonNumbers)
{
    const float two[2] = {7, 8};
    const float four[4] = {1, 2, 3, 4};

    take(R"({"three": [0.1, 0.2, 0.3], "mixed": [0.1, "keep", 0.3], "one": [5], "text": "t"})");
    profile->setFloats("three", two, 2);
    EXPECT_EQ(floatsOf("three"), (std::vector<float>{7, 8}));
    EXPECT_EQ(profile->valueNamed("three")->elementCount(), 2);

    profile->setFloats("mixed", two, 2);
    // Cut to two elements, the number overwritten, the text skipped and the
    // remaining value appended.
    const JSON* mixed = profile->valueNamed("mixed");
    ASSERT_EQ(mixed->elementCount(), 3);
    EXPECT_EQ(mixed->firstChild()->number, 7);
    EXPECT_EQ(mixed->firstChild()->nextSibling()->value, "keep") << "non-number elements keep their place";
    EXPECT_EQ(mixed->lastChild()->number, 8);
    // The 8 is stored behind "keep", but floatValues stops at the text and returns only the 7.
    EXPECT_EQ(floatsOf("mixed"), (std::vector<float>{7}));

    profile->setFloats("one", four, 4);
    EXPECT_EQ(floatsOf("one"), (std::vector<float>{1, 2, 3, 4}));

    profile->setFloats("text", two, 2);
    EXPECT_STREQ(profile->textValue("text"), "t") << "a value that is not an array is left alone";
    EXPECT_EQ(floatsOf("text"), std::vector<float>{});

    profile->setFloats("new", four, 3);
    EXPECT_EQ(floatsOf("new"), (std::vector<float>{1, 2, 3}));
}

TEST_F(ProfileTest, TakeValueCopiesByType)
{
    Ptr<JSON> source = Ptr<JSON>::adopt(JSON::parseText(R"({"arr": [1, 2], "b": true, "n": 0.25, "s": "x"})"));
    ASSERT_TRUE(source);
    for (const JSON* m = source->firstChild(); m; m = m->nextSibling())
        profile->takeValue(m);
    EXPECT_NE(profile->valueNamed("arr"), source->memberNamed("arr")) << "values are copies";
    source->memberNamed("arr")->firstChild()->number = 100;
    EXPECT_EQ(floatsOf("arr"), (std::vector<float>{1, 2}));
    EXPECT_TRUE(profile->boolValue("b", false));
    EXPECT_EQ(profile->floatValue("n", 0), 0.25f);

    // A second array of the same name replaces the first in the index.
    Ptr<JSON> other = Ptr<JSON>::adopt(JSON::parseText(R"({"arr": [3]})"));
    profile->takeValue(other->firstChild());
    EXPECT_EQ(floatsOf("arr"), (std::vector<float>{3}));
    // Four values came from the first object and the second "arr" makes five; lookup by name finds
    // the newer one.
    EXPECT_EQ(profile->valueCount(), 5) << "the replaced array stays in the value list";

    // A bool taken over a number replaces only the number.
    Ptr<JSON> flag = Ptr<JSON>::adopt(JSON::parseText(R"({"n": true})"));
    profile->takeValue(flag->firstChild());
    // The node stays a number and true is stored as 1, so floatValue gives 1 instead of 0.25.
    EXPECT_EQ(profile->floatValue("n", 0), 1.0f);
    profile->takeValue(nullptr);
}

TEST(CompactProductNameTest, DropsTheMakerAndBlanks)
{
    LVR::Test::CountingAllocator allocator;
    RuntimeSystem::init(Log::defaultLog(), &allocator);
    // The maker's name counts only as a word of its own. Text up to and including its first
    // appearance goes, a second one stays, and a name joined to the next word is left whole. Null
    // gives an empty tag, as blanks do.
    const struct {
        const char* name;
        const char* tag;
    } cases[] = {
        {"Lentis Visor HX2", "VisorHX2"},
        {"Lentis Visor HX1", "VisorHX1"},
        {"Visor HX1", "VisorHX1"},
        {"The Lentis Lentis X", "LentisX"},
        {"LentisVisor", "LentisVisor"},
        {"   ", ""},
        {"", ""},
        {nullptr, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compactProductName(c.name), c.tag) << (c.name ? c.name : "(null)");

    ProfileLookupKey key = ProfileLookupKey::make(6, "Lentis Visor HX2", "SN1", 0);
    EXPECT_EQ(key.productTag, "VisorHX2");
    EXPECT_EQ(key.serialNumber, "SN1");
    EXPECT_FALSE(key.hasProductId);
    EXPECT_TRUE(ProfileLookupKey::make(3, "x", "", 7).hasProductId);
    // Lets go of what the key holds while the runtime is still up; its destructor would run only
    // after the shutdown and the count of live allocations.
    key = ProfileLookupKey();
    RuntimeSystem::destroy();
    EXPECT_EQ(allocator.live.load(), 0);
}

} // namespace
} // namespace LVR
