// What visor-info shows about an opened HMD, gathered once through the
// public interface: the descriptor and, per eye, the render set-up that an
// application following the interface's calling order would make.
#pragma once

#include "lvr/visor.h"

namespace LVR::VisorInfo {

struct EyeFacts {
    EyeIndex eye = 0;
    FovTangents recommendedFov{};
    FovTangents widestFov{};
    // At 1.0 render pixels per panel pixel, for the recommended field.
    PixelSize recommendedTextureSize{};
    // For the recommended field.
    EyeRenderParams renderParams{};
    // The eye's part of the shared render texture, and the UV scale and
    // offset that sample it.
    PixelRect textureViewport{};
    UvScaleOffset uvScaleOffset{};
};

struct HmdFacts {
    HmdDescriptor* hmd = nullptr;
    // One texture holding both eyes side by side: the two recommended widths
    // added, the larger recommended height.
    PixelSize renderTextureSize{};
    EyeFacts eyes[2];
};

HmdFacts gatherFacts(HmdDescriptor* hmd);

// A field of view as angles from the view axis, degrees, and its two spans.
struct FovDegrees {
    double up, down, left, right;
    double horizontal, vertical;
};

FovDegrees fovDegrees(const FovTangents& fov);

// "left" or "right".
const char* eyeName(EyeIndex eye);

} // namespace LVR::VisorInfo
