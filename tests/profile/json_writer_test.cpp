// Writing JSON text: every finite double reads back bit for bit from its
// shortest text, and strings read back as the same bytes.
#include "profile/json.h"
#include "profile/json_writer.h"
#include "support/runtime_fixture.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace LVR {
namespace {

// Numbers pass through three static steps that the tests combine: numberText writes a double,
// readBack parses that text with the real reader, and expectRoundTrip compares the bits of the
// result with the input.
class JsonWriterTest : public LVR::Test::RuntimeTest {
protected:
    static std::string numberText(double x)
    {
        JsonText text;
        EXPECT_TRUE(appendJsonNumber(text, x)) << x;
        return std::string(text.begin(), text.end());
    }

    // The double the reader gives for the text, inside an array as in a file.
    static double readBack(const std::string& text)
    {
        // The brackets make the number the first child of an array, so the check covers a value
        // that is followed by more text, not one that ends the input.
        Ptr<JSON> root = Ptr<JSON>::adopt(JSON::parseText(("[" + text + "]").c_str()));
        EXPECT_TRUE(root && root->firstChild() && root->firstChild()->type == JSON_Number) << text;
        // NaN stands in for a failed parse. Its bits differ from those of a finite input, so the
        // comparison in the caller fails too instead of dereferencing null.
        return root && root->firstChild() ? root->firstChild()->number : std::nan("");
    }

    static void expectRoundTrip(double x)
    {
        const std::string text = numberText(x);
        // Bits are compared because == treats 0.0 and -0.0 as equal and would hide a lost sign. A
        // failed ASSERT leaves just this helper, so a calling loop goes on to its next value.
        ASSERT_EQ(std::bit_cast<uint64_t>(readBack(text)), std::bit_cast<uint64_t>(x))
            << text << " written for " << std::hexfloat << x;
    }
};

TEST_F(JsonWriterTest, NumbersAreWrittenShortAndReadBackBitForBit)
{
    // The last row's literal is 2^53 + 1, which no double can hold; the compiler rounds it to
    // 9007199254740992, and that is what gets written.
    const struct {
        double number;
        const char* text;
    } table[] = {
        {0.0, "0"},
        {-0.0, "-0"},
        {0.1, "0.1"},
        {0.25, "0.25"},
        {-7.0, "-7"},
        {1700000123.0, "1700000123"},
        {1700000123.456789, "1700000123.456789"},
        {0.30000000000000004, "0.30000000000000004"},
        {1e300, "1e+300"},
        {-1e-300, "-1e-300"},
        {5e-324, "5e-324"},                                  // smallest subnormal
        {2.2250738585072009e-308, "2.225073858507201e-308"}, // largest subnormal
        {2.2250738585072014e-308, "2.2250738585072014e-308"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {9007199254740993.0, "9007199254740992"},
    };
    for (const auto& c : table) {
        EXPECT_EQ(numberText(c.number), c.text);
        expectRoundTrip(c.number);
    }

    // The seed is fixed so that a failing value turns up again on the next run.
    std::mt19937_64 random(1700000000);
    // Every bit pattern that is a finite double: all exponents, subnormals.
    for (int i = 0; i < 100000; ++i) {
        const double x = std::bit_cast<double>(random());
        // Random bits also form infinities and NaNs, which the writer refuses.
        if (std::isfinite(x))
            expectRoundTrip(x);
    }
    // Clock readings in seconds with fractions, as the service keeps them.
    std::uniform_real_distribution<double> seconds(1.6e9, 1.9e9);
    for (int i = 0; i < 100000; ++i)
        expectRoundTrip(seconds(random));
    // Values with few digits, neighbours of round numbers.
    for (int i = 0; i < 20000; ++i) {
        // Gives 0 to 99.999 in steps of 0.001, scaled by 10^-20 to 10^19. When the value is 0, the
        // neighbours below are the smallest subnormals of either sign.
        const double round = double(random() % 100000) / 1000.0 * std::pow(10.0, int(random() % 40) - 20);
        expectRoundTrip(round);
        expectRoundTrip(std::nextafter(round, HUGE_VAL));
        expectRoundTrip(std::nextafter(round, -HUGE_VAL));
    }
}

TEST_F(JsonWriterTest, FilesWrittenWithSeventeenDigitsKeepTheirValues)
{
    std::mt19937_64 random(42);
    std::uniform_real_distribution<double> seconds(1.6e9, 1.9e9);
    for (int i = 0; i < 50000; ++i) {
        // Odd rounds use clock readings, even rounds random bits. The shift clears the sign bit,
        // so these are non-negative but may still be infinite or NaN, hence the check before
        // comparing.
        const double x = i % 2 ? seconds(random) : std::bit_cast<double>(random() >> 1);
        char text[40];
        std::snprintf(text, sizeof text, "%.17g", x);
        if (std::isfinite(x)) {
            ASSERT_EQ(std::bit_cast<uint64_t>(readBack(text)), std::bit_cast<uint64_t>(x)) << text;
        }
    }
}

TEST_F(JsonWriterTest, NumbersJsonCannotHoldAreRefused)
{
    JsonText text;
    EXPECT_FALSE(appendJsonNumber(text, std::nan("")));
    EXPECT_FALSE(appendJsonNumber(text, HUGE_VAL));
    EXPECT_FALSE(appendJsonNumber(text, -HUGE_VAL));
    // A refused number must leave the output untouched, or the caller would be left with broken
    // text.
    EXPECT_TRUE(text.empty());
}

TEST_F(JsonWriterTest, StringsReadBackAsTheSameBytes)
{
    const std::string texts[] = {
        "plain", "quote\"back\\slash", "line\nbreak\ttab\x01\x1f", "Jürgen ✓", "/a/../b", "",
    };
    for (const std::string& t : texts) {
        JsonText text;
        appendJsonString(text, t);
        const std::string written(text.begin(), text.end());
        // The cast matters where char is signed: the UTF-8 bytes of "Jürgen" would otherwise be
        // negative and fail the comparison.
        for (const char c : written)
            EXPECT_GE(uint8_t(c), 0x20) << "a raw control byte in " << written;
        Ptr<JSON> root = Ptr<JSON>::adopt(JSON::parseText(written.c_str()));
        ASSERT_TRUE(root) << written;
        EXPECT_EQ(root->type, JSON_String);
        EXPECT_EQ(std::string(root->value.view()), t);
    }
}

} // namespace
} // namespace LVR
