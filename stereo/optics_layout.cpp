/*
 * Turns a hardware description and a profile into the optics layout. Panel values are copied
 * straight across, then the eye cup is settled from profile text and hardware type, and the cup
 * sets lens diameter, plate distance and a starting relief. Profile distances may then replace
 * that relief, and the lens models are computed last because they depend on the final relief and
 * cup.
 */
#include "stereo/optics_layout.h"

#include "profile/profile.h"
#include "profile/profile_manager.h"

#include <cstdint>
#include <cstring>

namespace LVR {

EyeCupKind eyeCupFromName(const char* name)
{
    // strcmp needs a real string, so null is answered with A before the search.
    if (!name)
        return EyeCup_A;
    static const struct {
        const char* text;
        EyeCupKind kind;
    } names[] = {
        {"A", EyeCup_A},           {"B", EyeCup_B},         {"C", EyeCup_C},          {"Orange A", EyeCup_OrangeA},
        {"Red A", EyeCup_RedA}, {"Pink A", EyeCup_PinkA}, {"Blue A", EyeCup_BlueA},
    };
    for (const auto& entry : names)
        if (std::strcmp(name, entry.text) == 0)
            return entry.kind;
    return EyeCup_A;
}

namespace {

// Applies the geometry of the fitted eye cups; codes without their own
// geometry keep the starting values.
void applyEyeCupGeometry(HmdOpticsLayout& layout)
{
    switch (layout.eyeCup) {
    case EyeCup_A:
    case EyeCup_B:
    case EyeCup_C:
    case EyeCup_Type4:
        layout.lensDiameter = 0.035f;
        layout.lensToPlate = 0.02357f;
        layout.leftEye.eyeRelief = 0.01f;
        layout.rightEye.eyeRelief = 0.01f;
        break;
    case EyeCup_Wide:
    case EyeCup_PinkA:
        layout.lensDiameter = 0.04f;
        layout.lensToPlate = 0.01965f;
        layout.leftEye.eyeRelief = 0.012f;
        layout.rightEye.eyeRelief = 0.012f;
        break;
    // Orange A, Red A and Blue A end here and keep the 0.035, 0.025 and 0.012 set by the caller.
    default:
        break;
    }
}

// Exactly two floats of a value, or nothing.
bool readPair(const Profile* profile, const char* name, float out[2])
{
    return profile && profile->floatValues(name, out, 2) == 2;
}

} // namespace

HmdOpticsLayout buildOpticsLayout(const HmdHardwareInfo& info, Profile* profile)
{
    HmdOpticsLayout layout;
    layout.hardwareType = info.hardwareType;
    layout.resolution = info.resolution;
    layout.screenSize = info.screenSize;
    layout.screenGap = info.screenGap;
    layout.lensHeightFromTop = info.lensHeightFromTop;
    layout.lensSeparation = info.lensSeparation;
    layout.shutter = info.shutter;

    layout.lensDiameter = 0.035f;
    layout.lensToPlate = 0.025f;
    layout.eyeCup = EyeCup_A;
    layout.leftEye.eyeRelief = 0.012f;
    layout.rightEye.eyeRelief = 0.012f;

    // The longest known name, "Orange A", takes 9 bytes with its terminator. The cup comes from
    // the user's profile even when CustomEyeRender is off.
    char eyeCupName[16];
    if (profile && profile->copyTextValue("EyeCup", eyeCupName, sizeof eyeCupName))
        layout.eyeCup = eyeCupFromName(eyeCupName);

    // The hardware type fixes the cups of some headsets and limits others.
    switch (info.hardwareType) {
    case 0:
    case 1:
    case 2:
        // Only A, B and C pass: "Pink A" (7) on type 1 becomes A and so gets A's geometry below.
        if (layout.eyeCup > EyeCup_C)
            layout.eyeCup = EyeCup_A;
        break;
    case 4:
        layout.eyeCup = EyeCup_Type4;
        break;
    case 6:
        layout.eyeCup = EyeCup_PinkA;
        break;
    case 7:
        layout.eyeCup = EyeCup_Wide;
        break;
    default: // negative or other types: the profile's choice stands
        break;
    }
    applyEyeCupGeometry(layout);

    // The user's profile, or the headset's defaults when the user does not
    // want a custom eye set-up.
    Profile* defaults = ProfileManager::instance() ? ProfileManager::instance()->builtInProfile(info.hardwareType)
                                                   : nullptr;
    Profile* chosen = profile;
    // From here chosen may be the same object as defaults, or null if there are none, hence the
    // null checks below.
    if (profile && !profile->boolValue("CustomEyeRender", true))
        chosen = defaults;

    float eyeToNose[2] = {0.0f, 0.0f};
    if (readPair(chosen, "EyeToNoseDist", eyeToNose)) {
        layout.leftEye.eyeToNose = eyeToNose[0];
        layout.rightEye.eyeToNose = eyeToNose[1];
    } else {
        const float ipd = chosen ? chosen->floatValue("IPD", 0.064f) : 0.064f;
        layout.leftEye.eyeToNose = ipd * 0.5f;
        layout.rightEye.eyeToNose = ipd * 0.5f;
    }

    float plate[2] = {0.0f, 0.0f};
    // The chosen profile's pair wins over the defaults' pair; with neither, the cup's relief stays
    // and the dial is not read.
    if (readPair(chosen, "MaxEyeToPlateDist", plate) || readPair(defaults, "MaxEyeToPlateDist", plate)) {
        layout.leftEye.eyeRelief = plate[0] - layout.lensToPlate;
        layout.rightEye.eyeRelief = plate[1] - layout.lensToPlate;
        const int dial = chosen ? chosen->intValue("EyeReliefDial", 3) : 3;
        // Each dial step below 10 takes a millimeter off the relief. For cup A, a plate distance
        // of 0.04 and dial 3 give 0.04 - 0.02357 - 0.007 = 0.00943. The 64-bit subtraction keeps
        // an extreme dial value from overflowing.
        const float dialOffset = static_cast<float>(10 - static_cast<int64_t>(dial)) * 0.001f;
        layout.leftEye.eyeRelief -= dialOffset;
        layout.rightEye.eyeRelief -= dialOffset;
    }

    // Released only now, since chosen may point to it during the reads above.
    if (defaults)
        defaults->release();

    layout.leftEye.lens = lensForRelief(layout.leftEye.eyeRelief, layout.eyeCup);
    layout.rightEye.lens = lensForRelief(layout.rightEye.eyeRelief, layout.eyeCup);
    return layout;
}

float centerPupilDepth(const HmdOpticsLayout& layout)
{
    // Averages the two reliefs: 0.01 and 0.012 contribute 0.011.
    return layout.lensToPlate + 0.02733f + (layout.leftEye.eyeRelief + layout.rightEye.eyeRelief) * 0.5f;
}

} // namespace LVR
