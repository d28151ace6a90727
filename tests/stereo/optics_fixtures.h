// Optics shared by the stereo tests: the HX2's panel and lenses, and an
// identity lens.
#pragma once

#include "stereo/eye_distortion.h"
#include "stereo/optics_layout.h"

namespace LVR::Test {

// The HX2's panel size and lens placement, Pink A cups and 10 mm of eye
// relief on both eyes; the panel's pixel count and the eyes' distance from
// the nose are the test's own.
inline HmdOpticsLayout hx2Optics(PixelSize resolution, float eyeToNose)
{
    HmdOpticsLayout L;
    L.hardwareType = 6;
    L.resolution = resolution;
    L.screenSize = {0.12576f, 0.07074f};
    L.screenGap = 0.0f;
    L.lensHeightFromTop = 0.03537f;
    L.lensSeparation = 0.0635f;
    L.lensDiameter = 0.04f;
    L.lensToPlate = 0.01965f;
    L.eyeCup = EyeCup_PinkA;
    for (EyeOptics* eye : {&L.leftEye, &L.rightEye}) {
        eye->eyeRelief = 0.01f;
        eye->eyeToNose = eyeToNose;
        eye->lens = lensForRelief(0.01f, EyeCup_PinkA);
    }
    return L;
}

// An identity lens centred on the eye's screen, one tan-angle per NDC unit.
inline EyeDistortionParams identityLensParams()
{
    EyeDistortionParams p;
    p.lens.setIdentity();
    p.lensCentre = {0.0f, 0.0f};
    p.tangentScale = {1.0f, 1.0f};
    p.pixelsPerTangentAtCentre = {500.0f, 500.0f};
    return p;
}

} // namespace LVR::Test
