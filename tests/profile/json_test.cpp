// The JSON reader, building and editing operations, navigation and copying.
#include "profile/json.h"
#include "support/runtime_fixture.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace LVR {
namespace {

namespace fs = std::filesystem;

// Tests read the error output of their latest parse() from the shared `message`, so it has to be
// checked before the next parse() overwrites it.
class JsonTest : public LVR::Test::RuntimeTest {
protected:
    // Parses and hands over ownership; the message is kept in `message`.
    Ptr<JSON> parse(const std::string& text)
    {
        // No reader message equals this text, so a test can tell an output that was cleared to
        // null from one that was never written.
        message = "untouched";
        return Ptr<JSON>::adopt(JSON::parseText(text.c_str(), &message));
    }
    // Follows the sibling links from the first child. Arrays and objects contribute an empty
    // string, because only scalars carry a value text.
    static std::vector<std::string> valuesOf(const JSON* node)
    {
        std::vector<std::string> out;
        for (const JSON* c = node->firstChild(); c; c = c->nextSibling())
            out.emplace_back(c->value.view());
        return out;
    }

    const char* message = nullptr;
};

TEST_F(JsonTest, SyntaxErrorsReportTheirMessage)
{
    // An error inside a nested value travels up unchanged: `[1, {"a" 2}]` reports the object's
    // missing colon, not the array's bracket. An unterminated string is no error of its own, so
    // `["abc` fails only when the array finds no bracket after it.
    const struct {
        const char* text;
        const char* message;
    } cases[] = {
        {"[1 2]", "Syntax Error: Missing ending bracket"},
        {"[1, 2", "Syntax Error: Missing ending bracket"},
        {"[\"abc", "Syntax Error: Missing ending bracket"}, // unterminated string inside
        {"{\"a\" 1}", "Syntax Error: Missing colon"},
        {"{\"a\"}", "Syntax Error: Missing colon"},
        {"{\"a\":1 \"b\":2}", "Syntax Error: Missing closing brace"},
        {"{\"a\":1", "Syntax Error: Missing closing brace"},
        {"{1:2}", "Syntax Error: Missing quote"},
        {"{\"a\":1,}", "Syntax Error: Missing quote"},
        {"{", "Syntax Error: Missing quote"},
        {"[1, x]", "Syntax Error: Invalid syntax"}, // a failing element keeps its own message
        {"[1, {\"a\" 2}]", "Syntax Error: Missing colon"},
        {"{\"a\": [1 2]}", "Syntax Error: Missing ending bracket"},
        {"[1,", "Syntax Error: Invalid syntax"},
        {"[", "Syntax Error: Invalid syntax"},
        {"", "Syntax Error: Invalid syntax"},
        {"   ", "Syntax Error: Invalid syntax"},
        {"nul", "Syntax Error: Invalid syntax"},
        {"True", "Syntax Error: Invalid syntax"},
        {"+1", "Syntax Error: Invalid syntax"},
        {".5", "Syntax Error: Invalid syntax"},
        {"'a'", "Syntax Error: Invalid syntax"},
    };
    for (const auto& c : cases) {
        Ptr<JSON> root = parse(c.text);
        EXPECT_FALSE(root) << c.text;
        EXPECT_STREQ(message, c.message) << c.text;
    }
}

TEST_F(JsonTest, SuccessClearsTheErrorOutputAndIgnoresTrailingText)
{
    const struct {
        const char* text;
        JsonNodeType type;
    } cases[] = {
        {"[1] trailing garbage", JSON_Array},
        {"\x01\x02\x1f [1]", JSON_Array}, // control bytes count as white space
        {"nullx", JSON_Null},             // keywords do not look at the next character
        {"true", JSON_Bool},
        {"falsey", JSON_Bool},
        {"\"open", JSON_String}, // unterminated at the top level: accepted
        {"{}", JSON_Object},
        {"[]", JSON_Array},
        {"-", JSON_Number},
    };
    for (const auto& c : cases) {
        Ptr<JSON> root = parse(c.text);
        ASSERT_TRUE(root) << c.text << ": " << (message ? message : "");
        EXPECT_EQ(root->type, c.type) << c.text;
        EXPECT_EQ(message, nullptr) << c.text;
    }
    // The temporary Ptr lives until the whole comparison is done, so the node still exists while
    // its value is read.
    EXPECT_EQ(parse("\"open")->value, "open");
    // The value is the keyword alone; the trailing "y" is left unread.
    EXPECT_EQ(parse("falsey")->value, "false");
    EXPECT_EQ(parse("true")->number, 1.0);
}

TEST_F(JsonTest, NumbersKeepTheirExactText)
{
    // Each number is kept twice, as a double and as the characters consumed, so "-12.50e+1" gives
    // -125 and still keeps its trailing zero and plus sign. The text ends where the number ends:
    // "1." keeps only "1".
    const struct {
        const char* text;
        double number;
        const char* value;
    } cases[] = {
        {"-12.50e+1", -125.0, "-12.50e+1"},
        {"0.5", 0.5, "0.5"},
        {"0.064", 0.064, "0.064"},
        {"1.778", 1.778, "1.778"},
        {"0.0805", 0.0805, "0.0805"},
        {"2.0", 2.0, "2.0"},
        {"1E3", 1000.0, "1E3"},
        {"25e-1", 2.5, "25e-1"},
        {"-7", -7.0, "-7"},
        {"123456789012", 123456789012.0, "123456789012"},
        {"01", 0.0, "0"},       // a leading zero ends the number
        {"1.", 1.0, "1"},       // a dot without a digit is not part of it
        {"1e", 1.0, "1e"},      // an exponent without digits counts as 0
        {"-.5", -0.5, "-.5"},
        {"1e400", HUGE_VAL, "1e400"},
        {"1e-400", 0.0, "1e-400"},
        {"1e99999999999999999999", HUGE_VAL, "1e99999999999999999999"},
    };
    for (const auto& c : cases) {
        Ptr<JSON> root = parse(c.text);
        ASSERT_TRUE(root) << c.text;
        EXPECT_EQ(root->type, JSON_Number) << c.text;
        EXPECT_EQ(root->number, c.number) << c.text;
        EXPECT_EQ(root->value, c.value) << c.text;
    }
    // -0.0 compares equal to 0.0, so the sign has to be checked separately.
    Ptr<JSON> negativeZero = parse("-0");
    EXPECT_EQ(negativeZero->number, 0.0);
    EXPECT_TRUE(std::signbit(negativeZero->number));
    EXPECT_EQ(negativeZero->value, "-0");

    Ptr<JSON> list = parse("[1, 2, 3]");
    ASSERT_TRUE(list);
    EXPECT_EQ(list->elementCount(), 3);
    EXPECT_EQ(valuesOf(list.get()), (std::vector<std::string>{"1", "2", "3"}));

    // At the top level "01" is read as 0 and the rest is ignored. Inside an array the leftover "1"
    // stands where a comma or bracket must come, so the same text is an error.
    EXPECT_FALSE(parse("[01]"));
    EXPECT_STREQ(message, "Syntax Error: Missing ending bracket");
}

// The double of a number's text is the one nearest to its decimal value
// (ties to even), as the C library's strtod gives it, however many digits the
// text has and however far its exponent reaches.
TEST_F(JsonTest, NumbersAreReadCorrectlyRounded)
{
    // Expected results are bit patterns, so that being off by one unit in the last place shows.
    // From 2^53 on, doubles are 2 apart: 9007199254740993 lies midway between ...992 and ...994,
    // and the one with an even last bit wins. The last two entries pair about 400 zeros with an
    // exponent that cancels them; both are exactly 1, though the digits or the power of ten alone
    // would leave the double range.
    const struct {
        std::string text;
        uint64_t bits;
    } hard[] = {
        {"9007199254740993", 0x4340000000000000},        // halfway: ties to the even 2^53
        {"9007199254740995", 0x4340000000000002},        // halfway: ties to the even 2^53 + 4
        {"2.2250738585072011e-308", 0x000FFFFFFFFFFFFF}, // largest subnormal
        {"2.2250738585072014e-308", 0x0010000000000000}, // smallest normal
        {"4.9406564584124654e-324", 0x0000000000000001}, // smallest subnormal
        {"2.4703282292062328e-324", 0x0000000000000001}, // just above half of it
        {"2.4703282292062327e-324", 0x0000000000000000}, // just below half of it
        {"1.7976931348623157e308", 0x7FEFFFFFFFFFFFFF},  // largest double
        {"1700000123.4567891", 0x41D954FC5EDD3C08},      // a timestamp
        {"0.30000000000000004", 0x3FD3333333333334},
        {"-0.1", 0xBFB999999999999A},
        {"1" + std::string(400, '0') + "e-400", 0x3FF0000000000000},
        {"0." + std::string(400, '0') + "1e401", 0x3FF0000000000000},
    };
    for (const auto& c : hard) {
        Ptr<JSON> root = parse(c.text);
        ASSERT_TRUE(root) << c.text;
        EXPECT_EQ(std::bit_cast<uint64_t>(root->number), c.bits) << c.text;
    }

    // The seed is fixed and the generator's sequence is set by the C++ standard, so each run tests
    // the same texts and a failure can be repeated. Taking remainders directly avoids the standard
    // distributions, whose results differ between libraries.
    std::mt19937_64 random(20261215);
    for (int i = 0; i < 50000; ++i) {
        std::string text = random() % 2 ? "-" : "";
        // Up to 19 digits before the point and 21 after it, well beyond the 17 significant digits
        // that identify a double.
        const int integerDigits = int(random() % 20), fractionDigits = int(random() % 22);
        // The first of several digits is 1 to 9. A leading zero would end the number for the
        // reader while strtod read on, and the two would disagree for no fault in rounding.
        text += integerDigits ? std::to_string(1 + random() % 9) : "0";
        for (int d = 1; d < integerDigits; ++d)
            text += char('0' + random() % 10);
        if (fractionDigits) {
            text += '.';
            for (int d = 0; d < fractionDigits; ++d)
                text += char('0' + random() % 10);
        }
        // No exponent, one near the digits (short numbers are converted
        // apart), or one anywhere in the double range and beyond.
        const auto exponentKind = random() % 3;
        // The remainder becomes an int before the subtraction, as 5 - 30 would wrap round in
        // unsigned arithmetic. The ranges are -30 to 29 here and -340 to 339 below, so overflow to
        // infinity and underflow to zero are compared too.
        if (exponentKind == 1)
            text += "e" + std::to_string(int(random() % 60) - 30);
        else if (exponentKind == 2)
            text += "e" + std::to_string(int(random() % 680) - 340);
        Ptr<JSON> root = parse(text);
        ASSERT_TRUE(root) << text;
        // strtod expects the decimal point of the current locale, so this comparison needs one
        // that uses '.', as the default "C" locale does.
        const double expected = std::strtod(text.c_str(), nullptr);
        // Comparing bits also tells -0 from 0. The first mismatch ends the test, which avoids
        // thousands of similar reports.
        ASSERT_EQ(std::bit_cast<uint64_t>(root->number), std::bit_cast<uint64_t>(expected)) << text;
    }
}

TEST_F(JsonTest, StringEscapesDecodeToUtf8)
{
    // Raw literals hand the backslashes to the reader as they stand; the tab entry is an ordinary
    // literal, so a real tab byte reaches the reader and is kept. A surrogate pair joins into one
    // code point: d83d and de00 give 0x10000 + 0x3d * 0x400 + 0x200 = 0x1f600, four bytes in
    // UTF-8.
    const struct {
        const char* text;
        std::string value;
    } cases[] = {
        {R"("caf\u00e9")", "caf\xC3\xA9"},
        {R"("\u00E9")", "\xC3\xA9"},
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        {R"("\u20ac")", "\xE2\x82\xAC"},
        {R"("a\udc00b")", "ab"},      // a lone low surrogate is dropped
        {R"("a\u0000b")", "ab"},      // U+0000 is dropped
        {R"("a\ud83db")", "ab"},      // a high surrogate without a second escape
        {R"("a\ud83d\u0041b")", "ab"}, // ... or with one that is not a low surrogate
        {R"("\u41g")", "Ag"},          // fewer than four digits
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("\"\\\/\q")", "\"\\/q"},
        {"\"tab\there\"", "tab\there"},
        {R"("end\)", "end"}, // a backslash just before the end of the text
        {R"("")", ""},
    };
    for (const auto& c : cases) {
        Ptr<JSON> root = parse(c.text);
        ASSERT_TRUE(root) << c.text;
        EXPECT_EQ(root->type, JSON_String);
        EXPECT_EQ(std::string(root->value.view()), c.value) << c.text;
    }
    // Escapes in member names are decoded just as in values.
    Ptr<JSON> named = parse(R"({"n\u00e4me": "v"})");
    ASSERT_TRUE(named);
    EXPECT_EQ(named->firstChild()->name, "n\xC3\xA4me");
    EXPECT_TRUE(named->firstChild()->value == "v");
}

TEST_F(JsonTest, TreesHoldMembersInOrder)
{
    Ptr<JSON> root = parse(R"( { "a" : 1 , "b":[true,false,null,"s",{"x":{}}], "a": "second", "o": {} } )");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->type, JSON_Object);
    EXPECT_EQ(root->elementCount(), 0) << "objects have no element count";
    const JSON* a = root->memberNamed("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->type, JSON_Number) << "the first of two members of that name";
    EXPECT_EQ(root->memberNamed("A"), nullptr) << "names are case-sensitive";
    const JSON* b = root->memberNamed("b");
    ASSERT_TRUE(b);
    EXPECT_EQ(b->elementCount(), 5);
    std::vector<JsonNodeType> types;
    // Names belong to object members, so array elements have to be left with an empty one.
    for (const JSON* e = b->firstChild(); e; e = e->nextSibling()) {
        types.push_back(e->type);
        EXPECT_TRUE(e->name.empty());
    }
    EXPECT_EQ(types, (std::vector<JsonNodeType>{JSON_Bool, JSON_Bool, JSON_Null, JSON_String, JSON_Object}));
    // The second element is `false`, whose number is 0.
    EXPECT_EQ(b->firstChild()->nextSibling()->number, 0.0);
    EXPECT_EQ(b->lastChild()->memberNamed("x")->type, JSON_Object);
    // "o" is the last member, so its sibling link must be null; loops over children rely on that
    // to stop.
    const JSON* o = root->memberNamed("o");
    EXPECT_EQ(o->firstChild(), nullptr);
    EXPECT_EQ(o->nextSibling(), nullptr);
}

TEST_F(JsonTest, DeepNestingFailsInsteadOfExhaustingTheStack)
{
    // The limit is inclusive: exactly MaxDepth nested arrays still parse.
    const std::string fine = std::string(JSON::MaxDepth, '[') + std::string(JSON::MaxDepth, ']');
    EXPECT_TRUE(parse(fine));
    // What matters is that the call returns at all, since recursing a million levels would use up
    // the stack. Going too deep has no message of its own and is reported as invalid syntax.
    const std::string deep(1000000, '[');
    EXPECT_FALSE(parse(deep));
    EXPECT_STREQ(message, "Syntax Error: Invalid syntax");
    std::string objects;
    // The limit has to hold for nested objects as well as for arrays.
    for (int i = 0; i < 200000; ++i)
        objects += "{\"a\":";
    EXPECT_FALSE(parse(objects));
}

TEST_F(JsonTest, BuildingAndEditing)
{
    Ptr<JSON> root = Ptr<JSON>::adopt(JSON::newObject());
    ASSERT_TRUE(root);
    // attach() takes over the new node, so nothing here releases the children; they go with the
    // root.
    root->attach("flag", JSON::newBool(true));
    root->attach("x", JSON::newNumber(2.5));
    root->attach("s", JSON::newString("text"));
    // A null text still makes a string node, with an empty value, whereas attaching a null node
    // below adds no member.
    root->attach("empty", JSON::newString(nullptr));
    root->attach("ignored", nullptr);
    // The plain pointer stays usable after attach() because the root keeps the array alive to the
    // end of the test.
    JSON* list = JSON::newArray();
    root->attach("list", list);

    const JSON* flag = root->memberNamed("flag");
    EXPECT_EQ(flag->type, JSON_Bool);
    EXPECT_EQ(flag->value, "true");
    EXPECT_EQ(flag->number, 1.0);
    EXPECT_EQ(root->memberNamed("x")->number, 2.5);
    EXPECT_TRUE(root->memberNamed("x")->value.empty()) << "numbers made in code have no text";
    EXPECT_EQ(root->memberNamed("s")->value, "text");
    EXPECT_TRUE(root->memberNamed("empty")->value.empty());
    EXPECT_EQ(root->memberNamed("ignored"), nullptr);
    // This node never gets a parent or a Ptr, so it has to be released by hand.
    const JSON* f = JSON::newBool(false);
    EXPECT_EQ(f->value, "false");
    EXPECT_EQ(f->number, 0.0);
    const_cast<JSON*>(f)->release();

    // Traced: 1, 3 after the pushes; 1, 2, 3 after the insertion at 1; 0, 1, 2, 3 after the one at
    // 0. Index 99 is past the end and appends the 4, and the null push changes nothing.
    list->pushElement(JSON::newNumber(1));
    list->pushElement(JSON::newNumber(3));
    list->insertElementAt(1, JSON::newNumber(2));
    list->insertElementAt(0, JSON::newNumber(0));
    list->insertElementAt(99, JSON::newNumber(4));
    list->pushElement(nullptr);
    std::vector<double> numbers;
    for (const JSON* e = list->firstChild(); e; e = e->nextSibling())
        numbers.push_back(e->number);
    EXPECT_EQ(numbers, (std::vector<double>{0, 1, 2, 3, 4}));
    EXPECT_EQ(list->elementCount(), 5);

    list->dropLastElement();
    list->dropLastElement();
    EXPECT_EQ(list->elementCount(), 3);
    EXPECT_EQ(list->lastChild()->number, 2);
    EXPECT_EQ(list->lastChild()->nextSibling(), nullptr);
    // Only three elements are left for five drops, so the last two meet an empty array and must do
    // nothing.
    for (int i = 0; i < 5; ++i)
        list->dropLastElement();
    EXPECT_EQ(list->elementCount(), 0);
    EXPECT_EQ(list->firstChild(), nullptr);
    // Refilling an emptied array shows that both its ends were reset: the new element has to be
    // first and last at once.
    list->pushElement(JSON::newNumber(7));
    EXPECT_EQ(list->firstChild(), list->lastChild());
}

TEST_F(JsonTest, CloneIsADeepIndependentCopy)
{
    Ptr<JSON> root = parse(R"({"a": [1.50, "two", {"b": true}], "c": null})");
    ASSERT_TRUE(root);
    Ptr<JSON> copy = Ptr<JSON>::adopt(root->clone());
    ASSERT_TRUE(copy);

    JSON* a = copy->memberNamed("a");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->name, "a");
    // "1.50" shows that the number's text is copied rather than printed anew from the double; the
    // object gives the empty third entry.
    EXPECT_EQ(valuesOf(a), (std::vector<std::string>{"1.50", "two", ""}));
    EXPECT_EQ(a->firstChild()->number, 1.5);
    EXPECT_EQ(a->lastChild()->memberNamed("b")->type, JSON_Bool);
    EXPECT_EQ(copy->memberNamed("c")->type, JSON_Null);

    // Edits the copy only. Had the two trees shared nodes, the original would now show two
    // elements and a 9.
    a->dropLastElement();
    a->firstChild()->number = 9;
    EXPECT_EQ(root->memberNamed("a")->elementCount(), 3);
    EXPECT_EQ(root->memberNamed("a")->firstChild()->number, 1.5);
}

TEST_F(JsonTest, ReadFileSeparatesOpenFailuresFromEmptyFiles)
{
    const LVR::Test::TempFolder temp("lvr_json_test_");
    const fs::path& folder = temp.path();
    ASSERT_FALSE(folder.empty());
    // Each unnamed stream closes at the end of its statement, so the contents are on file before
    // the reader opens them.
    std::ofstream(folder / "good.json") << R"({"Lentis Profile Version": 2, "x": [1, 2]})";
    std::ofstream(folder / "empty.json");
    std::ofstream(folder / "cut.json") << R"({"x": [1, 2)";
    fs::create_directory(folder / "dir.json");

    message = "untouched";
    Ptr<JSON> good = Ptr<JSON>::adopt(JSON::readFile((folder / "good.json").c_str(), &message));
    ASSERT_TRUE(good);
    EXPECT_EQ(message, nullptr);
    EXPECT_EQ(good->firstChild()->name, "Lentis Profile Version");
    EXPECT_EQ(good->memberNamed("x")->elementCount(), 2);

    message = "untouched";
    EXPECT_EQ(JSON::readFile((folder / "absent.json").c_str(), &message), nullptr);
    EXPECT_STREQ(message, "Failed to open file");

    message = "untouched";
    // Null is returned with the message left as it was, so callers have to test the returned
    // pointer, and set the message beforehand if they mean to print it.
    EXPECT_EQ(JSON::readFile((folder / "empty.json").c_str(), &message), nullptr);
    EXPECT_STREQ(message, "untouched") << "an empty file sets no message";

    message = "untouched";
    EXPECT_EQ(JSON::readFile((folder / "dir.json").c_str(), &message), nullptr);
    EXPECT_STREQ(message, "untouched") << "a folder opens but cannot be read";

    message = "untouched";
    EXPECT_EQ(JSON::readFile((folder / "cut.json").c_str(), &message), nullptr);
    EXPECT_STREQ(message, "Syntax Error: Missing ending bracket");

    // The error argument may be omitted, even when the read fails.
    EXPECT_EQ(JSON::readFile((folder / "absent.json").c_str()), nullptr) << "no error output";
}

// Every allocation the reader makes may fail: the parse then returns null with
// the allocation message (or none for a string body), and frees everything.
TEST_F(JsonTest, AllocationFailuresAreReportedAndLeakNothing)
{
    // Mixes nested objects and arrays, names, plain and escaped strings, numbers and a keyword, so
    // that failures strike in many different places.
    const std::string text =
        R"({"Users": [{"User": "a", "Name": "esc\u00e9"}], "vals": {"IPD": 0.064, "f": [1, 2.5, true]}})";
    long needed = 0;
    {
        // A parse without a limit counts the allocations needed, as the growth of a running total.
        // The inner scope frees that tree before the failing runs begin.
        const long before = allocator.allocations.load();
        Ptr<JSON> full = parse(text);
        ASSERT_TRUE(full);
        needed = allocator.allocations.load() - before;
    }
    int allocationMessages = 0;
    // Stops short of `needed`, because with that many allocations the parse would succeed. Each
    // step lets one more through, so every allocation of the parse gets its turn to fail.
    for (long allowed = 0; allowed < needed; ++allowed) {
        // failAfter is compared with the running total, not with a count for this parse: at a
        // total of 100 with 3 allowed it is 103, and the fourth allocation from here fails.
        allocator.failAfter = allocator.allocations.load() + allowed;
        const long liveBefore = allocator.live.load();
        message = "untouched";
        JSON* root = JSON::parseText(text.c_str(), &message);
        // Lifts the limit before any check, so that only the parse runs under it.
        allocator.failAfter = -1;
        EXPECT_EQ(root, nullptr) << "with " << allowed << " allocations";
        if (root)
            root->release();
        // The live count must return to its level before the parse, which means that the
        // half-built tree was freed completely.
        EXPECT_EQ(allocator.live.load(), liveBefore) << "with " << allowed << " allocations";
        // Two outcomes are accepted: the allocation message, or null. "untouched" would fail, so
        // the reader must at least have cleared the output.
        if (message && std::string(message) == "Error: Failed to allocate memory")
            ++allocationMessages;
        else
            EXPECT_EQ(message, nullptr) << "with " << allowed << " allocations: " << message;
    }
    // Without this, the loop would also pass if no failure ever set the message.
    EXPECT_GT(allocationMessages, 0);

    // The root itself.
    allocator.failAfter = allocator.allocations.load();
    message = "untouched";
    EXPECT_EQ(JSON::parseText("[]", &message), nullptr);
    allocator.failAfter = -1;
    // For the root node the message is required, not merely permitted as in the loop.
    EXPECT_STREQ(message, "Error: Failed to allocate memory");
}

TEST_F(JsonTest, AttachThatCannotNameTheChildReleasesIt)
{
    Ptr<JSON> parent = Ptr<JSON>::adopt(JSON::newObject());
    JSON* child = JSON::newNumber(1);
    ASSERT_TRUE(parent && child);
    // Taken while both parent and child exist, so the loss of the child alone shows as a
    // difference of one.
    const long liveBefore = allocator.live.load();
    allocator.failAfter = allocator.allocations.load(); // the name's text cannot be stored
    // attach() owns the child from the moment of the call, even when it throws; a caller that
    // released it afterwards would free it twice.
    EXPECT_THROW(parent->attach("IPD", child), std::bad_alloc);
    allocator.failAfter = -1;
    EXPECT_EQ(parent->firstChild(), nullptr);
    // Exactly one allocation goes, since a number made in code has no text and consists of its
    // node alone.
    EXPECT_EQ(allocator.live.load(), liveBefore - 1) << "the handed-over child is gone";
}

} // namespace
} // namespace LVR
