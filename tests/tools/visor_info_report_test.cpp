// visor-info's description of the headset, as text and as JSON, against the
// descriptor and the stereo set-up that the public interface gives this test
// for the same tracking-service (HX2 and HX1).
#include "service/visor_service_fixture.h"
#include "tools/visor_info_run.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <map>

namespace LVR::Test {
namespace {

// Compares what visor-info prints with figures the test gets through its own open headset on the
// same service. SetUp starts the service for one model, opens the headset and fills `expected`,
// which both tests then only read. The text test cuts the output into sections, finds values by
// their labels and scans them back into numbers, with tolerances for the rounding of printed
// decimals. The JSON test looks values up by key and expects equal floats, allowing a tiny
// difference only for degrees. Both turn the printed capability names back into bits and compare
// these with the descriptor's words.
constexpr double ToDegrees = 180.0 / 3.14159265358979323846;
// The version the project builds, which the report names as the library's.
const std::string LibraryVersion = LVR_PROJECT_VERSION;

// The named capability constants of the public header.
const std::map<std::string, uint32_t> HeaderNames = {
    {"HmdCap_AlwaysReported", HmdCap_AlwaysReported},
    {"HmdCap_ExtendedDesktop", HmdCap_ExtendedDesktop},
    {"HmdCap_HX2ServiceOnly", HmdCap_HX2ServiceOnly},
    {"HmdCap_HX2FrameClockReset", HmdCap_HX2FrameClockReset},
    {"HmdCap_NoWaitForSync", HmdCap_NoWaitForSync},
    {"HmdCap_NoMirrorToWindow", HmdCap_NoMirrorToWindow},
    {"TrackingCap_AlwaysOffered", TrackingCap_AlwaysOffered},
    {"TrackingCap_HX2Offered", TrackingCap_HX2Offered},
    {"DistortionCap_AlwaysOffered", DistortionCap_AlwaysOffered},
    {"DistortionCap_HX2Offered", DistortionCap_HX2Offered},
};

// The bits the listed names stand for; a name the header does not have
// fails the test.
uint32_t bitsOfNames(const std::vector<std::string>& names)
{
    uint32_t bits = 0;
    for (const std::string& name : names) {
        const auto found = HeaderNames.find(name);
        // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a
        // value, so the end iterator is checked again before it is dereferenced.
        EXPECT_NE(found, HeaderNames.end()) << name;
        if (found != HeaderNames.end())
            bits |= found->second;
    }
    return bits;
}

// One parameter of the suite. `option` is passed to --model and also becomes the end of the test's
// name, so it must be unique and hold only letters, digits and underscores.
struct Model {
    const char* option;
    int32_t kind;
    const char* kindName;
};

// What an application following the interface's calling order sets up for
// one eye: the figures visor-info must show.
struct EyeExpectation {
    // The recommended field of view is also the input for the texture size, the render parameters
    // and the UV figures below; the widest one is only compared.
    FovTangents recommended, widest;
    PixelSize textureSize;
    EyeRenderParams params;
    // This eye's part of the texture that both eyes share, in pixels.
    PixelRect textureViewport;
    UvScaleOffset uv;
};

struct Expectation {
    PixelSize renderTexture;
    EyeExpectation eyes[2];
};

// One texture with both eyes side by side, as the demo sets it up.
Expectation expectationFor(HmdDescriptor* hmd)
{
    Expectation e;
    for (EyeIndex eye : {0, 1}) {
        e.eyes[eye].recommended = hmd->recommendedFov[eye];
        e.eyes[eye].widest = hmd->widestFov[eye];
        e.eyes[eye].textureSize = visorRecommendedEyeTextureSize(hmd, eye, hmd->recommendedFov[eye], 1.0f);
        e.eyes[eye].params = visorEyeRenderParams(hmd, eye, hmd->recommendedFov[eye]);
    }
    // The widths add up because the eyes lie side by side; the height is that of the taller eye,
    // so that both fit.
    const int32_t width = e.eyes[0].textureSize.width + e.eyes[1].textureSize.width;
    const int32_t height = std::max(e.eyes[0].textureSize.height, e.eyes[1].textureSize.height);
    e.renderTexture = {width, height};
    e.eyes[0].textureViewport = {{0, 0}, {width / 2, height}};
    // With an odd width the middle column belongs to neither eye: for 2365 the left eye has
    // columns 0 to 1181 and the right eye 1183 to 2364. Starting at width / 2 would give other UV
    // offsets.
    e.eyes[1].textureViewport = {{(width + 1) / 2, 0}, {width / 2, height}};
    // This needs a second loop: the UV figures depend on the whole texture's size, which is known
    // only after both eyes' sizes.
    for (EyeIndex eye : {0, 1})
        visorEyeUvScaleOffset(hmd->recommendedFov[eye], e.renderTexture, e.eyes[eye].textureViewport, &e.eyes[eye].uv);
    return e;
}

// GoogleTest finds this function through the namespace of Model, so it must stay in the same one.
// Without it, a failing parameter would be shown as raw bytes.
void PrintTo(const Model& model, std::ostream* out) { *out << model.option; }

// Each test runs once for each Model, with a fresh fixture object and so its own service start and
// its own expectations.
class VisorInfoReportTest : public VisorServiceFixture, public ::testing::WithParamInterface<Model> {
protected:
    void SetUp() override
    {
        VisorServiceFixture::SetUp();
        startService({"--model", GetParam().option});
        hmd = startAndOpen();
        // A fatal failure in SetUp makes GoogleTest skip the test body, which is why the tests use
        // `hmd` without a null check. The kind is checked next, so that a service running another
        // model is not mistaken for a wrong report.
        ASSERT_NE(hmd, nullptr);
        ASSERT_EQ(hmd->kind, GetParam().kind);
        expected = expectationFor(hmd);
    }

    HmdDescriptor* hmd = nullptr;
    Expectation expected;
};

// --- reading the text report ---

std::string trim(const std::string& s)
{
    // Only spaces are cut, not tabs. "  a b " has its first other character at 2 and its last at
    // 4, which gives the three characters "a b"; text that is empty or all spaces gives an empty
    // string.
    const size_t first = s.find_first_not_of(' ');
    const size_t last = s.find_last_not_of(' ');
    return first == std::string::npos ? std::string() : s.substr(first, last - first + 1);
}

// The lines from the one that starts with `first` up to (not including) the
// next one that starts with `end` (or the end).
std::vector<std::string> section(const std::vector<std::string>& lines, const std::string& first,
                                 const std::string& end)
{
    std::vector<std::string> part;
    bool inside = false;
    for (const std::string& line : lines) {
        // rfind with position 0 tests for a prefix. The opening line is never tested against
        // `end`, so it is always kept; when no line starts with `first`, the result is empty.
        if (!inside && line.rfind(first, 0) == 0)
            inside = true;
        else if (inside && !end.empty() && line.rfind(end, 0) == 0)
            break;
        if (inside)
            part.push_back(line);
    }
    return part;
}

// The value of the first line labelled `label` after the first line labelled
// `after` (empty: from the start): the text after the label and its padding.
std::string field(const std::vector<std::string>& lines, const std::string& label, const std::string& after = "")
{
    bool searching = after.empty();
    for (const std::string& line : lines) {
        const std::string text = trim(line);
        if (!searching) {
            // The two spaces ask for the padding after a label, so "display" does not match a line
            // that begins with "display kind". The `after` line itself is skipped, and the search
            // for the label starts on the next one.
            searching = text.rfind(after + "  ", 0) == 0;
            continue;
        }
        if (text.rfind(label + "  ", 0) == 0)
            return trim(text.substr(label.size()));
    }
    // The empty result makes a caller's sscanf fail as well, so a missing line is reported here by
    // name and then again where its value is read.
    ADD_FAILURE() << "no line '" << label << "' after '" << after << "'";
    return {};
}

FovTangents tangentsIn(const std::string& text)
{
    // Values that sscanf does not reach keep -1 instead of being left unset, since EXPECT lets the
    // function go on to return them.
    FovTangents t{-1, -1, -1, -1};
    EXPECT_EQ(std::sscanf(text.c_str(), "up %f down %f left %f right %f", &t.up, &t.down, &t.left, &t.right), 4)
        << text;
    return t;
}

// Printed with five decimals.
void expectTangents(const FovTangents& printed, const FovTangents& actual)
{
    // Rounding to five decimals is off by at most 5e-6; the bound is slightly wider to leave room
    // for float error. 1.234567 printed as 1.23457 is off by 3e-6.
    EXPECT_NEAR(printed.up, actual.up, 6e-6);
    EXPECT_NEAR(printed.down, actual.down, 6e-6);
    EXPECT_NEAR(printed.left, actual.left, 6e-6);
    EXPECT_NEAR(printed.right, actual.right, 6e-6);
}

void expectDegrees(const std::string& text, const FovTangents& fov)
{
    float up = 0, down = 0, left = 0, right = 0;
    // The degree signs are matched as literal bytes, so the program's output and this source must
    // use the same encoding. The 0.006 below covers rounding to two decimals, at most 0.005; a
    // tangent of 1 must read as 45.00.
    ASSERT_EQ(std::sscanf(text.c_str(), "up %f° down %f° left %f° right %f°", &up, &down, &left, &right), 4) << text;
    EXPECT_NEAR(up, std::atan(double(fov.up)) * ToDegrees, 0.006);
    EXPECT_NEAR(down, std::atan(double(fov.down)) * ToDegrees, 0.006);
    EXPECT_NEAR(left, std::atan(double(fov.left)) * ToDegrees, 0.006);
    EXPECT_NEAR(right, std::atan(double(fov.right)) * ToDegrees, 0.006);
}

PixelRect rectIn(const std::string& text)
{
    // The text gives the size before the origin, while PixelRect holds the origin first, so the
    // arguments below are not in member order.
    PixelRect r{{-1, -1}, {-1, -1}};
    EXPECT_EQ(std::sscanf(text.c_str(), "%d × %d at (%d, %d)", &r.size.width, &r.size.height, &r.origin.x,
                          &r.origin.y),
              4)
        << text;
    return r;
}

void expectRect(const PixelRect& a, const PixelRect& b)
{
    EXPECT_EQ(a.origin.x, b.origin.x);
    EXPECT_EQ(a.origin.y, b.origin.y);
    EXPECT_EQ(a.size.width, b.size.width);
    EXPECT_EQ(a.size.height, b.size.height);
}

// The names after the hex word of a capability line and its continuation
// lines (which begin with '|').
std::vector<std::string> capabilityNames(const std::vector<std::string>& lines, const std::string& label,
                                         std::string& hex)
{
    std::vector<std::string> names;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string text = trim(lines[i]);
        if (text.rfind(label + "  ", 0) != 0)
            continue;
        // For "hmd  0x0003  A | B" followed by "| C", `hex` becomes "0x0003" and `rest` grows to "
        // A | B | C". The continuation's own bar serves as the separator. A word without names
        // leaves `rest` empty, so the list is empty too.
        std::string rest = trim(text.substr(label.size()));
        hex = rest.substr(0, rest.find(' '));
        rest = rest.substr(hex.size());
        for (size_t j = i + 1; j < lines.size() && trim(lines[j]).rfind("|", 0) == 0; ++j)
            rest += " " + trim(lines[j]);
        size_t start = 0;
        // Splits at the bars and drops empty pieces. `start` may equal the size when the text ends
        // in a bar; substr then still gives an empty string rather than throwing.
        while (start <= rest.size()) {
            const size_t bar = rest.find('|', start);
            const std::string name = trim(rest.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
            if (!name.empty())
                names.push_back(name);
            if (bar == std::string::npos)
                break;
            start = bar + 1;
        }
        return names;
    }
    ADD_FAILURE() << "no capability line " << label;
    return names;
}

std::string hex(uint32_t value)
{
    // The width is a minimum: 0x33 becomes "0x0033", and a value above 0xFFFF simply takes more
    // digits. The longest result, ten characters and the terminator, fits.
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", value);
    return text;
}

TEST_P(VisorInfoReportTest, TheTextReportShowsTheDescriptorAndEachEyesSetUp)
{
    const VisorInfoRun run = runVisorInfo({});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = linesOf(run.out);
    ASSERT_FALSE(lines.empty());

    EXPECT_EQ(lines[0], std::string(hmd->productName) + " by " + hmd->manufacturer);
    EXPECT_EQ(field(lines, "kind"), std::to_string(hmd->kind) + " (" + GetParam().kindName + ")");
    EXPECT_EQ(field(lines, "serial number"), hmd->serialNumber);
    EXPECT_EQ(field(lines, "library"), LibraryVersion);
    EXPECT_EQ(field(lines, "firmware"), std::to_string(hmd->firmwareMajor) + "." + std::to_string(hmd->firmwareMinor));
    EXPECT_EQ(field(lines, "usb vendor, product"), hex(hmd->vendorId) + ", " + hex(hmd->productId));
    EXPECT_EQ(field(lines, "panel"), std::to_string(hmd->resolution.width) + " × " +
                                         std::to_string(hmd->resolution.height) + " pixels at (" +
                                         std::to_string(hmd->desktopPosition.x) + ", " +
                                         std::to_string(hmd->desktopPosition.y) + ") on the desktop");
    EXPECT_EQ(field(lines, "display"), std::string(hmd->displayDeviceName) + ", id " + std::to_string(hmd->displayId));
    // A far plane of zero is how the descriptor says that there is no position camera, and the
    // report must then say "none" instead of printing zeros.
    if (hmd->cameraFrustumFarZ > 0.0f) {
        char camera[96];
        // The descriptor holds these angles in radians. The line is compared as a whole string, so
        // this format must match the program's in its decimals, signs and spacing.
        std::snprintf(camera, sizeof camera, "%.2f° × %.2f°, %.2f to %.2f m", hmd->cameraFrustumHFov * (180.0 / M_PI),
                      hmd->cameraFrustumVFov * (180.0 / M_PI), hmd->cameraFrustumNearZ, hmd->cameraFrustumFarZ);
        EXPECT_EQ(field(lines, "tracking camera"), camera);
    } else {
        EXPECT_EQ(field(lines, "tracking camera"), "none") << "no position camera";
    }
    const char* eyes[2] = {"left", "right"};
    // The draw order holds eye indices, so {1, 0} must read "right, left".
    EXPECT_EQ(field(lines, "eye draw order"),
              std::string(eyes[hmd->eyeDrawOrder[0]]) + ", " + eyes[hmd->eyeDrawOrder[1]]);

    const struct {
        const char* label;
        uint32_t value;
    } words[] = {{"hmd", hmd->hmdCapabilities},
                 {"tracking", hmd->trackingCapabilities},
                 {"distortion", hmd->distortionCapabilities}};
    // Cutting out this section first keeps the short labels, such as "hmd", from matching a line
    // elsewhere in the report.
    const std::vector<std::string> capabilities = section(lines, "Capabilities", "Render texture");
    for (const auto& word : words) {
        SCOPED_TRACE(word.label);
        std::string printedHex;
        const std::vector<std::string> names = capabilityNames(capabilities, word.label, printedHex);
        // The number and the names are checked separately: a right hex word does not hide a name
        // that is missing or one that stands for a bit not set.
        EXPECT_EQ(printedHex, hex(word.value));
        EXPECT_EQ(bitsOfNames(names), word.value) << "the names stand for every set bit";
    }

    int textureWidth = 0, textureHeight = 0;
    // The string returned by field() lives until the whole expression ends, so its c_str() stays
    // valid while sscanf reads it.
    ASSERT_EQ(std::sscanf(field(lines, "Render texture").c_str(), "%d × %d", &textureWidth, &textureHeight), 2);
    EXPECT_EQ(textureWidth, expected.renderTexture.width);
    EXPECT_EQ(textureHeight, expected.renderTexture.height);

    for (EyeIndex eye : {0, 1}) {
        SCOPED_TRACE(eyes[eye]);
        const EyeExpectation& e = expected.eyes[eye];
        // Both eyes use the same labels, and field() returns the first match, so without this cut
        // the right eye would be compared with the left eye's lines.
        const std::vector<std::string> part = eye == 0 ? section(lines, "Left eye (0)", "Right eye")
                                                       : section(lines, "Right eye (1)", "Distortion");
        ASSERT_FALSE(part.empty());
        expectDegrees(field(part, "recommended fov"), e.recommended);
        // Two lines of an eye's section are labelled "tangents"; the third argument picks the one
        // that follows the named field of view.
        expectTangents(tangentsIn(field(part, "tangents", "recommended fov")), e.recommended);
        expectDegrees(field(part, "widest fov"), e.widest);
        expectTangents(tangentsIn(field(part, "tangents", "widest fov")), e.widest);

        int width = 0, height = 0;
        ASSERT_EQ(std::sscanf(field(part, "texture size").c_str(), "%d × %d", &width, &height), 2);
        EXPECT_EQ(width, e.textureSize.width);
        EXPECT_EQ(height, e.textureSize.height);

        expectRect(rectIn(field(part, "panel viewport")), e.params.panelViewport);
        // "tangents" cannot match this line by mistake, because a label must stand at the start of
        // the trimmed line.
        expectTangents(tangentsIn(field(part, "fov tangents")), e.params.fov);
        float ppx = 0, ppy = 0;
        ASSERT_EQ(std::sscanf(field(part, "pixels per tangent").c_str(), "x %f y %f", &ppx, &ppy), 2);
        // The pixel densities are compared to 0.006, enough for two decimals, while the offsets
        // and UV figures below need five.
        EXPECT_NEAR(ppx, e.params.pixelsPerTangentAtCentre.x, 0.006);
        EXPECT_NEAR(ppy, e.params.pixelsPerTangentAtCentre.y, 0.006);
        Vec3f offset{};
        ASSERT_EQ(std::sscanf(field(part, "view adjust").c_str(), "x %f y %f z %f", &offset.x, &offset.y, &offset.z), 3);
        EXPECT_NEAR(offset.x, e.params.eyeOffset.x, 6e-6);
        EXPECT_NEAR(offset.y, e.params.eyeOffset.y, 6e-6);
        EXPECT_NEAR(offset.z, e.params.eyeOffset.z, 6e-6);

        expectRect(rectIn(field(part, "texture viewport")), e.textureViewport);
        UvScaleOffset uv{};
        ASSERT_EQ(std::sscanf(field(part, "scale").c_str(), "x %f y %f", &uv.scale.x, &uv.scale.y), 2);
        ASSERT_EQ(std::sscanf(field(part, "offset").c_str(), "x %f y %f", &uv.offset.x, &uv.offset.y), 2);
        EXPECT_NEAR(uv.scale.x, e.uv.scale.x, 6e-6);
        EXPECT_NEAR(uv.scale.y, e.uv.scale.y, 6e-6);
        EXPECT_NEAR(uv.offset.x, e.uv.offset.x, 6e-6);
        EXPECT_NEAR(uv.offset.y, e.uv.offset.y, 6e-6);
    }
}

// --- the JSON document: the same figures, exactly ---

void expectJsonTangents(const nlohmann::json& j, const FovTangents& fov)
{
    // Equality works here because a float written with enough digits reads back as the same float.
    // Fewer digits in the JSON output would break these checks.
    EXPECT_EQ(j.at("up").get<float>(), fov.up);
    EXPECT_EQ(j.at("down").get<float>(), fov.down);
    EXPECT_EQ(j.at("left").get<float>(), fov.left);
    EXPECT_EQ(j.at("right").get<float>(), fov.right);
}

void expectJsonFov(const nlohmann::json& j, const FovTangents& fov)
{
    expectJsonTangents(j.at("tangents"), fov);
    const nlohmann::json& d = j.at("degrees");
    EXPECT_NEAR(d.at("up").get<double>(), std::atan(double(fov.up)) * ToDegrees, 1e-9);
    EXPECT_NEAR(d.at("right").get<double>(), std::atan(double(fov.right)) * ToDegrees, 1e-9);
    // The total angle is the sum of the two half angles, not the arctangent of the summed
    // tangents: tangents 1 and 1 give 45 + 45 = 90 degrees, whereas the arctangent of 2 is about
    // 63.4.
    EXPECT_NEAR(d.at("horizontal").get<double>(), (std::atan(double(fov.left)) + std::atan(double(fov.right))) * ToDegrees, 1e-9);
    EXPECT_NEAR(d.at("vertical").get<double>(), (std::atan(double(fov.up)) + std::atan(double(fov.down))) * ToDegrees, 1e-9);
}

void expectJsonRect(const nlohmann::json& j, const PixelRect& r)
{
    EXPECT_EQ(j.at("x").get<int>(), r.origin.x);
    EXPECT_EQ(j.at("y").get<int>(), r.origin.y);
    EXPECT_EQ(j.at("width").get<int>(), r.size.width);
    EXPECT_EQ(j.at("height").get<int>(), r.size.height);
}

void expectJsonBits(const nlohmann::json& j, uint32_t value)
{
    EXPECT_EQ(j.at("value").get<uint32_t>(), value);
    // `unnamed` must be zero, so a capability bit that has no name in the report fails the test
    // even when `value` is right.
    EXPECT_EQ(j.at("unnamed").get<uint32_t>(), 0u);
    EXPECT_EQ(bitsOfNames(j.at("names").get<std::vector<std::string>>()), value);
}

TEST_P(VisorInfoReportTest, TheJsonDocumentHoldsTheSameFigures)
{
    const VisorInfoRun run = runVisorInfo({"--json"});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The parser takes the whole output, so a stray line before or after the document also gives a
    // discarded value.
    const nlohmann::json doc = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << "one JSON document:\n" << run.out;

    EXPECT_EQ(doc.at("productName"), hmd->productName);
    EXPECT_EQ(doc.at("manufacturer"), hmd->manufacturer);
    EXPECT_EQ(doc.at("kind").at("value"), hmd->kind);
    EXPECT_EQ(doc.at("kind").at("name"), GetParam().kindName);
    EXPECT_EQ(doc.at("serialNumber"), hmd->serialNumber);
    EXPECT_EQ(doc.at("libraryVersion"), LibraryVersion);
    EXPECT_EQ(doc.at("vendorId"), hmd->vendorId);
    EXPECT_EQ(doc.at("productId"), hmd->productId);
    EXPECT_EQ(doc.at("firmware").at("major"), hmd->firmwareMajor);
    EXPECT_EQ(doc.at("firmware").at("minor"), hmd->firmwareMinor);
    // Compared with the descriptor's own value, in radians; only the text report turns this angle
    // into degrees.
    EXPECT_EQ(doc.at("cameraFrustum").at("hFov").get<float>(), hmd->cameraFrustumHFov);
    EXPECT_EQ(doc.at("cameraFrustum").at("farZ").get<float>(), hmd->cameraFrustumFarZ);
    expectJsonBits(doc.at("hmdCapabilities"), hmd->hmdCapabilities);
    expectJsonBits(doc.at("trackingCapabilities"), hmd->trackingCapabilities);
    expectJsonBits(doc.at("distortionCapabilities"), hmd->distortionCapabilities);
    EXPECT_EQ(doc.at("eyeDrawOrder"), nlohmann::json({hmd->eyeDrawOrder[0], hmd->eyeDrawOrder[1]}));
    EXPECT_EQ(doc.at("resolution").at("width"), hmd->resolution.width);
    EXPECT_EQ(doc.at("resolution").at("height"), hmd->resolution.height);
    EXPECT_EQ(doc.at("desktopPosition").at("x"), hmd->desktopPosition.x);
    EXPECT_EQ(doc.at("desktopPosition").at("y"), hmd->desktopPosition.y);
    EXPECT_EQ(doc.at("displayDeviceName"), hmd->displayDeviceName);
    EXPECT_EQ(doc.at("displayId"), hmd->displayId);
    EXPECT_EQ(doc.at("renderTextureSize").at("width"), expected.renderTexture.width);
    EXPECT_EQ(doc.at("renderTextureSize").at("height"), expected.renderTexture.height);
    // This run does not ask for pictures, so the key must be absent altogether, not present with
    // an empty list.
    EXPECT_FALSE(doc.contains("meshImages"));

    // The count must be right before the loop, as operator[] on a const JSON array does not check
    // its index.
    ASSERT_EQ(doc.at("eyes").size(), 2u);
    for (EyeIndex eye : {0, 1}) {
        SCOPED_TRACE(eye);
        const nlohmann::json& j = doc.at("eyes")[eye];
        const EyeExpectation& e = expected.eyes[eye];
        EXPECT_EQ(j.at("eye"), eye);
        expectJsonFov(j.at("recommendedFov"), e.recommended);
        expectJsonFov(j.at("widestFov"), e.widest);
        EXPECT_EQ(j.at("recommendedTextureSize").at("width"), e.textureSize.width);
        EXPECT_EQ(j.at("recommendedTextureSize").at("height"), e.textureSize.height);
        const nlohmann::json& p = j.at("renderParams");
        expectJsonRect(p.at("panelViewport"), e.params.panelViewport);
        expectJsonTangents(p.at("fov"), e.params.fov);
        EXPECT_EQ(p.at("pixelsPerTangentAtCentre").at("x").get<float>(), e.params.pixelsPerTangentAtCentre.x);
        EXPECT_EQ(p.at("pixelsPerTangentAtCentre").at("y").get<float>(), e.params.pixelsPerTangentAtCentre.y);
        EXPECT_EQ(p.at("eyeOffset").at("x").get<float>(), e.params.eyeOffset.x);
        EXPECT_EQ(p.at("eyeOffset").at("y").get<float>(), e.params.eyeOffset.y);
        EXPECT_EQ(p.at("eyeOffset").at("z").get<float>(), e.params.eyeOffset.z);
        const nlohmann::json& uv = j.at("uvScaleOffset");
        // The rectangle is the one the UV figures were worked out for, so a mismatch here explains
        // a mismatch in the scale and offset below.
        expectJsonRect(uv.at("textureViewport"), e.textureViewport);
        EXPECT_EQ(uv.at("scale").at("x").get<float>(), e.uv.scale.x);
        EXPECT_EQ(uv.at("scale").at("y").get<float>(), e.uv.scale.y);
        EXPECT_EQ(uv.at("offset").at("x").get<float>(), e.uv.offset.x);
        EXPECT_EQ(uv.at("offset").at("y").get<float>(), e.uv.offset.y);
    }
}

// Both tests run for both models, four cases in all. The last argument ends each name with the
// option, such as "/hx2", in place of a bare index.
INSTANTIATE_TEST_SUITE_P(Models, VisorInfoReportTest,
                         ::testing::Values(Model{"hx2", HmdKind_HX2, "HmdKind_HX2"},
                                           Model{"hx1", HmdKind_HX1, "HmdKind_HX1"}),
                         [](const ::testing::TestParamInfo<Model>& info) { return std::string(info.param.option); });

} // namespace
} // namespace LVR::Test
