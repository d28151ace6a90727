/*
 * Models how much a lens stretches the image at a distance from its centre, and chooses the lens
 * for an eye cup and eye relief. scaleAtRadiusSquared evaluates the curve, channelScales derives
 * the colours from it, and inverse searches it backwards. lensForRelief takes the eye cup's table,
 * finds the samples around the relief and resamples their mix into a new spline. `equation`
 * decides whether the coefficients are polynomial terms or spline knots, so the two must change
 * together.
 */
#include "stereo/lens_model.h"

#include <cmath>

namespace LVR {

// With only the constant term set to 1, the reciprocal is 1 at every radius, so nothing is
// distorted.
void LensModel::setIdentity()
{
    equation = LensEquation_ReciprocalPolynomial;
    for (float& k : coefficients)
        k = 0.0f;
    coefficients[0] = 1.0f;
    maxRadius = 1.0f;
    metersPerTangentAtCentre = 0.05f;
    for (float& c : chromatic)
        c = 0.0f;
}

// Takes the squared radius, which spares callers a square root. An unknown equation gives 1, no
// distortion.
float LensModel::scaleAtRadiusSquared(float s) const
{
    const float* k = coefficients;
    switch (equation) {
    case LensEquation_Polynomial:
        return k[0] + s * (k[1] + s * (k[2] + s * k[3]));
    case LensEquation_ReciprocalPolynomial:
        return 1.0f / (k[0] + s * (k[1] + s * (k[2] + s * k[3])));
    case LensEquation_Spline:
        // Knots are evenly spaced in squared radius, the last at maxRadius squared. With maxRadius
        // 1, s = 0.25 gives t = 2.5, midway between knots 2 and 3. maxRadius must not be 0.
        return evalLensSpline(k, s * 10.0f / (maxRadius * maxRadius));
    default:
        return 1.0f;
    }
}

LensModel::ChannelScales LensModel::channelScales(float s) const
{
    const float green = scaleAtRadiusSquared(s);
    ChannelScales scales;
    // Red and blue are relative to green: a constant shift plus one that grows with s. A
    // chromatic[0] of -0.006 and chromatic[1] of 0 make red 0.994 times green.
    scales.red = green * (1.0f + chromatic[0] + chromatic[1] * s);
    scales.green = green;
    scales.blue = green * (1.0f + chromatic[2] + chromatic[3] * s);
    return scales;
}

namespace {

// |r - x * scale(x * x)|, the absolute value taken in double.
float inverseError(const LensModel& lens, float r, float x)
{
    const float image = x * lens.scaleAtRadiusSquared(x * x);
    return static_cast<float>(std::fabs(static_cast<double>(r - image)));
}

} // namespace

// Walks from r / 4 towards the x whose image is r. Each pass either moves by one step or halves
// the step, and both count towards the 20. With scale 1 and r = 1, x goes 0.25, 0.5, 0.75, 1, and
// the other passes only halve. r = 0 returns 0.
float LensModel::inverse(float r) const
{
    float x = r * 0.25f;
    float step = r * 0.25f;
    float best = inverseError(*this, r, x);
    for (int pass = 0; pass < 20; ++pass) {
        const float up = x + step;
        const float down = x - step;
        const float errUp = inverseError(*this, r, up);
        const float errDown = inverseError(*this, r, down);
        // The strict comparison means that a NaN error is never accepted as an improvement.
        if (best > errUp) {
            x = up;
            best = errUp;
        } else if (best > errDown) {
            x = down;
            best = errDown;
        } else {
            step = step * 0.5f;
        }
    }
    return x;
}

float evalLensSpline(const float K[LensModel::KnotCount], float t)
{
    float f = std::floor(t);
    // NaN takes the first segment; the result is NaN whichever is taken.
    if (!(f >= 0.0f))
        f = 0.0f;
    // The clamp comes before the cast, which is undefined for values outside int. Past the last
    // knot u = t - 10 may exceed 1.
    if (f > 10.0f)
        f = 10.0f;
    const int k = static_cast<int>(f);
    const float u = t - f;

    // p0 and p1 are the values at the segment's ends, m0 and m1 the slopes there, per knot
    // interval.
    float p0, p1, m0, m1;
    switch (k) {
    case 0:
        p0 = 1.0f;
        p1 = K[1];
        m0 = K[1] - K[0];
        m1 = (K[2] - K[0]) * 0.5f;
        break;
    // A slope is half the difference between the neighbouring knots, so these segments join
    // without a kink. K[k + 2] is K[10] at k = 8, which is why segment 9 needs its own case.
    default: // 1 ... 8
        p0 = K[k];
        p1 = K[k + 1];
        m0 = (K[k + 1] - K[k - 1]) * 0.5f;
        m1 = (K[k + 2] - K[k]) * 0.5f;
        break;
    case 9:
        p0 = K[9];
        p1 = K[10];
        m0 = (K[10] - K[9]) * 0.5f;
        // The same slope as the straight line beyond the last knot, so the curve runs smoothly
        // into it.
        m1 = K[10] - K[9];
        break;
    case 10:
        // Beyond the last knot the Hermite form is the straight line
        // K10 + u (K10 - K9); evaluated as a cubic, its terms grow with u^3
        // and cancel to nothing far out.
        return K[10] + u * (K[10] - K[9]);
    }
    const float v = 1.0f - u;
    // Cubic Hermite form: u = 0 gives p0 and u = 1 gives p1. At u = 0.5 with flat slopes it is
    // their mean.
    return ((2.0f * v + 1.0f) * p1 - v * m1) * (u * u) + ((2.0f * u + 1.0f) * p0 + u * m0) * (v * v);
}

namespace {

constexpr LensModel splineLens(float k0, float k1, float k2, float k3, float k4, float k5, float k6, float k7,
                               float k8, float k9, float k10, float metersPerTangent, float c0, float c1, float c2,
                               float c3)
{
    LensModel lens;
    lens.equation = LensEquation_Spline;
    const float knots[LensModel::KnotCount] = {k0, k1, k2, k3, k4, k5, k6, k7, k8, k9, k10};
    for (int i = 0; i < LensModel::KnotCount; ++i)
        lens.coefficients[i] = knots[i];
    // Only a starting value: lensForRelief replaces it with the radius stored in the sample.
    lens.maxRadius = 1.0f;
    lens.metersPerTangentAtCentre = metersPerTangent;
    lens.chromatic[0] = c0;
    lens.chromatic[1] = c1;
    lens.chromatic[2] = c2;
    lens.chromatic[3] = c3;
    return lens;
}

constexpr LensModel lensCup4 = splineLens(1.0f, 1.0425f, 1.0826f, 1.13f, 1.185f, 1.25f, 1.338f, 1.455f, 1.62f,
                                          1.84f, 2.2f, 0.0425f, -0.006f, 0.0f, 0.014f, 0.0f);
// Both samples hold the same lens, so the relief makes no difference to the curve beyond rounding.
const LensSample tableCup4[] = {
    {0.01f, 1.0f, lensCup4},
    {0.02f, 1.0f, lensCup4},
};

constexpr LensModel lensWide = splineLens(1.003f, 1.02f, 1.042f, 1.066f, 1.094f, 1.126f, 1.162f, 1.203f, 1.25f,
                                          1.31f, 1.38f, 0.036f, -0.015f, -0.02f, 0.025f, 0.02f);
const LensSample tableWide[] = {
    {0.01f, 1.0f, lensWide},
    {0.02f, 1.0f, lensWide},
};

// Sets only the four terms that the reciprocal polynomial reads. lensForRelief turns the curve
// into spline knots.
constexpr LensModel reciprocalLens()
{
    LensModel lens;
    lens.equation = LensEquation_ReciprocalPolynomial;
    lens.coefficients[0] = 1.0f;
    lens.coefficients[1] = -0.3999f;
    lens.coefficients[2] = 0.2408f;
    lens.coefficients[3] = -0.4589f;
    lens.maxRadius = 1.0f;
    lens.metersPerTangentAtCentre = 0.043875f;
    return lens;
}
constexpr LensModel lensOther = reciprocalLens();
const LensSample tableOther[] = {
    {0.005f, 1.0f, lensOther},
    {0.01f, 1.0f, lensOther},
};

// Taking N from the array keeps the count in step with the table. The result points into the
// array, which must therefore outlive it.
template <size_t N>
LensTable tableOf(const LensSample (&samples)[N])
{
    return {samples, N};
}

} // namespace

LensTable lensTableForEyeCup(int32_t eyeCup)
{
    // Eye cups A, B and C. Built on first use: the first radius is sqrt(1.8)
    // computed in float.
    static const LensSample tableCupsABC[] = {
        {0.007760465f, std::sqrt(1.8f),
         splineLens(1.0f, 1.06505f, 1.14725f, 1.2705f, 1.48f, 1.87f, 2.534f, 3.6f, 5.1f, 7.4f, 11.0f, 0.0425f, -0.006f,
                    0.0f, 0.014f, 0.0f)},
        {0.012760465f, 1.0f,
         splineLens(1.0f, 1.0324073f, 1.0716046f, 1.1199839f, 1.1808606f, 1.2590494f, 1.361915f, 1.5014338f,
                    1.6986004f, 1.9940577f, 2.4783146f, 0.0425f, -0.006f, 0.0f, 0.014f, 0.0f)},
        {0.017760465f, 1.0f,
         splineLens(1.0102f, 1.0371f, 1.0831f, 1.1353f, 1.2f, 1.2851f, 1.3979f, 1.56f, 1.8f, 2.25f, 3.0f, 0.0425f,
                    -0.006f, 0.0f, 0.014f, 0.0f)},
    };

    switch (eyeCup) {
    case 0:
    case 1:
    case 2:
        return tableOf(tableCupsABC);
    case 4:
        return tableOf(tableCup4);
    case 3:
    case 7:
        return tableOf(tableWide);
    // An eye cup without a case of its own gets this table.
    default:
        return tableOf(tableOther);
    }
}

// The table needs at least one sample, sorted by rising eye relief. The weight is the upper
// sample's share: 0.010260465 between 0.007760465 and 0.012760465 gives 0.5.
LensBlend lensBlendForRelief(const LensTable& table, float relief)
{
    const LensSample* first = &table.samples[0];
    const LensSample* last = &table.samples[table.count - 1];
    if (relief == 0.0f)
        return {first, first, 0.0f};
    for (size_t i = 0; i + 1 < table.count; ++i) {
        const LensSample& lower = table.samples[i];
        const LensSample& upper = table.samples[i + 1];
        // The upper bound is excluded, so a relief equal to an inner sample matches one pair only,
        // with weight 0.
        if (lower.eyeRelief <= relief && relief < upper.eyeRelief)
            return {&lower, &upper, (relief - lower.eyeRelief) / (upper.eyeRelief - lower.eyeRelief)};
    }
    // Outside the table the nearest end is used as it is, not extrapolated.
    if (relief < first->eyeRelief)
        return {first, first, 0.0f};
    // Reached from the last sample's relief upwards, and for NaN, which fails every comparison
    // above.
    return {last, last, 0.0f};
}

LensModel lensForRelief(float relief, int32_t eyeCup)
{
    const LensBlend blend = lensBlendForRelief(lensTableForEyeCup(eyeCup), relief);
    const float w = blend.weight;
    const float wl = 1.0f - w;

    // Each sample is evaluated with the radius of its own measurement.
    LensModel lower = blend.lower->model;
    lower.maxRadius = blend.lower->maxRadius;
    LensModel upper = blend.upper->model;
    upper.maxRadius = blend.upper->maxRadius;

    LensModel result;
    // The result is a spline whatever the samples use, since two kinds of equation could not be
    // mixed coefficient by coefficient.
    result.equation = LensEquation_Spline;
    const float R = wl * lower.maxRadius + w * upper.maxRadius;
    result.maxRadius = R;
    // Knot 0 is mixed directly, because evaluating a spline at s = 0 gives 1 and not its K[0].
    result.coefficients[0] = wl * lower.coefficients[0] + w * upper.coefficients[0];
    for (int i = 1; i < LensModel::KnotCount; ++i) {
        // The squared radius at which the result will look up knot i. Radii sqrt(1.8) and 1 at
        // equal weight give R of about 1.171, so knot 5 lies at s of about 0.685: t is about 3.81
        // in the lower lens and 6.85 in the upper.
        const float s = (static_cast<float>(i) / 10.0f) * R * R;
        result.coefficients[i] = wl * lower.scaleAtRadiusSquared(s) + w * upper.scaleAtRadiusSquared(s);
    }
    result.metersPerTangentAtCentre = wl * lower.metersPerTangentAtCentre + w * upper.metersPerTangentAtCentre;
    for (int i = 0; i < 4; ++i)
        result.chromatic[i] = wl * lower.chromatic[i] + w * upper.chromatic[i];
    return result;
}

} // namespace LVR
