// The compositor's GLSL (3.30 core). Composition into an eye image works in
// linear light on premultiplied colour; the panel pass encodes sRGB itself.
#pragma once

#include <string>

namespace LVR::OpenXR::CompositorShaders {

// Layer programs read their image as a sampler2D, or as one layer of a
// sampler2DArray.
enum class SourceKind { Texture2D, TextureArray };

// A projection view re-projected into the eye image: a full-image triangle.
std::string projectionVertex();
std::string projectionFragment(SourceKind kind);
// A quad in the eye's frame.
std::string quadVertex();
std::string quadFragment(SourceKind kind);
// The lens-distortion mesh drawn into an eye's distortion map, one part
// (two values per direction, four per texel) at a time.
std::string distortionMapVertex();
std::string distortionMapFragment();
// An image through the eye's distortion map onto the panel, with time-warp,
// chromatic correction, vignette and sRGB encoding: the eye image, or the
// application's own image when a projection layer is all the frame shows.
std::string distortionVertex();
std::string distortionFragment(SourceKind kind);

} // namespace LVR::OpenXR::CompositorShaders
