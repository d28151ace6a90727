/*
 * Assembles the compositor's GLSL sources from shared text pieces; nothing is compiled here. One
 * pair of stages re-projects a view into an eye image and another draws a quad in perspective. A
 * third pair lays the lens mesh's directions down in a map, which the last pair reads per panel
 * pixel to find where each colour comes from. The stages of a pair meet by name alone, so an out
 * and its matching in must be renamed together.
 */
#include "openxr/compositor/compositor_shaders.h"

namespace LVR::OpenXR::CompositorShaders {

namespace {

// GLSL wants #version ahead of all other statements, so it leads each program and the shared
// pieces leave it out.
const char* const version = "#version 330 core\n";

// The eye image's directions: uv = tangent (y down) * scale + offset, with
// uv (0, 0) at the image's row 0. xy: scale, zw: offset.
const char* const eyeMapping = R"(
uniform vec4 eyeUvScaleOffset;
)";

// The layer's image: its region in texels (x, y, width, height, row 0 at the
// bottom; a negative height turns it upside down), the whole image's size, and how its alpha is read (0: opaque,
// 1: premultiplied, 2: not premultiplied). Gives premultiplied colour for
// uv in [0, 1] across the region; never reads outside the region.
std::string layerSampling(SourceKind kind)
{
    std::string text = kind == SourceKind::TextureArray ? R"(
uniform sampler2DArray source;
uniform float sourceLayer;
vec4 sampleSource(vec2 uv) { return textureLod(source, vec3(uv, sourceLayer), 0.0); }
)"
                                                        : R"(
uniform sampler2D source;
vec4 sampleSource(vec2 uv) { return textureLod(source, uv, 0.0); }
)";
    // With x = 10 and width = 100, texels are clamped to 10.5 to 109.5, the outermost centres, so
    // linear filtering takes in no outside neighbour. With y = 100 and height = -100, sign turns
    // the inset round: uv.y 0 reads 99.5, uv.y 1 reads 0.5, and min and max keep clamp's limits in
    // order.
    return text + R"(
uniform vec4 sourceRect;
uniform vec2 sourceSize;
uniform int alphaMode;

// Without branches: a software rasteriser runs both sides of each.
vec4 layerColour(vec2 uv)
{
    vec2 a = sourceRect.xy + 0.5 * sign(sourceRect.zw);
    vec2 b = sourceRect.xy + sourceRect.zw - 0.5 * sign(sourceRect.zw);
    vec2 texel = clamp(sourceRect.xy + uv * sourceRect.zw, min(a, b), max(a, b));
    vec4 c = sampleSource(texel / sourceSize);
    float alpha = alphaMode == 0 ? 1.0 : c.a;
    return vec4(c.rgb * (alphaMode == 2 ? alpha : 1.0), alpha);
}
)";
}

// The layer's image read at homogeneous texture coordinates (s w, t w, w),
// which the CPU makes per eye and refresh from everything between a
// direction and the image (rotations, field of view, region): per pixel a
// division, a clamp to the region inset by half a texel and a bounds test.
std::string regionSampling(SourceKind kind)
{
    // Declares names layerSampling declares too (source, sampleSource, alphaMode), so a program
    // can take only one of the two. The explicit level 0 matters in the distortion pass, where
    // derivatives are undefined after a discard.
    const std::string text = kind == SourceKind::TextureArray ? R"(
uniform sampler2DArray source;
uniform float sourceLayer;
vec4 sampleSource(vec2 coordinates) { return textureLod(source, vec3(coordinates, sourceLayer), 0.0); }
)"
                                                              : R"(
uniform sampler2D source;
vec4 sampleSource(vec2 coordinates) { return textureLod(source, coordinates, 0.0); }
)";
    // The sample is taken first and dropped where inside is false. The h.z test is needed because
    // a direction behind the eye can still have a quotient within the region. The bounds test uses
    // the unclamped coordinates, as clamping would hide an overshoot.
    return text + R"(
// The image's region in texture coordinates (low s, t, high s, t), and the
// same inset by half a texel: samples stay inside it.
uniform vec4 sourceBounds;
uniform vec4 sampleBounds;
// How the image's alpha is read (0: opaque, 1: premultiplied, 2: not premultiplied).
uniform int alphaMode;

// Premultiplied colour; transparent black outside the region and behind
// the image's eye (w not above 0).
vec4 regionColour(vec3 h)
{
    vec2 coordinates = h.xy / h.z;
    vec4 c = sampleSource(clamp(coordinates, sampleBounds.xy, sampleBounds.zw));
    bool inside = h.z > 0.0 && all(greaterThanEqual(coordinates, sourceBounds.xy)) &&
                  all(lessThanEqual(coordinates, sourceBounds.zw));
    float alpha = alphaMode == 0 ? 1.0 : c.a;
    return inside ? vec4(c.rgb * (alphaMode == 2 ? alpha : 1.0), alpha) : vec4(0.0);
}
)";
}

} // namespace

std::string projectionVertex()
{
    // Vertices 0, 1 and 2 land at (-1, -1), (3, -1) and (-1, 3), one triangle covering the whole
    // viewport. eyeUv reaches 2 at the far corners, and its visible part is 0 to 1; scale 0.5 and
    // offset 0.5 turn that into tangents -1 to 1. The scale must not be 0.
    return std::string(version) + eyeMapping + R"(
// A direction of the eye image (tangents, y down; 1) into the projection
// view's homogeneous texture coordinates: linear across the eye image, so
// made per vertex and interpolated.
uniform mat3 eyeToImage;
out vec3 imageCoordinates;
void main()
{
    vec2 corner = vec2(float((gl_VertexID & 1) * 4) - 1.0, float((gl_VertexID & 2) * 2) - 1.0);
    vec2 eyeUv = corner * 0.5 + 0.5;
    vec2 t = (eyeUv - eyeUvScaleOffset.zw) / eyeUvScaleOffset.xy;
    imageCoordinates = eyeToImage * vec3(t, 1.0);
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";
}

std::string projectionFragment(SourceKind kind)
{
    // The division waits for this stage: the homogeneous values are linear across the triangle,
    // their quotients in general are not.
    return std::string(version) + regionSampling(kind) + R"(
in vec3 imageCoordinates;
out vec4 colour;
void main()
{
    colour = regionColour(imageCoordinates);
}
)";
}

std::string quadVertex()
{
    // Vertex ids 0 to 3 follow triangle strip order. With w = -p.z the hardware divides,
    // interpolates quadUv in perspective and clips what lies behind the eye. With scale and offset
    // 0.5, point (1, 1, -2) becomes (1, -1, 0, 2), so ndc (0.5, -0.5): up in the eye's frame is
    // towards row 0.
    return std::string(version) + eyeMapping + R"(
// The quad's plane (meters, centred, facing +z) into the eye's frame.
uniform mat4 quadToEye;
uniform vec2 quadSize;
out vec2 quadUv;
void main()
{
    vec2 corner = vec2(float(gl_VertexID & 1), float((gl_VertexID >> 1) & 1));
    quadUv = corner;
    vec4 p = quadToEye * vec4((corner - 0.5) * quadSize, 0.0, 1.0);
    float w = -p.z;
    vec2 ndcScale = 2.0 * eyeUvScaleOffset.xy;
    vec2 ndcOffset = 2.0 * eyeUvScaleOffset.zw - 1.0;
    gl_Position = vec4(p.x * ndcScale.x + ndcOffset.x * w, -p.y * ndcScale.y + ndcOffset.y * w, 0.0, w);
}
)";
}

std::string quadFragment(SourceKind kind)
{
    return std::string(version) + layerSampling(kind) + R"(
in vec2 quadUv;
out vec4 colour;
void main()
{
    colour = layerColour(quadUv);
}
)";
}

std::string distortionMapVertex()
{
    return std::string(version) + R"(
// A mesh vertex: window position (x, y), time-warp weight, vignette; and the
// directions (tangents, y down) red, green and blue are taken from.
in vec4 vertex;
in vec2 redDirection;
in vec2 greenDirection;
in vec2 blueDirection;
out vec4 redGreen;
out vec4 blueWeightVignette;
void main()
{
    redGreen = vec4(redDirection, greenDirection);
    blueWeightVignette = vec4(blueDirection, vertex.zw);
    gl_Position = vec4(vertex.xy, 0.0, 1.0);
}
)";
}

std::string distortionMapFragment()
{
    // The values are written raw, and tangents can be negative or above 1, so the target's format
    // must hold such numbers.
    return std::string(version) + R"(
// 0: the red and green directions; 1: the blue direction, the time-warp
// weight and the vignette.
uniform int part;
in vec4 redGreen;
in vec4 blueWeightVignette;
out vec4 colour;
void main()
{
    colour = part == 0 ? redGreen : blueWeightVignette;
}
)";
}

std::string distortionVertex()
{
    return std::string(version) + R"(
// One triangle over the viewport: the eye's part of the panel.
void main()
{
    vec2 corner = vec2(float((gl_VertexID & 1) * 4) - 1.0, float((gl_VertexID & 2) * 2) - 1.0);
    gl_Position = vec4(corner, 0.0, 1.0);
}
)";
}

std::string distortionFragment(SourceKind kind)
{
    // Pixel centres lie at .5, so with mapOrigin.x = 100, window x 100.5 becomes 0.5 and truncates
    // to texel 0. Weight 0 gives warpStart, 1 gives warpEnd. The vignette scales linear light, so
    // it comes before the encoding, which maps 0.0625 (t = 0.5) to about 0.277. Premultiplied
    // colour needs no further step to stand over black.
    return std::string(version) + regionSampling(kind) + R"(
// The eye's distortion map (DistortionMap): per panel pixel, from the map's
// texel (0, 0) at window pixel mapOrigin on.
uniform sampler2D redGreenMap;
uniform sampler2D blueWeightVignetteMap;
uniform vec2 mapOrigin;
// A direction (tangents, y down; 1) into homogeneous texture coordinates of
// the image read (s w, t w, w; w > 0 in front of the image's eye): the
// head's rotation since the pose the eye's picture was made for, at the
// start and the end of the eye's scan-out, then the turn into the image's
// frame and the image's field of view and region. All of it is one matrix
// per end, made once per refresh on the CPU, so each pixel and colour costs
// a matrix product and one division.
uniform mat3 warpStart;
uniform mat3 warpEnd;
out vec4 colour;

// sRGB's curve 1.055 c^(1/2.4) - 0.055 as a polynomial in c^(1/4), within
// 0.01 of a level of 255 from 0.0031308 to 1: two square roots and four
// multiply-adds, where pow costs a logarithm and an exponential per channel.
vec3 srgbEncoded(vec3 linear)
{
    vec3 c = clamp(linear, 0.0, 1.0);
    vec3 t = sqrt(sqrt(c));
    vec3 curve = (((0.081361175 * t - 0.335559104) * t + 1.12271646) * t + 0.196127785) * t - 0.0646109147;
    return mix(c * 12.92, curve, step(vec3(0.0031308), c));
}

void main()
{
    ivec2 texel = ivec2(gl_FragCoord.xy - mapOrigin);
    vec4 redGreen = texelFetch(redGreenMap, texel, 0);
    vec4 blueWeightVignette = texelFetch(blueWeightVignetteMap, texel, 0);
    // A pixel the mesh does not cover (-1), or beyond the lens's reach (0),
    // keeps the panel's black; the rasteriser skips the rest for groups of
    // such pixels.
    if (blueWeightVignette.w <= 0.0)
        discard;
    mat3 warp = warpStart + (warpEnd - warpStart) * blueWeightVignette.z;
    // Each colour over black from where its own direction is seen.
    vec3 linear = vec3(regionColour(warp * vec3(redGreen.xy, 1.0)).r, regionColour(warp * vec3(redGreen.zw, 1.0)).g,
                       regionColour(warp * vec3(blueWeightVignette.xy, 1.0)).b);
    colour = vec4(srgbEncoded(linear * blueWeightVignette.w), 1.0);
}
)";
}

} // namespace LVR::OpenXR::CompositorShaders
