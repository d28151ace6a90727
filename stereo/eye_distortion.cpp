/*
 * Turns the headset's measurements into the numbers needed to render and show each eye.
 * buildEyeDistortionParams gathers an eye's lens, lens centre and scales; the mapping functions
 * then go between screen NDC and tan-angles through an undistorted vector, the offset from the
 * lens centre times tangentScale. The field-of-view functions combine that mapping with the
 * geometry of the lens rim, and the remaining ones turn a field or layout into sizes, mappings,
 * viewports and offsets. Eye 1 is the right eye, and other values count as the left. No state is
 * kept.
 */
#include "stereo/eye_distortion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace LVR {

namespace {

// Keeps the larger; a NaN candidate never replaces the current value.
void raise(float& current, float candidate)
{
    if (candidate > current)
        current = candidate;
}

float smaller(float a, float b) { return b < a ? b : a; }

// (int)(x + 0.5) truncating towards zero, saturated at the int32 maximum; a
// negative product (a negative density) and NaN give 0, no size.
int32_t roundedSize(float product)
{
    const float x = product + 0.5f;
    if (std::isnan(x) || x <= 0.0f)
        return 0;
    // 2^31 is exact in float while INT32_MAX is not, and casting a float outside the int32 range
    // is undefined, so the limits are tested before the cast.
    if (x >= 2147483648.0f)
        return INT32_MAX;
    return static_cast<int32_t>(x);
}

} // namespace

EyeDistortionParams buildEyeDistortionParams(EyeIndex eye, const HmdOpticsLayout& L)
{
    EyeDistortionParams params;
    params.lens = eye == 1 ? L.rightEye.lens : L.leftEye.lens;
    const float m = params.lens.metersPerTangentAtCentre;

    // Pixels per unit of length times length per tangent. Half the pixels over half the visible
    // width is the same ratio, so the halves are left out.
    params.pixelsPerTangentAtCentre.x =
        static_cast<float>(L.resolution.width) / (L.screenSize.x - L.screenGap) * m;
    params.pixelsPerTangentAtCentre.y = static_cast<float>(L.resolution.height) / L.screenSize.y * m;

    // The whole panel width, gap included.
    params.tangentScale.x = (L.screenSize.x / m) * 0.25f;
    // One NDC unit is half the panel's height but a quarter of its width, as each eye has half the
    // width: hence 0.5 here and 0.25 for x.
    params.tangentScale.y = (L.screenSize.y / m) * 0.5f;

    // The left lens centre's distance from the panel's left edge, as a share of the visible half,
    // mapped to -1 ... 1. A width of 0.15, no gap and a separation of 0.0635 give 0.04325 / 0.075
    // * 2 - 1, about 0.153, which is towards the nose.
    params.lensCentre.x =
        ((L.screenSize.x - L.lensSeparation) * 0.5f) / ((L.screenSize.x - L.screenGap) * 0.5f) * 2.0f - 1.0f;
    params.lensCentre.y = L.lensHeightFromTop / L.screenSize.y * 2.0f - 1.0f;
    // The right half mirrors the left one, so only the sign of x changes.
    if (eye == 1)
        params.lensCentre.x = -params.lensCentre.x;
    return params;
}

ChannelTanAngles tanAnglesFromScreenNdc(const EyeDistortionParams& params, Vec2f p)
{
    const Vec2f v = {(p.x - params.lensCentre.x) * params.tangentScale.x,
                     (p.y - params.lensCentre.y) * params.tangentScale.y};
    const float s = v.x * v.x + v.y * v.y;
    const LensModel::ChannelScales scales = params.lens.channelScales(s);
    // Each colour keeps the direction of v; only its length differs.
    return {{scales.red * v.x, scales.red * v.y},
            {scales.green * v.x, scales.green * v.y},
            {scales.blue * v.x, scales.blue * v.y}};
}

// The lens is inverted on its unshifted curve, the one green uses, so feeding the result to
// tanAnglesFromScreenNdc gives back t as the green direction, within the precision of the search.
Vec2f screenNdcFromTanAngle(const EyeDistortionParams& params, Vec2f t)
{
    const float r = std::sqrt(t.x * t.x + t.y * t.y);
    const float d = params.lens.inverse(r);
    Vec2f v = t;
    // On the axis r is 0 and d / r would be NaN; v then stays equal to t.
    if (r > 0.0f) {
        const float k = d / r;
        v = {t.x * k, t.y * k};
    }
    return {v.x / params.tangentScale.x + params.lensCentre.x, v.y / params.tangentScale.y + params.lensCentre.y};
}

// Needs a count of at least 2, as the step divides by count - 1. Both ends are sampled: a count of
// 10 steps by 1/9.
FovTangents maxTanExtentAlongLine(const EyeDistortionParams& params, Vec2f from, Vec2f to, int count)
{
    FovTangents result = {0.0f, 0.0f, 0.0f, 0.0f};
    const float step = 1.0f / static_cast<float>(count - 1);
    for (int i = 0; i < count; ++i) {
        const float f = static_cast<float>(i) * step;
        const Vec2f p = {(to.x - from.x) * f + from.x, (to.y - from.y) * f + from.y};
        const Vec2f v = {(p.x - params.lensCentre.x) * params.tangentScale.x,
                         (p.y - params.lensCentre.y) * params.tangentScale.y};
        const float g = params.lens.scaleAtRadiusSquared(v.x * v.x + v.y * v.y);
        const Vec2f t = {g * v.x, g * v.y};
        // y points down, so up is the negated y. Starting from 0, a side that no sample reaches
        // stays 0.
        raise(result.up, -t.y);
        raise(result.down, t.y);
        raise(result.left, -t.x);
        raise(result.right, t.x);
    }
    return result;
}

// Each line runs from the lens centre straight to one edge, and only the side it heads for is
// taken from its result.
FovTangents panelFovLimit(EyeIndex, const EyeDistortionParams& params)
{
    const Vec2f c = params.lensCentre;
    FovTangents fov;
    fov.left = maxTanExtentAlongLine(params, c, {-1.0f, c.y}, 10).left;
    fov.right = maxTanExtentAlongLine(params, c, {1.0f, c.y}, 10).right;
    fov.up = maxTanExtentAlongLine(params, c, {c.x, -1.0f}, 10).up;
    fov.down = maxTanExtentAlongLine(params, c, {c.x, 1.0f}, 10).down;
    return fov;
}

FovTangents fovFromLensRim(float relief, float o, float q, float D, float a)
{
    const float h = D * 0.5f;
    FovTangents fov;
    fov.up = (h + q) / relief;
    fov.down = (h - q) / relief;
    fov.left = (h + o) / relief;
    fov.right = (h - o) / relief;
    if (a > 0.0f) {
        a = smaller(a, MaxEyeRotation);
        // The turned eye comes nearer the rim it looks at by `shift` and lies `depth` behind the
        // lens. At pi / 6 the shift is 0.5 * 0.0135 + 0.001 = 0.00775.
        const float shift = std::sin(a) * 0.0135f + (a / MaxEyeRotation) * 0.001f;
        const float depth = (1.0f - std::cos(a)) * 0.0135f + relief;
        // The added depth can outweigh the shift, so the larger value is kept and turning never
        // narrows the field.
        fov.up = std::max(fov.up, (h + q + shift) / depth);
        fov.down = std::max(fov.down, (h - q + shift) / depth);
        fov.left = std::max(fov.left, (h + o + shift) / depth);
        fov.right = std::max(fov.right, (h - o + shift) / depth);
    }
    return fov;
}

FovTangents recommendedEyeFov(EyeIndex eye, const EyeDistortionParams& params, const HmdOpticsLayout& layout,
                              float extraRotation)
{
    const float half = layout.lensSeparation * 0.5f;
    float o, relief;
    if (eye == 1) {
        // o is positive when the eye sits right of its lens axis. Distance from the nose runs the
        // other way for the left eye, hence the minus there.
        o = layout.rightEye.eyeToNose - half;
        relief = layout.rightEye.eyeRelief;
    } else {
        o = -(layout.leftEye.eyeToNose - half);
        relief = layout.leftEye.eyeRelief;
    }
    // Keeps the divisions by relief away from zero and negative values.
    relief = std::max(relief, 0.006f);
    const FovTangents e = fovFromLensRim(relief, o, 0.0f, layout.lensDiameter, extraRotation);
    const FovTangents p = panelFovLimit(eye, params);
    return {smaller(e.up, p.up), smaller(e.down, p.down), smaller(e.left, p.left), smaller(e.right, p.right)};
}

PixelSize recommendedTextureSize(const EyeDistortionParams& params, const FovTangents& fov, float k)
{
    PixelSize size;
    size.width = roundedSize((fov.left + fov.right) * (k * params.pixelsPerTangentAtCentre.x));
    size.height = roundedSize((fov.up + fov.down) * (k * params.pixelsPerTangentAtCentre.y));
    return size;
}

ScaleOffset2D fovToNdcMapping(const FovTangents& fov)
{
    ScaleOffset2D m;
    // Maps -left to -1 and +right to +1. With left 1 and right 3 the scale is 0.5 and the offset
    // -0.5. Opposite sides must not add up to 0.
    m.scale = {2.0f / (fov.left + fov.right), 2.0f / (fov.up + fov.down)};
    m.offset = {(fov.left - fov.right) * m.scale.x * 0.5f, (fov.up - fov.down) * m.scale.y * 0.5f};
    return m;
}

UvScaleOffset uvScaleOffset(const FovTangents& fov, PixelSize textureSize, const PixelRect& viewport)
{
    const ScaleOffset2D m = fovToNdcMapping(fov);
    // Halving and adding 0.5 takes NDC to 0 ... 1; the viewport's share of the texture is applied
    // below. A 1000-pixel viewport at x 1000 in a 2000-pixel texture covers u 0.5 to 1.
    Vec2f scale = {m.scale.x * 0.5f, m.scale.y * 0.5f};
    Vec2f offset = {m.offset.x * 0.5f + 0.5f, m.offset.y * 0.5f + 0.5f};
    const float W = static_cast<float>(textureSize.width);
    const float H = static_cast<float>(textureSize.height);
    const float w = static_cast<float>(viewport.size.width);
    const float h = static_cast<float>(viewport.size.height);
    const float x = static_cast<float>(viewport.origin.x);
    const float y = static_cast<float>(viewport.origin.y);
    scale.x *= w / W;
    scale.y *= h / H;
    offset.x = offset.x * (w / W) + x / W;
    offset.y = offset.y * (h / H) + y / H;
    return {scale, offset};
}

PixelRect eyeViewport(EyeIndex eye, const HmdOpticsLayout& layout)
{
    // 64 bits keep width + 1 from overflowing. An odd width of 1281 gives each eye 640 columns,
    // the right from 641, leaving column 640 to neither.
    const int64_t width = layout.resolution.width;
    PixelRect rect;
    rect.size = {static_cast<int32_t>(width / 2), layout.resolution.height};
    rect.origin = {eye == 1 ? static_cast<int32_t>((width + 1) / 2) : 0, 0};
    return rect;
}

Vec3f eyeOffsetFromHead(EyeIndex eye, const HmdOpticsLayout& layout)
{
    // The offset moves the view, not the eye, so the right eye's x is negative. z is the
    // difference from the mean relief, 0 when both reliefs agree.
    const float c = (layout.leftEye.eyeRelief + layout.rightEye.eyeRelief) * 0.5f;
    if (eye == 1)
        return {-layout.rightEye.eyeToNose, 0.0f, c - layout.rightEye.eyeRelief};
    return {layout.leftEye.eyeToNose, 0.0f, c - layout.leftEye.eyeRelief};
}

// Only the pixel density comes from `leftEyeParams`; viewport and offset follow `eye`.
EyeRenderParams eyeRenderParams(EyeIndex eye, const FovTangents& fov, const HmdOpticsLayout& layout,
                                const EyeDistortionParams& leftEyeParams)
{
    EyeRenderParams params;
    params.eye = eye;
    params.fov = fov;
    params.panelViewport = eyeViewport(eye, layout);
    params.pixelsPerTangentAtCentre = leftEyeParams.pixelsPerTangentAtCentre;
    params.eyeOffset = eyeOffsetFromHead(eye, layout);
    return params;
}

} // namespace LVR
