// Lens models: how one lens of the headset bends the image, their evaluation
// and inversion, and the built-in lens tables that turn an eye-cup kind and an
// eye relief into a model. All arithmetic is single precision.
#pragma once

#include <cstddef>
#include <cstdint>

namespace LVR {

// Which form LensModel::coefficients take. Any other value means no distortion.
enum LensEquation : int32_t {
    LensEquation_Polynomial = 0,
    LensEquation_ReciprocalPolynomial = 1,
    LensEquation_Spline = 2,
};

// A panel point at distance r from the lens centre (tan-angle units) is seen at
// the tan-angle r * scale(r * r).
struct LensModel {
    static constexpr int KnotCount = 11;

    // A default model is the identity lens.
    int32_t equation = LensEquation_ReciprocalPolynomial;
    // Polynomial kinds: K0..K3, the rest ignored. Spline: knots K0..K10.
    float coefficients[KnotCount] = {1.0f};
    // Radius at which the spline's last knot lies.
    float maxRadius = 1.0f;
    // Panel meters per unit of tan-angle at the lens centre.
    float metersPerTangentAtCentre = 0.05f;
    // c0, c1 for the red fringe, c2, c3 for the blue fringe.
    float chromatic[4] = {};

    // Reciprocal polynomial 1 / 1: scales nothing.
    void setIdentity();

    // The scale at squared radius s.
    float scaleAtRadiusSquared(float s) const;

    // Red, green and blue scales at squared radius s.
    struct ChannelScales {
        float red, green, blue;
    };
    ChannelScales channelScales(float s) const;

    // The undistorted radius x whose image x * scale(x * x) lies closest to
    // distortedRadius: a shrinking-step search of 20 passes (41 scale
    // evaluations).
    float inverse(float distortedRadius) const;
};

// Piecewise cubic Hermite curve over the eleven knots at t = 0 ... 10. The
// first segment starts at 1.0 (K0 only shapes its slope); beyond t = 10 the
// curve goes on in a straight line.
float evalLensSpline(const float knots[LensModel::KnotCount], float t);

// One row of a lens table: the relief at which the lens was measured, the
// radius of that measurement and the model.
struct LensSample {
    float eyeRelief;
    float maxRadius;
    LensModel model;
};

// A lens table: two or three samples in ascending relief.
struct LensTable {
    const LensSample* samples;
    size_t count;
};

// The table an eye-cup code selects: 0, 1, 2 -> table I; 4 -> II; 3, 7 -> III;
// anything else -> IV.
LensTable lensTableForEyeCup(int32_t eyeCup);

// The two samples to blend for a relief and the weight of the upper one.
// Relief 0 and reliefs below the table give the first sample, reliefs at or
// above the last sample's relief (and NaN) the last one, each with weight 0.
struct LensBlend {
    const LensSample* lower;
    const LensSample* upper;
    float weight;
};
LensBlend lensBlendForRelief(const LensTable& table, float eyeRelief);

// The spline lens for an eye relief behind the given eye cup, blended between
// the two table samples around the relief (clamped to the table's ends).
LensModel lensForRelief(float eyeRelief, int32_t eyeCup);

} // namespace LVR
