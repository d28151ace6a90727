// Fields of view and eye render parameters: the per-eye distortion record, the
// mappings between an eye's screen and the directions the eye sees, the
// default and widest fields of view, texture sizes, viewports, eye offsets and
// the direction-to-texture mapping. All single precision.
//
// An eye's screen NDC runs over its half of the panel, x -1 (left edge) to +1,
// y -1 (top edge) to +1. A tan-angle is (tan of the horizontal angle, tan of
// the vertical angle) from the eye's axis, x right, y down.
#pragma once

#include "lvr/visor.h"
#include "stereo/lens_model.h"
#include "stereo/optics_layout.h"

namespace LVR {

struct EyeDistortionParams {
    LensModel lens;                                // this eye's lens from the layout
    Vec2f lensCentre = {0.0f, 0.0f};               // lens centre in the eye's screen NDC
    Vec2f tangentScale = {0.0f, 0.0f};             // tan-angle per screen NDC unit, undistorted
    Vec2f pixelsPerTangentAtCentre = {0.0f, 0.0f}; // panel pixels per tan-angle at the lens centre
};

// Red, green and blue tan-angles.
struct ChannelTanAngles {
    Vec2f red, green, blue;
};

// Maps tan-angles to the eye's render NDC: ndc = t * scale + offset.
struct ScaleOffset2D {
    Vec2f scale;
    Vec2f offset;
};

constexpr float MaxEyeRotation = 0.5235988f; // pi / 6

EyeDistortionParams buildEyeDistortionParams(EyeIndex eye, const HmdOpticsLayout& layout);

// The directions from which the eye sees a point of its screen, per colour.
ChannelTanAngles tanAnglesFromScreenNdc(const EyeDistortionParams& params, Vec2f point);

// The screen point the eye sees in a direction (exact inverse of the lens).
Vec2f screenNdcFromTanAngle(const EyeDistortionParams& params, Vec2f tanAngle);

// The largest tan-angles seen at count points evenly spaced from `from` to
// `to` (screen NDC). No component is ever negative.
FovTangents maxTanExtentAlongLine(const EyeDistortionParams& params, Vec2f from, Vec2f to, int count);

// The widest field the eye's half of the panel can show.
FovTangents panelFovLimit(EyeIndex eye, const EyeDistortionParams& params);

// The field seen through the lens rim from an eye `relief` behind the lens and
// offset right and down from its axis; with extraRotation > 0 the eye may turn
// towards the rim by up to that angle (at most pi / 6).
FovTangents fovFromLensRim(float relief, float offsetRight, float offsetDown, float lensDiameter, float extraRotation);

// The field of view to render with: the lens rim's field within the panel's.
FovTangents recommendedEyeFov(EyeIndex eye, const EyeDistortionParams& params, const HmdOpticsLayout& layout,
                              float extraRotation);

// Render texture size for a field of view at `pixelsPerDisplayPixel`. Sizes
// beyond the int32 range saturate; a NaN size is 0.
PixelSize recommendedTextureSize(const EyeDistortionParams& params, const FovTangents& fov,
                                 float pixelsPerDisplayPixel);

ScaleOffset2D fovToNdcMapping(const FovTangents& fov);

// Maps a tan-angle to the texture coordinate of `viewport` inside a texture of
// `textureSize`.
UvScaleOffset uvScaleOffset(const FovTangents& fov, PixelSize textureSize, const PixelRect& viewport);

// The eye's half of the panel in pixels.
PixelRect eyeViewport(EyeIndex eye, const HmdOpticsLayout& layout);

// Translation to apply to the head-centred view for this eye.
Vec3f eyeOffsetFromHead(EyeIndex eye, const HmdOpticsLayout& layout);

// Render parameters of one eye; both eyes carry the left eye's pixel density.
EyeRenderParams eyeRenderParams(EyeIndex eye, const FovTangents& fov, const HmdOpticsLayout& layout,
                                const EyeDistortionParams& leftEyeParams);

} // namespace LVR
