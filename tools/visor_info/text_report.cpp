/*
 * Lays out the gathered HMD facts as readable text, appended piece by piece to one string.
 * textReport writes the descriptor's lines, the capability words, the shared render texture, a
 * section per eye and the list of mesh pictures. Nearly all of it goes through line(), which keeps
 * the values in one column, and bitsText wraps long name lists to fit under that column. Nothing
 * is printed here; the caller gets the finished string.
 */
#include "tools/visor_info/text_report.h"

#include "tools/visor_info/bit_names.h"
#include "tools/visor_info/text_format.h"

#include <cmath>

namespace LVR::VisorInfo {

namespace {


// One "  label   value" line; labels are indented by `indent` and padded so
// that the values of a section line up.
void line(std::string& out, int indent, const char* label, const std::string& value)
{
    // Indent and label together fill 24 columns: at indent 2 the label is padded to 22, at indent
    // 4 to 20. A longer label is not cut but pushes its value to the right.
    const int width = 24 - indent;
    out += formatText("%*s%-*s%s\n", indent, "", width, label, value.c_str());
}

// The word in hex, then the names of its set bits; long lists go on over
// more lines, under the first name.
std::string bitsText(uint32_t value, std::span<const NamedBits> names)
{
    // Values start at column 24 and the hex word is padded to 9, so names begin at column 33.
    // Changing the padding in line() or below means changing this sum.
    constexpr size_t NamesColumn = 24 + 9, Width = 100;
    const DecodedBits decoded = decodeBits(value, names);
    std::vector<std::string> parts = decoded.names;
    // Set bits without a name are added as one last hex entry, so no set bit goes unshown.
    if (decoded.unnamed)
        parts.push_back(hexText(decoded.unnamed) + " (unnamed)");
    // Reached when no bit is set; the line then still has a value.
    if (parts.empty())
        parts.push_back("(none)");
    std::string text = formatText("%-9s", hexText(value).c_str());
    size_t column = NamesColumn;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string piece = (i ? " | " : "") + parts[i];
        // The first name is never wrapped, however long. At column 90 an 8-letter name needs 11
        // more with its separator; 101 is over 100, so it moves to a new line and the column
        // becomes 33 + 2 + 8 = 43.
        if (i && column + piece.size() > Width) {
            text += "\n" + std::string(NamesColumn, ' ') + "| " + parts[i];
            column = NamesColumn + 2 + parts[i].size();
        } else {
            text += piece;
            column += piece.size();
        }
    }
    return text;
}

std::string sizeText(PixelSize size) { return formatText("%d × %d", size.width, size.height); }

std::string rectText(PixelRect rect)
{
    return sizeText(rect.size) + formatText(" at (%d, %d)", rect.origin.x, rect.origin.y);
}

void fovLines(std::string& out, const char* label, const FovTangents& fov)
{
    const FovDegrees d = fovDegrees(fov);
    // The last pair is the horizontal and vertical span, left + right and up + down.
    line(out, 2, label,
         formatText("up %6.2f°  down %6.2f°  left %6.2f°  right %6.2f°   %.2f° × %.2f°", d.up, d.down, d.left, d.right,
                    d.horizontal, d.vertical));
    line(out, 4, "tangents",
         formatText("up %7.5f  down %7.5f  left %7.5f  right %7.5f", fov.up, fov.down, fov.left, fov.right));
}

void eyeSection(std::string& out, const EyeFacts& e)
{
    out += formatText("\n%s eye (%d)\n", e.eye == 0 ? "Left" : "Right", e.eye);
    fovLines(out, "recommended fov", e.recommendedFov);
    fovLines(out, "widest fov", e.widestFov);
    line(out, 2, "texture size", sizeText(e.recommendedTextureSize) + " for the recommended fov");

    const EyeRenderParams& p = e.renderParams;
    line(out, 2, "render parameters", "for the recommended fov");
    line(out, 4, "panel viewport", rectText(p.panelViewport));
    line(out, 4, "fov tangents",
         formatText("up %7.5f  down %7.5f  left %7.5f  right %7.5f", p.fov.up, p.fov.down, p.fov.left, p.fov.right));
    line(out, 4, "pixels per tangent",
         formatText("x %.2f  y %.2f at the lens centre", p.pixelsPerTangentAtCentre.x, p.pixelsPerTangentAtCentre.y));
    // tidy gets the same 5 decimals as the format; otherwise a tiny negative offset would print as
    // "-0.00000" because of the forced sign.
    line(out, 4, "view adjust",
         formatText("x %+.5f  y %+.5f  z %+.5f m", tidy(p.eyeOffset.x, 5), tidy(p.eyeOffset.y, 5),
                    tidy(p.eyeOffset.z, 5)));

    const UvScaleOffset& uv = e.uvScaleOffset;
    line(out, 2, "uv scale and offset", "in the render texture");
    line(out, 4, "texture viewport", rectText(e.textureViewport));
    line(out, 4, "scale", formatText("x %+.5f  y %+.5f", tidy(uv.scale.x, 5), tidy(uv.scale.y, 5)));
    line(out, 4, "offset", formatText("x %+.5f  y %+.5f", tidy(uv.offset.x, 5), tidy(uv.offset.y, 5)));
}

} // namespace

// Reads the descriptor through facts.hmd, which must not be null and must still be open.
std::string textReport(const HmdFacts& facts, const std::vector<std::string>& meshImages)
{
    const HmdDescriptor& d = *facts.hmd;
    std::string out = printable(d.productName) + " by " + printable(d.manufacturer) + "\n";
    const char* kind = hmdKindName(d.kind);
    // hmdKindName may give null for a kind, and null must not reach "%s"; the number is printed
    // either way.
    line(out, 2, "kind", formatText("%d (%s)", d.kind, kind ? kind : "unknown"));
    line(out, 2, "library", libraryVersionText());
    line(out, 2, "serial number", printable(d.serialNumber));
    line(out, 2, "firmware", formatText("%u.%u", unsigned(d.firmwareMajor), unsigned(d.firmwareMinor)));
    line(out, 2, "usb vendor, product",
         hexText(d.vendorId) + ", " + hexText(d.productId));
    line(out, 2, "panel",
         sizeText(d.resolution) + formatText(" pixels at (%d, %d) on the desktop", d.desktopPosition.x,
                                             d.desktopPosition.y));
    line(out, 2, "display", printable(d.displayDeviceName) + formatText(", id %d", d.displayId));
    // A headset without a position camera reports an empty frustum.
    const bool hasCamera = d.cameraFrustumFarZ > 0.0f;
    // The frustum angles are in radians and are converted here, while its near and far distances
    // are printed as they are.
    line(out, 2, "tracking camera",
         hasCamera ? formatText("%.2f° × %.2f°, %.2f to %.2f m", d.cameraFrustumHFov * DegreesPerRadian,
                                d.cameraFrustumVFov * DegreesPerRadian, d.cameraFrustumNearZ, d.cameraFrustumFarZ)
                   : std::string("none"));
    // eyeName calls every index but 0 "right".
    line(out, 2, "eye draw order",
         formatText("%s, %s", eyeName(d.eyeDrawOrder[0]), eyeName(d.eyeDrawOrder[1])));

    out += "\nCapabilities\n";
    line(out, 2, "hmd", bitsText(d.hmdCapabilities, HmdCapabilityNames));
    line(out, 2, "tracking", bitsText(d.trackingCapabilities, TrackingCapabilityNames));
    line(out, 2, "distortion", bitsText(d.distortionCapabilities, DistortionCapabilityNames));

    out += "\n";
    // With indent 0 the label is padded to the full 24, so this value lines up with the indented
    // ones.
    line(out, 0, "Render texture",
         sizeText(facts.renderTextureSize) + " pixels, both eyes side by side, pixel density 1.0");
    for (const EyeFacts& e : facts.eyes)
        eyeSection(out, e);

    // The heading appears only when at least one picture was written.
    if (!meshImages.empty()) {
        out += "\nDistortion mesh pictures\n";
        for (const std::string& path : meshImages)
            out += "  " + path + "\n";
    }
    return out;
}

} // namespace LVR::VisorInfo
