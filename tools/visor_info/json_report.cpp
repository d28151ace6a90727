/*
 * Turns the gathered HMD facts into one JSON document, and a document into text. jsonReport reads
 * the descriptor through the facts and nests small builders: eyeJson for each eye, and jsonBits
 * for the capability words. Numbers go in unrounded and names unchanged; bad bytes in them are
 * dealt with only when jsonText dumps the document.
 */
#include "tools/visor_info/json_report.h"

#include "tools/visor_info/text_format.h"

#include <cstring>

namespace LVR::VisorInfo {

namespace {


// A null name becomes JSON null, which a reader can tell from an empty one; building a JSON string
// from a null pointer would be undefined.
Json text(const char* value) { return value ? Json(value) : Json(nullptr); }

Json sizeJson(PixelSize size) { return {{"width", size.width}, {"height", size.height}}; }

Json rectJson(PixelRect rect)
{
    return {{"x", rect.origin.x}, {"y", rect.origin.y}, {"width", rect.size.width}, {"height", rect.size.height}};
}

Json tangentsJson(const FovTangents& fov)
{
    return {{"up", fov.up}, {"down", fov.down}, {"left", fov.left}, {"right", fov.right}};
}

Json fovJson(const FovTangents& fov)
{
    // The degrees are derived from the tangents: 1.0 up and 1.0 down appear as 45 each and a
    // vertical span of 90.
    const FovDegrees d = fovDegrees(fov);
    return {{"tangents", tangentsJson(fov)},
            {"degrees",
             {{"up", d.up},
              {"down", d.down},
              {"left", d.left},
              {"right", d.right},
              {"horizontal", d.horizontal},
              {"vertical", d.vertical}}}};
}

Json eyeJson(const EyeFacts& e)
{
    const EyeRenderParams& p = e.renderParams;
    return {{"eye", e.eye},
            {"name", eyeName(e.eye)},
            {"recommendedFov", fovJson(e.recommendedFov)},
            {"widestFov", fovJson(e.widestFov)},
            {"recommendedTextureSize", sizeJson(e.recommendedTextureSize)},
            {"renderParams",
             {{"panelViewport", rectJson(p.panelViewport)},
              {"fov", tangentsJson(p.fov)},
              {"pixelsPerTangentAtCentre", {{"x", p.pixelsPerTangentAtCentre.x}, {"y", p.pixelsPerTangentAtCentre.y}}},
              {"eyeOffset", {{"x", p.eyeOffset.x}, {"y", p.eyeOffset.y}, {"z", p.eyeOffset.z}}}}},
            {"uvScaleOffset",
             {{"textureViewport", rectJson(e.textureViewport)},
              {"scale", {{"x", e.uvScaleOffset.scale.x}, {"y", e.uvScaleOffset.scale.y}}},
              {"offset", {{"x", e.uvScaleOffset.offset.x}, {"y", e.uvScaleOffset.offset.y}}}}}};
}

} // namespace

Json jsonBits(uint32_t value, std::span<const NamedBits> names)
{
    // Set bits that the table does not name stay visible in "unnamed" instead of being dropped.
    const DecodedBits decoded = decodeBits(value, names);
    return {{"value", value}, {"hex", hexText(value)}, {"names", decoded.names}, {"unnamed", decoded.unnamed}};
}

Json jsonReport(const HmdFacts& facts, const std::vector<std::string>& meshImages)
{
    const HmdDescriptor& d = *facts.hmd;
    // A braced list made only of pairs that start with a string becomes an object; eyeDrawOrder
    // and eyes hold no such pairs and become arrays. The serial number is a fixed array, so
    // strnlen ends it at the terminator or, when there is none, at the array's end.
    Json document = {
        {"productName", text(d.productName)},
        {"manufacturer", text(d.manufacturer)},
        {"kind", {{"value", d.kind}, {"name", text(hmdKindName(d.kind))}}},
        {"libraryVersion", libraryVersionText()},
        {"vendorId", d.vendorId},
        {"productId", d.productId},
        {"serialNumber", std::string(d.serialNumber, strnlen(d.serialNumber, sizeof d.serialNumber))},
        {"firmware", {{"major", d.firmwareMajor}, {"minor", d.firmwareMinor}}},
        {"cameraFrustum",
         {{"hFov", d.cameraFrustumHFov},
          {"vFov", d.cameraFrustumVFov},
          {"nearZ", d.cameraFrustumNearZ},
          {"farZ", d.cameraFrustumFarZ}}},
        {"hmdCapabilities", jsonBits(d.hmdCapabilities, HmdCapabilityNames)},
        {"trackingCapabilities", jsonBits(d.trackingCapabilities, TrackingCapabilityNames)},
        {"distortionCapabilities", jsonBits(d.distortionCapabilities, DistortionCapabilityNames)},
        {"eyeDrawOrder", {d.eyeDrawOrder[0], d.eyeDrawOrder[1]}},
        {"resolution", sizeJson(d.resolution)},
        {"desktopPosition", {{"x", d.desktopPosition.x}, {"y", d.desktopPosition.y}}},
        {"displayDeviceName", text(d.displayDeviceName)},
        {"displayId", d.displayId},
        {"renderTextureSize", sizeJson(facts.renderTextureSize)},
        {"eyes", {eyeJson(facts.eyes[0]), eyeJson(facts.eyes[1])}},
    };
    // Without pictures the key is absent rather than an empty array.
    if (!meshImages.empty())
        document["meshImages"] = meshImages;
    return document;
}

std::string jsonText(const Json& document, int indent)
{
    // A negative indent puts the whole document on one line. Non-ASCII text stays UTF-8 instead of
    // being escaped.
    return document.dump(indent, ' ', false, Json::error_handler_t::replace);
}

} // namespace LVR::VisorInfo
