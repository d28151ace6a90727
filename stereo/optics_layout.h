// The headset's optics: the hardware description the tracking service sends
// (HmdHardwareInfo) and the render-side layout built from it and the user's
// profile (HmdOpticsLayout). Lengths in meters, times in seconds.
#pragma once

#include "kernel/string.h"
#include "lvr/visor.h"
#include "stereo/lens_model.h"

#include <cstdint>

namespace LVR {

class Profile;

// Order in which the panel is scanned out.
enum ShutterKind : int32_t {
    ShutterKind_Global = 0,
    ShutterKind_RollingTopToBottom = 1,
    ShutterKind_RollingLeftToRight = 2,
    ShutterKind_RollingRightToLeft = 3,
    ShutterKind_Unset = 4,
};

// How the panel lights up.
struct ShutterTiming {
    int32_t kind = ShutterKind_Unset; // a ShutterKind
    float vsyncToNextVsync = 0.0f;    // frame period of the panel
    float firstLineDelay = 0.0f;      // vertical sync to the first lit line
    float scanDuration = 0.0f;        // time to scan the whole panel
    float settleTime = 0.0f;          // time a pixel takes to reach its new value
    float pixelPersistence = 0.0f;    // time a pixel stays lit
};

// What the tracking service says about the device, in its wire order's field
// set. Copies share the strings.
struct HmdHardwareInfo {
    String productName;
    String manufacturer;
    int32_t version = 0;
    int32_t hardwareType = 0;
    PixelSize resolution = {0, 0};     // whole panel, both eyes
    Vec2f screenSize = {0.0f, 0.0f};   // width and height of the whole panel
    float screenGap = 0.0f;            // dark gap between the two eye halves
    float lensHeightFromTop = 0.0f;    // lens centres below the panel's top edge
    float lensSeparation = 0.0f;       // distance between the lens centres
    ShutterTiming shutter;
    PixelPoint desktopPosition = {0, 0};
    String displayDeviceName;
    // Four values for the display shim, then a flag only this constructor sets.
    int32_t displayShimSettings[5] = {-1, -1, -1, -1, 1};
    int32_t displayId = -1;
    bool extendedDesktop = false;
    String serialNumber;
    // Only the service reply fills these; zero until then.
    int32_t vendorId = 0;
    int32_t productId = 0;
    int32_t firmwareMajor = 0;
    int32_t firmwareMinor = 0;
    float cameraFrustumHFov = 0.0f;
    float cameraFrustumVFov = 0.0f;
    float cameraFrustumNearZ = 0.0f;
    float cameraFrustumFarZ = 0.0f;
};

// Fitted eye cups; the profile names them "A", "B", "C", "Orange A", "Red A",
// "Pink A", "Blue A". Codes 3 and 4 come only from the hardware type.
enum EyeCupKind : int32_t {
    EyeCup_A = 0,
    EyeCup_B = 1,
    EyeCup_C = 2,
    EyeCup_Wide = 3,
    EyeCup_Type4 = 4,
    EyeCup_OrangeA = 5,
    EyeCup_RedA = 6,
    EyeCup_PinkA = 7,
    EyeCup_BlueA = 8,
};

// One eye behind its lens.
struct EyeOptics {
    float eyeRelief = 0.0f; // eye to lens surface
    float eyeToNose = 0.0f; // nose centre line to pupil, positive
    LensModel lens;         // this eye's lens at this relief (identity by default)
};

// The render-side picture of the headset; every stereo computation and the
// frame timing read this, never the raw hardware record.
struct HmdOpticsLayout {
    int32_t hardwareType = 0;
    PixelSize resolution = {0, 0};
    Vec2f screenSize = {0.0f, 0.0f};
    float screenGap = 0.0f;
    float lensHeightFromTop = 0.0f;
    float lensSeparation = 0.0f;
    float lensDiameter = 0.0f; // of the fitted eye cups
    float lensToPlate = 0.0f;  // lens surface to the mid plate
    int32_t eyeCup = EyeCup_A; // an EyeCupKind
    ShutterTiming shutter;
    EyeOptics leftEye;
    EyeOptics rightEye;
};

// Builds the layout from the hardware description and the user's profile (a
// null profile reads as one without values). Missing values fall back to the
// defaults; nothing fails.
HmdOpticsLayout buildOpticsLayout(const HmdHardwareInfo& info, Profile* profile);

// Maps the profile's eye-cup text (exact, case-sensitive); unknown text gives A.
EyeCupKind eyeCupFromName(const char* name);

// Depth of the point midway between the pupils.
float centerPupilDepth(const HmdOpticsLayout& layout);

} // namespace LVR
