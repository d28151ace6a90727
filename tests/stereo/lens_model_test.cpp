// Lens models: evaluation of each kind, the spline, the inverse, and the lens
// tables blended for an eye relief.
#include "stereo/lens_model.h"
#include "stereo/optics_layout.h" // eye-cup codes

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace LVR {
namespace {

// The second row of the table for eye cups A, B and C.
const float middleRowKnots[11] = {1.0f,       1.0324073f, 1.0716046f, 1.1199839f, 1.1808606f, 1.2590494f,
                                  1.361915f,  1.5014338f, 1.6986004f, 1.9940577f, 2.4783146f};
// These knots belong to a sample whose maxRadius is sqrt(1.8), so they lie 0.18 apart in radius
// squared, not 0.1: K5 = 1.87 applies at s = 0.9.
const float firstRowKnots[11] = {1.0f, 1.06505f, 1.14725f, 1.2705f, 1.48f, 1.87f, 2.534f, 3.6f, 5.1f, 7.4f, 11.0f};
// K0 is 1.0102 here, yet the spline still starts at 1.0 and K0 enters just through the end slopes,
// such as K1 - K0 = 0.0269.
const float lastRowKnots[11] = {1.0102f, 1.0371f, 1.0831f, 1.1353f, 1.2f, 1.2851f, 1.3979f, 1.56f, 1.8f, 2.25f, 3.0f};
// The lens of cups 3 and 7.
const float wideKnots[11] = {1.003f, 1.02f, 1.042f, 1.066f, 1.094f, 1.126f, 1.162f, 1.203f, 1.25f, 1.31f, 1.38f};

TEST(LensModel, IdentityScalesNothing)
{
    // Values foreign to the identity go in first, so a setIdentity() that skipped one of these
    // fields would fail the checks below.
    LensModel lens;
    lens.equation = LensEquation_Spline;
    lens.coefficients[5] = 7.0f;
    lens.metersPerTangentAtCentre = 1.0f;
    lens.chromatic[2] = 0.5f;
    lens.setIdentity();

    // The identity is 1 / (1 + 0 s + 0 s^2 + ...), which is exactly 1 at any radius. That allows
    // exact comparisons here and in the loop below.
    EXPECT_EQ(lens.equation, LensEquation_ReciprocalPolynomial);
    EXPECT_EQ(lens.coefficients[0], 1.0f);
    for (int i = 1; i < 11; ++i)
        EXPECT_EQ(lens.coefficients[i], 0.0f) << i;
    EXPECT_EQ(lens.maxRadius, 1.0f);
    EXPECT_EQ(lens.metersPerTangentAtCentre, 0.05f);
    for (float c : lens.chromatic)
        EXPECT_EQ(c, 0.0f);

    // s = 100 lies far beyond maxRadius = 1; the polynomial kinds take s itself, so the radius
    // plays no part. With zero chromatic terms red and blue equal green.
    for (float s : {0.0f, 0.3f, 4.0f, 100.0f}) {
        EXPECT_EQ(lens.scaleAtRadiusSquared(s), 1.0f);
        const auto rgb = lens.channelScales(s);
        EXPECT_EQ(rgb.red, 1.0f);
        EXPECT_EQ(rgb.blue, 1.0f);
    }
    // inverse() searches for the radius by trying candidates, hence the tolerance where the
    // forward scale is compared exactly.
    EXPECT_NEAR(lens.inverse(0.7f), 0.7f, 1e-6f);

    // A default-constructed model is the identity lens too.
    LensModel fresh;
    EXPECT_EQ(fresh.equation, LensEquation_ReciprocalPolynomial);
    EXPECT_EQ(fresh.scaleAtRadiusSquared(3.0f), 1.0f);
    EXPECT_EQ(fresh.metersPerTangentAtCentre, 0.05f);
}

TEST(LensModel, ScaleByEquationKind)
{
    LensModel lens;
    const float k[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    for (int i = 0; i < 4; ++i)
        lens.coefficients[i] = k[i];
    lens.coefficients[4] = 100.0f; // ignored by the polynomial kinds

    // The unknown kinds use s = 2 and s = 0.5, where the polynomial gives 49 and 3.25. Falling
    // through to a known kind could therefore not pass for a scale of 1.
    struct Case {
        int32_t equation;
        float s;
        float expected;
    } cases[] = {
        {LensEquation_Polynomial, 2.0f, 49.0f},              // 1 + 2 (2 + 2 (3 + 2 * 4))
        {LensEquation_Polynomial, 0.0f, 1.0f},
        {LensEquation_ReciprocalPolynomial, 2.0f, 1.0f / 49.0f},
        {LensEquation_ReciprocalPolynomial, 0.5f, 1.0f / 3.25f}, // 1 + .5 (2 + .5 (3 + .5 * 4))
        {7, 2.0f, 1.0f},                                     // unknown kinds scale by 1
        {-1, 0.5f, 1.0f},
    };
    for (const Case& c : cases) {
        // Just the kind changes between cases; the same coefficients are read as a polynomial, as
        // its reciprocal, or not at all.
        lens.equation = c.equation;
        EXPECT_FLOAT_EQ(lens.scaleAtRadiusSquared(c.s), c.expected) << "equation " << c.equation << " s " << c.s;
    }
}

TEST(LensModel, SplineIsParametrisedByRadiusSquaredOverMaxRadiusSquared)
{
    LensModel lens;
    lens.equation = LensEquation_Spline;
    for (int i = 0; i < 11; ++i)
        lens.coefficients[i] = wideKnots[i];
    // With t = 10 s / maxRadius^2, a radius of 2 separates the two factors. If the radius were
    // left out, s = 4 would give t = 40 and a point far along the extrapolated line instead of
    // K10.
    lens.maxRadius = 2.0f;
    // r = maxRadius puts the last knot there: s = 4 -> t = 10.
    EXPECT_FLOAT_EQ(lens.scaleAtRadiusSquared(4.0f), wideKnots[10]);
    // s = 2 -> t = 5.
    EXPECT_FLOAT_EQ(lens.scaleAtRadiusSquared(2.0f), wideKnots[5]);
    EXPECT_EQ(lens.scaleAtRadiusSquared(0.0f), 1.0f);
}

TEST(LensSpline, KnotsEndsAndExtrapolation)
{
    // t = 0 starts at 1.0 even though K0 is 1.003.
    EXPECT_EQ(evalLensSpline(wideKnots, 0.0f), 1.0f);
    // At a whole t the segment starting there has u = 0, so its Hermite weights leave just its
    // first point. This catches a segment index that is off by one.
    for (int k = 1; k <= 10; ++k)
        EXPECT_FLOAT_EQ(evalLensSpline(wideKnots, static_cast<float>(k)), wideKnots[k]) << "knot " << k;
    // Beyond the last knot the curve continues in a straight line.
    const float slope = wideKnots[10] - wideKnots[9];
    // The slope is 1.38 - 1.31 = 0.07, so t = 11 gives 1.45, t = 10.5 gives 1.415 and t = 14 gives
    // 1.66.
    EXPECT_FLOAT_EQ(evalLensSpline(wideKnots, 11.0f), wideKnots[10] + slope);
    EXPECT_FLOAT_EQ(evalLensSpline(wideKnots, 10.5f), wideKnots[10] + 0.5f * slope);
    EXPECT_NEAR(evalLensSpline(wideKnots, 14.0f), wideKnots[10] + 4.0f * slope, 1e-5f);
}

TEST(LensSpline, SegmentMidpointsFollowTheHermiteSlopes)
{
    // At u = 0.5 a cubic Hermite segment is (p0 + p1) / 2 + (m0 - m1) / 8.
    const float* K = middleRowKnots;
    // The cases cover the special end slopes and two inner segments. Segment 0 starts with K1 -
    // K0, undivided; segment 9 starts with half the last difference and ends with all of it, which
    // is the slope of the straight line beyond K10. Inner slopes are half the distance between the
    // neighbouring knots.
    struct Case {
        float t, p0, p1, m0, m1;
    } cases[] = {
        {0.5f, 1.0f, K[1], K[1] - K[0], (K[2] - K[0]) * 0.5f},
        {4.5f, K[4], K[5], (K[5] - K[3]) * 0.5f, (K[6] - K[4]) * 0.5f},
        {8.5f, K[8], K[9], (K[9] - K[7]) * 0.5f, (K[10] - K[8]) * 0.5f},
        {9.5f, K[9], K[10], (K[10] - K[9]) * 0.5f, K[10] - K[9]},
    };
    for (const Case& c : cases) {
        // For t = 4.5 the mean of K4 and K5 is 1.219955 and the slopes are 0.0695 and 0.0905, so
        // the result is 1.219955 - 0.0026 = 1.21733.
        const double expected = (double(c.p0) + c.p1) / 2 + (double(c.m0) - c.m1) / 8;
        EXPECT_NEAR(evalLensSpline(K, c.t), expected, 2e-6) << "t " << c.t;
    }
}

TEST(LensSpline, NegativeAndUndefinedArgumentsStayOnTheFirstSegment)
{
    // Below 0 the first segment is evaluated with a negative u: for u = -1,
    // v = 2: (5 * p1 - 2 * m1) * 1 + (-1 * 1 - m0) * 4.
    const float* K = lastRowKnots;
    const float m0 = K[1] - K[0];
    const float m1 = (K[2] - K[0]) * 0.5f;
    // Here v is 1 - u. With m0 = 0.0269 and m1 = 0.03645 this is 5.1855 - 0.0729 - 4.1076 = 1.005,
    // so the argument is not clamped to 0, where the result would be 1.
    EXPECT_NEAR(evalLensSpline(K, -1.0f), 5.0f * K[1] - 2.0f * m1 + (-1.0f - m0) * 4.0f, 1e-5f);
    // Converting a NaN to an integer is undefined in C++, so the segment has to be chosen without
    // relying on that conversion, and the NaN must still reach the result.
    EXPECT_TRUE(std::isnan(evalLensSpline(K, std::numeric_limits<float>::quiet_NaN())));
    // Arguments far outside pick the end segments (no out-of-range segment):
    // beyond the last knot the straight line, below 0 the first cubic.
    const float inf = std::numeric_limits<float>::infinity();
    const float slope = K[10] - K[9];
    // 3e9 and 1e30 do not fit a 32-bit int, so the range must be limited before t becomes a
    // segment index. At 1e30 the cube of u would also overflow a float, which is why the end piece
    // has to be computed as a line.
    for (float t : {3e9f, 1e30f, 1e6f, 25.0f}) {
        const float y = evalLensSpline(K, t);
        EXPECT_TRUE(std::isfinite(y)) << "t " << t;
        EXPECT_GE(y, K[10]) << "t " << t;
        // The tolerance grows with y because float spacing does. For t = 25 the line gives 3 + 15
        // * 0.75 = 14.25.
        EXPECT_NEAR(y, K[10] + (t - 10.0f) * slope, std::fabs(y) * 1e-6f) << "t " << t;
    }
    EXPECT_EQ(evalLensSpline(K, inf), inf);
    // The cube of -3e9 is about -2.7e28, which still fits a float. At minus infinity the cubic's
    // terms become infinities of opposite sign, and their sum is NaN.
    EXPECT_TRUE(std::isfinite(evalLensSpline(K, -3e9f)));
    EXPECT_TRUE(std::isnan(evalLensSpline(K, -inf))) << "the cubic is undefined there";
}

TEST(LensModel, ChannelScalesApplyTheChromaticTerms)
{
    // A relief of 0.015 falls between the two rows of this table, which hold the same lens, so the
    // blend leaves the chromatic terms as stored.
    const LensModel lens = lensForRelief(0.015f, EyeCup_PinkA); // cups 3/7: chromatic (-0.015, -0.02, 0.025, 0.02)
    for (float s : {0.0f, 0.25f, 0.8f}) {
        const auto rgb = lens.channelScales(s);
        const float green = lens.scaleAtRadiusSquared(s);
        EXPECT_EQ(rgb.green, green);
        // Each fringe has a constant term and one that grows with s. At s = 0.25 red is green *
        // 0.98 and blue is green * 1.03; green itself is passed through unchanged.
        EXPECT_FLOAT_EQ(rgb.red, green * (1.0f - 0.015f - 0.02f * s));
        EXPECT_FLOAT_EQ(rgb.blue, green * (1.0f + 0.025f + 0.02f * s));
    }
}

TEST(LensModel, InverseUndoesTheLens)
{
    // The three lenses are a blend of two different spline rows, a table with equal rows, and a
    // reciprocal polynomial resampled into a spline.
    const LensModel lenses[] = {lensForRelief(0.01f, EyeCup_A), lensForRelief(0.01f, EyeCup_PinkA),
                                lensForRelief(0.007f, EyeCup_BlueA)};
    for (const LensModel& lens : lenses) {
        // x = 1.2 means s = 1.44, which is past the last knot of all three lenses, so the inverse
        // is also tested on the straight extension.
        for (float x : {0.05f, 0.3f, 0.6f, 0.9f, 1.2f}) {
            const float r = x * lens.scaleAtRadiusSquared(x * x);
            const float back = lens.inverse(r);
            EXPECT_NEAR(back, x, 2e-4f * x) << "x " << x;
            // Sending the result through the lens again checks the error in r, the quantity the
            // search compares, and not just the distance from x.
            EXPECT_NEAR(back * lens.scaleAtRadiusSquared(back * back), r, 2e-4f * r);
        }
        EXPECT_EQ(lens.inverse(0.0f), 0.0f);
        EXPECT_TRUE(std::isnan(lens.inverse(std::numeric_limits<float>::quiet_NaN())));
    }
}

TEST(LensModel, InverseMovesOnlyOnStrictlySmallerErrors)
{
    // A lens that images everything onto its centre: every candidate has the
    // same error, so the search never moves from its start r / 4.
    LensModel flat;
    // The other coefficients are already 0 from the default identity, so clearing the first one
    // makes the scale 0 at every radius.
    flat.equation = LensEquation_Polynomial;
    flat.coefficients[0] = 0.0f;
    EXPECT_EQ(flat.inverse(1.0f), 0.25f);
    EXPECT_EQ(flat.inverse(0.5f), 0.125f);
    // An identity lens walks up to the exact radius in two moves.
    LensModel identity;
    // The start is 0.8 / 4 = 0.2. Exact equality holds because the walk lands on the radius
    // itself, where the error is 0.
    EXPECT_EQ(identity.inverse(0.8f), 0.8f);
}

TEST(LensTables, BlendWeightAndSamplesForARelief)
{
    const LensTable abc = lensTableForEyeCup(EyeCup_A);
    ASSERT_EQ(abc.count, 3u);
    // Outside the table both indices name the same end row and the weight is 0, so callers can
    // blend without a special case. A NaN relief fails every comparison and ends on the last row.
    struct Case {
        float relief;
        size_t lower, upper;
        float weight;
    } cases[] = {
        {0.0f, 0, 0, 0.0f},           // relief 0: the first sample
        {-0.00057f, 0, 0, 0.0f},      // below the table
        {0.005f, 0, 0, 0.0f},
        {0.007760465f, 0, 1, 0.0f},   // exactly on the first sample
        {0.01f, 0, 1, 0.44790697f},   // (0.01 - 0.007760465) / 0.005
        {0.012760465f, 1, 2, 0.0f},   // the pair that starts there
        {0.015f, 1, 2, 0.447907f},
        {0.017760465f, 2, 2, 0.0f},   // the pair test is strict at the upper end
        {0.5f, 2, 2, 0.0f},
        {std::numeric_limits<float>::quiet_NaN(), 2, 2, 0.0f},
    };
    for (const Case& c : cases) {
        const LensBlend blend = lensBlendForRelief(abc, c.relief);
        // Addresses are compared, not contents: the blend must point into the table's own sample
        // array, not at copies.
        EXPECT_EQ(blend.lower, &abc.samples[c.lower]) << "relief " << c.relief;
        EXPECT_EQ(blend.upper, &abc.samples[c.upper]) << "relief " << c.relief;
        EXPECT_NEAR(blend.weight, c.weight, 1e-5f) << "relief " << c.relief;
    }
    // The documented figure, computed in float.
    const LensBlend at001 = lensBlendForRelief(abc, 0.01f);
    // Exact equality depends on the same float operations in the same order; an algebraically
    // equal form could differ in the last bit.
    EXPECT_EQ(at001.weight, (0.01f - 0.007760465f) / (0.012760465f - 0.007760465f));
    EXPECT_NEAR(at001.weight, 0.44791f, 5e-6f);
}

TEST(LensTables, ReliefsOnAndOutsideTheTableGiveItsRows)
{
    struct Case {
        float relief;
        const float* knots;
        float maxRadius;
    } cases[] = {
        {0.012760465f, middleRowKnots, 1.0f}, {0.0f, firstRowKnots, std::sqrt(1.8f)},
        {0.003f, firstRowKnots, std::sqrt(1.8f)}, {0.017760465f, lastRowKnots, 1.0f},
        {0.03f, lastRowKnots, 1.0f},
    };
    // On a row or outside the table the weight is 0, so radius and K0 come back exactly. The other
    // knots are evaluated again through the spline, where t may miss a whole number by rounding,
    // hence their relative tolerance.
    for (const Case& c : cases) {
        const LensModel lens = lensForRelief(c.relief, EyeCup_B);
        EXPECT_EQ(lens.equation, LensEquation_Spline);
        EXPECT_EQ(lens.maxRadius, c.maxRadius) << "relief " << c.relief;
        EXPECT_EQ(lens.coefficients[0], c.knots[0]);
        // Resampled at the row's own radius, the knots come back.
        for (int i = 1; i < 11; ++i)
            EXPECT_NEAR(lens.coefficients[i], c.knots[i], 2e-5f * c.knots[i]) << "relief " << c.relief << " K" << i;
        EXPECT_EQ(lens.metersPerTangentAtCentre, 0.0425f);
        EXPECT_EQ(lens.chromatic[0], -0.006f);
        EXPECT_EQ(lens.chromatic[2], 0.014f);
    }
    EXPECT_FLOAT_EQ(std::sqrt(1.8f), 1.3416408f);
}

TEST(LensTables, BlendIsResampledAtTheBlendedRadius)
{
    const LensTable abc = lensTableForEyeCup(EyeCup_C);
    const LensModel lens = lensForRelief(0.01f, EyeCup_C);
    const float w = (0.01f - 0.007760465f) / (0.012760465f - 0.007760465f);
    // With w = 0.4479 the radius is 0.5521 * 1.3416 + 0.4479 = 1.1886. K5 then lies at s = 0.706,
    // which is t = 3.92 in the first row but 7.06 in the second, so averaging the two stored K5
    // values would mix different radii.
    const float R = (1.0f - w) * std::sqrt(1.8f) + w * 1.0f;
    EXPECT_EQ(lens.maxRadius, R);
    EXPECT_GT(lens.maxRadius, 1.0f);
    EXPECT_LT(lens.maxRadius, std::sqrt(1.8f));

    // A sample keeps its radius beside the model, so the copy needs it set before it can be
    // evaluated; otherwise the spline would be read at the wrong t. Working on copies leaves the
    // table untouched.
    LensModel lower = abc.samples[0].model;
    lower.maxRadius = abc.samples[0].maxRadius;
    LensModel upper = abc.samples[1].model;
    upper.maxRadius = abc.samples[1].maxRadius;
    // At each knot radius the blended lens is the weighted mean of the two
    // measured lenses at that same radius.
    for (int i = 1; i < 11; ++i) {
        const float s = (static_cast<float>(i) / 10.0f) * R * R;
        const float expected = (1.0f - w) * lower.scaleAtRadiusSquared(s) + w * upper.scaleAtRadiusSquared(s);
        // The knot must match exactly, since it is this very mean. Evaluating the finished spline
        // at s adds the rounding of t, so the next check allows 1e-5.
        EXPECT_EQ(lens.coefficients[i], expected) << "K" << i;
        EXPECT_NEAR(lens.scaleAtRadiusSquared(s), expected, 1e-5f) << "K" << i;
    }
    EXPECT_FLOAT_EQ(lens.coefficients[0], 1.0f);
    EXPECT_FLOAT_EQ(lens.metersPerTangentAtCentre, 0.0425f);
}

TEST(LensTables, ReciprocalTableIsResampledIntoASpline)
{
    // Codes without a spline table of their own share the reciprocal one, and -1 shows that an
    // invalid code ends there too.
    for (int32_t cup : {5, 6, 8, 9, -1}) {
        const LensModel lens = lensForRelief(0.008f, cup);
        EXPECT_EQ(lens.equation, LensEquation_Spline);
        EXPECT_EQ(lens.maxRadius, 1.0f);
        EXPECT_EQ(lens.coefficients[0], 1.0f);
        for (int i = 1; i < 11; ++i) {
            const double s = i / 10.0;
            // At the rim, s = 1, the denominator is 0.382 and K10 is about 2.618. The result is a
            // spline, so the formula holds at the knots while the values between them are
            // interpolated.
            const double expected = 1.0 / (1.0 - 0.3999 * s + 0.2408 * s * s - 0.4589 * s * s * s);
            EXPECT_NEAR(lens.coefficients[i], expected, 1e-5 * expected) << "cup " << cup << " K" << i;
        }
        EXPECT_EQ(lens.metersPerTangentAtCentre, 0.043875f);
        for (float c : lens.chromatic)
            EXPECT_EQ(c, 0.0f);
    }
}

// Every number of every stored sample, compared exactly with the measured
// lens data: the resampling checks above tolerate a mistyped last digit, and
// the lenses of cups 3, 4 and 7 are otherwise seen only through a few knots.
TEST(LensTables, SamplesHoldTheMeasuredNumbers)
{
    // Rows may list fewer than 11 coefficients: the rest become 0 by aggregate initialisation and
    // are compared as well, so a reciprocal sample must hold zeros in its seven unused places.
    struct Row {
        float relief, maxRadius;
        int32_t equation;
        float k[11];
        float metersPerTangent;
        float chromatic[4];
    };
    const Row abc[] = {
        {0.007760465f, std::sqrt(1.8f), LensEquation_Spline,
         {1.0f, 1.06505f, 1.14725f, 1.2705f, 1.48f, 1.87f, 2.534f, 3.6f, 5.1f, 7.4f, 11.0f}, 0.0425f,
         {-0.006f, 0.0f, 0.014f, 0.0f}},
        {0.012760465f, 1.0f, LensEquation_Spline,
         {1.0f, 1.0324073f, 1.0716046f, 1.1199839f, 1.1808606f, 1.2590494f, 1.361915f, 1.5014338f, 1.6986004f,
          1.9940577f, 2.4783146f},
         0.0425f, {-0.006f, 0.0f, 0.014f, 0.0f}},
        {0.017760465f, 1.0f, LensEquation_Spline,
         {1.0102f, 1.0371f, 1.0831f, 1.1353f, 1.2f, 1.2851f, 1.3979f, 1.56f, 1.8f, 2.25f, 3.0f}, 0.0425f,
         {-0.006f, 0.0f, 0.014f, 0.0f}},
    };
    // Both rows carry the same curve, so for this cup the relief does not change the lens, inside
    // or outside the table.
    const Row cup4[] = {
        {0.01f, 1.0f, LensEquation_Spline,
         {1.0f, 1.0425f, 1.0826f, 1.13f, 1.185f, 1.25f, 1.338f, 1.455f, 1.62f, 1.84f, 2.2f}, 0.0425f,
         {-0.006f, 0.0f, 0.014f, 0.0f}},
        {0.02f, 1.0f, LensEquation_Spline,
         {1.0f, 1.0425f, 1.0826f, 1.13f, 1.185f, 1.25f, 1.338f, 1.455f, 1.62f, 1.84f, 2.2f}, 0.0425f,
         {-0.006f, 0.0f, 0.014f, 0.0f}},
    };
    const Row wide[] = {
        {0.01f, 1.0f, LensEquation_Spline,
         {1.003f, 1.02f, 1.042f, 1.066f, 1.094f, 1.126f, 1.162f, 1.203f, 1.25f, 1.31f, 1.38f}, 0.036f,
         {-0.015f, -0.02f, 0.025f, 0.02f}},
        {0.02f, 1.0f, LensEquation_Spline,
         {1.003f, 1.02f, 1.042f, 1.066f, 1.094f, 1.126f, 1.162f, 1.203f, 1.25f, 1.31f, 1.38f}, 0.036f,
         {-0.015f, -0.02f, 0.025f, 0.02f}},
    };
    const Row other[] = {
        {0.005f, 1.0f, LensEquation_ReciprocalPolynomial, {1.0f, -0.3999f, 0.2408f, -0.4589f}, 0.043875f, {}},
        {0.01f, 1.0f, LensEquation_ReciprocalPolynomial, {1.0f, -0.3999f, 0.2408f, -0.4589f}, 0.043875f, {}},
    };
    struct Case {
        int32_t cup;
        const Row* rows;
        size_t count;
    } cases[] = {
        {EyeCup_A, abc, 3},         {EyeCup_B, abc, 3},       {EyeCup_C, abc, 3},
        {EyeCup_Type4, cup4, 2},    {EyeCup_Wide, wide, 2},   {EyeCup_PinkA, wide, 2},
        {EyeCup_OrangeA, other, 2}, {EyeCup_RedA, other, 2},  {EyeCup_BlueA, other, 2},
    };
    for (const Case& c : cases) {
        const LensTable table = lensTableForEyeCup(c.cup);
        // The count must match before any row is read, because a shorter table would be indexed
        // past its end in the loop below.
        ASSERT_EQ(table.count, c.count) << "cup " << c.cup;
        for (size_t r = 0; r < c.count; ++r) {
            const Row& row = c.rows[r];
            const LensSample& sample = table.samples[r];
            SCOPED_TRACE(testing::Message() << "cup " << c.cup << " row " << r);
            EXPECT_EQ(sample.eyeRelief, row.relief);
            EXPECT_EQ(sample.maxRadius, row.maxRadius);
            EXPECT_EQ(sample.model.equation, row.equation);
            for (int i = 0; i < 11; ++i)
                EXPECT_EQ(sample.model.coefficients[i], row.k[i]) << "K" << i;
            EXPECT_EQ(sample.model.metersPerTangentAtCentre, row.metersPerTangent);
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(sample.model.chromatic[i], row.chromatic[i]) << "c" << i;
        }
    }
}

TEST(LensTables, EyeCupSelectsTheTable)
{
    struct Case {
        int32_t cup;
        float metersPerTangent;
        // A value of 0 means that K10 is not checked. For cups 0 to 2 it is a blend of 2.478 and
        // 3.0, about 2.712, and for the reciprocal table it is computed, so neither is a stored
        // number.
        float lastKnot;   // K10 at relief 0.015 (R = 1 in every table but the first row of I)
        float redFringe;
    } cases[] = {
        {0, 0.0425f, 0.0f, -0.006f},   {1, 0.0425f, 0.0f, -0.006f},  {2, 0.0425f, 0.0f, -0.006f},
        {4, 0.0425f, 2.2f, -0.006f},   {3, 0.036f, 1.38f, -0.015f},  {7, 0.036f, 1.38f, -0.015f},
        {5, 0.043875f, 0.0f, 0.0f},    {6, 0.043875f, 0.0f, 0.0f},   {8, 0.043875f, 0.0f, 0.0f},
        {1000, 0.043875f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        const LensModel lens = lensForRelief(0.015f, c.cup);
        EXPECT_FLOAT_EQ(lens.metersPerTangentAtCentre, c.metersPerTangent) << "cup " << c.cup;
        EXPECT_FLOAT_EQ(lens.chromatic[0], c.redFringe) << "cup " << c.cup;
        if (c.lastKnot != 0.0f) {
            EXPECT_NEAR(lens.coefficients[10], c.lastKnot, 1e-6f) << "cup " << c.cup;
        }
    }
    EXPECT_EQ(lensTableForEyeCup(EyeCup_A).count, 3u);
    EXPECT_EQ(lensTableForEyeCup(EyeCup_Type4).count, 2u);
    // The pointers are equal, so cups 3 and 7 read one shared array, and a change to its numbers
    // affects both.
    EXPECT_EQ(lensTableForEyeCup(EyeCup_Wide).samples, lensTableForEyeCup(EyeCup_PinkA).samples);
    // The first relief tells this table apart from the two-row spline tables, which start at 0.01.
    EXPECT_EQ(lensTableForEyeCup(EyeCup_OrangeA).samples[0].eyeRelief, 0.005f);
}

} // namespace
} // namespace LVR
