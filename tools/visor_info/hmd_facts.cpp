/*
 * Collects an opened HMD's optics and render set-up, which the text report, the JSON report and
 * the mesh pictures then read. The runtime is asked per eye first, the two texture sizes fix the
 * shared texture, and only then can the UV mapping be computed. The facts keep the HMD pointer
 * itself, so they are usable only while that HMD stays open.
 */
#include "tools/visor_info/hmd_facts.h"

#include "tools/visor_info/text_format.h"

#include <algorithm>
#include <cmath>

namespace LVR::VisorInfo {

HmdFacts gatherFacts(HmdDescriptor* hmd)
{
    HmdFacts facts;
    facts.hmd = hmd;
    for (EyeIndex eye : {0, 1}) {
        EyeFacts& e = facts.eyes[eye];
        e.eye = eye;
        e.recommendedFov = hmd->recommendedFov[eye];
        e.widestFov = hmd->widestFov[eye];
        e.recommendedTextureSize = visorRecommendedEyeTextureSize(hmd, eye, e.recommendedFov, 1.0f);
        e.renderParams = visorEyeRenderParams(hmd, eye, e.recommendedFov);
    }
    const PixelSize left = facts.eyes[0].recommendedTextureSize, right = facts.eyes[1].recommendedTextureSize;
    // Both eyes get half of the summed width. An odd sum leaves a free column between them: 1182 +
    // 1183 = 2365 gives 1182 each, with the right eye starting at 1183.
    const int32_t width = left.width + right.width;
    const int32_t height = std::max(left.height, right.height);
    facts.renderTextureSize = {width, height};
    facts.eyes[0].textureViewport = {{0, 0}, {width / 2, height}};
    facts.eyes[1].textureViewport = {{(width + 1) / 2, 0}, {width / 2, height}};
    for (EyeFacts& e : facts.eyes)
        visorEyeUvScaleOffset(e.recommendedFov, facts.renderTextureSize, e.textureViewport, &e.uvScaleOffset);
    return facts;
}

FovDegrees fovDegrees(const FovTangents& fov)
{
    FovDegrees d;
    d.up = std::atan(double(fov.up)) * DegreesPerRadian;
    d.down = std::atan(double(fov.down)) * DegreesPerRadian;
    d.left = std::atan(double(fov.left)) * DegreesPerRadian;
    d.right = std::atan(double(fov.right)) * DegreesPerRadian;
    d.horizontal = d.left + d.right;
    d.vertical = d.up + d.down;
    return d;
}

const char* eyeName(EyeIndex eye) { return eye == 0 ? "left" : "right"; }

} // namespace LVR::VisorInfo
