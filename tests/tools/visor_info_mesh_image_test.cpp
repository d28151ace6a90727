// visor-info --mesh-image against a real tracking-service: a picture per eye,
// the size of the eye's panel viewport, that shows something; the folder is
// made when missing, and one that cannot be made fails with exit code 1.
#include "service/visor_service_fixture.h"
#include "tools/visor_info_run.h"

#include <cairo.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>

namespace LVR::Test {
namespace {

using VisorInfoMeshImageTest = VisorServiceFixture;

// Runs visor-info with --mesh-image and reads the PNG files back with cairo to check their size
// and that something is drawn in them. Picture boils a file down to its size, its set of distinct
// pixel values and two sample pixels. The first test opens the headset itself, because the sizes
// it expects come from the descriptor; the second needs only the service and a path that cannot
// become a folder.
struct Picture {
    int width = 0, height = 0;
    std::set<uint32_t> values; // distinct pixel values
    uint32_t centre = 0, corner = 0;
};

// Decodes the PNG; width 0 when it cannot be read.
Picture readPicture(const std::filesystem::path& path)
{
    Picture p;
    cairo_surface_t* surface = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
        // Cairo asks for a flush before the pixel memory is read directly.
        cairo_surface_flush(surface);
        p.width = cairo_image_surface_get_width(surface);
        p.height = cairo_image_surface_get_height(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const unsigned char* data = cairo_image_surface_get_data(surface);
        // Rows may be padded, so a row starts at y · stride, not y · width · 4: with a stride of
        // 3840, pixel (10, 2) lies at byte 7680 + 40 = 7720.
        auto pixel = [&](int x, int y) { return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4); };
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                p.values.insert(pixel(x, y));
        p.centre = pixel(p.width / 2, p.height / 2);
        p.corner = pixel(0, 0);
    }
    // Cairo returns a surface object even when reading fails, so it is destroyed on both paths.
    cairo_surface_destroy(surface);
    return p;
}

TEST_F(VisorInfoMeshImageTest, EachEyesMeshIsDrawnIntoAFolderMadeForIt)
{
    startService({"--model", "hx2"});
    HmdDescriptor* hmd = startAndOpen();
    ASSERT_NE(hmd, nullptr);
    const std::filesystem::path folder = home.path() / "pictures" / "mesh";

    const VisorInfoRun run = runVisorInfo({"--json", "--mesh-image", folder.string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    const nlohmann::json doc = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << run.out;
    EXPECT_EQ(doc.at("meshImages"),
              nlohmann::json({(folder / "mesh-left.png").string(), (folder / "mesh-right.png").string()}));

    const char* names[2] = {"mesh-left.png", "mesh-right.png"};
    for (EyeIndex eye : {0, 1}) {
        SCOPED_TRACE(names[eye]);
        const PixelSize panelHalf = visorEyeRenderParams(hmd, eye, hmd->recommendedFov[eye]).panelViewport.size;
        const Picture picture = readPicture(folder / names[eye]);
        EXPECT_EQ(picture.width, panelHalf.width);
        EXPECT_EQ(picture.height, panelHalf.height);
        // A blank picture has one value and a flat two-colour one has two, so more than 50 needs
        // shades in between.
        EXPECT_GT(picture.values.size(), 50u) << "shaded and antialiased, not blank";
        EXPECT_NE(picture.centre, picture.corner) << "the lit mesh against the background";
    }
}

TEST_F(VisorInfoMeshImageTest, AFolderThatCannotBeMadeFailsWithOneLine)
{
    startService({"--model", "hx2"});
    const std::filesystem::path file = home.path() / "a-file";
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // program runs. A plain file as parent makes creating the folder fail whatever the user's
    // rights.
    std::ofstream(file) << "not a folder\n";

    const VisorInfoRun run = runVisorInfo({"--mesh-image", (file / "mesh").string()});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "") << "no report after a failure";
    const std::vector<std::string> lines = linesOf(run.err);
    ASSERT_EQ(lines.size(), 1u) << run.err;
    // Only the start of the line is compared, which leaves the wording after the path open.
    EXPECT_EQ(lines[0].rfind("visor-info: cannot make the folder " + (file / "mesh").string(), 0), 0u) << lines[0];
}

} // namespace
} // namespace LVR::Test
