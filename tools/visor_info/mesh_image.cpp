/*
 * Draws each eye's distortion mesh with cairo and saves it as a PNG. For each eye writeMeshImages
 * has the runtime build the mesh, hands it to writePicture with a PixelMapper sized to the eye's
 * panel viewport, and frees it again. drawMesh uses the mesh twice: its triangles become a mask
 * with the vignette as opacity, and its vertex rows and columns become the grid lines. The first
 * failure ends the run with a reason, and pictures finished before it stay on disk.
 */
#include "tools/visor_info/mesh_image.h"

#include <cairo.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

namespace LVR::VisorInfo {

namespace {

// The mesh is 65 × 65 vertices, row by row. Fine lines follow every row and
// column of vertices, bold ones every MajorStep-th.
constexpr uint32_t MeshSide = 65;
// Divides MeshSide - 1 evenly, so the bold lines run 0, 8, ... 64 and include both outer edges; a
// step of 10 would stop at 60.
constexpr uint32_t MajorStep = 8;

struct Colour {
    double r, g, b;
};
constexpr Colour Background{0.043, 0.055, 0.075};
constexpr Colour Lit{0.16, 0.34, 0.52};  // the lit area at vignette 1
constexpr Colour Line{0.72, 0.90, 1.00}; // grid lines

// Panel pixel of a vertex: screenPos is in window coordinates (the left eye
// covers x -1 ... 0, the right eye 0 ... 1, y up); the picture is the eye's
// half, y down.
struct PixelMapper {
    EyeIndex eye;
    double width, height;
    void operator()(const DistortionGridVertex& v, double& x, double& y) const
    {
        // Stretches the eye's half of the window to -1 ... 1. For the left eye x = -0.5 becomes 0,
        // the middle of the picture; for the right eye x = 0.5 does. At y = 1 the result is row 0,
        // the top.
        const double halfX = eye == 0 ? v.screenPos.x * 2.0 + 1.0 : v.screenPos.x * 2.0 - 1.0;
        x = (halfX + 1.0) * 0.5 * width;
        y = (1.0 - v.screenPos.y) * 0.5 * height;
    }
};

// The vignette as a smoothly shaded mask: one triangle patch per mesh
// triangle, each corner as opaque as its vignette value.
cairo_pattern_t* vignetteMask(const DistortionGrid& grid, const PixelMapper& map)
{
    cairo_pattern_t* mask = cairo_pattern_create_mesh();
    for (uint32_t i = 0; i + 2 < grid.indexCount; i += 3) {
        // A triangle that names a vertex outside the array is left out before its patch is begun,
        // so every begun patch is also ended.
        if (std::max({grid.indices[i], grid.indices[i + 1], grid.indices[i + 2]}) >= grid.vertexCount)
            continue;
        cairo_mesh_pattern_begin_patch(mask);
        for (unsigned k = 0; k < 3; ++k) {
            const DistortionGridVertex& v = grid.vertices[grid.indices[i + k]];
            double x, y;
            map(v, x, y);
            // Only three corners are given; cairo closes the patch back to the first one, which
            // makes it a triangle. Only the alpha of the corner colours matters, as the pattern is
            // used as a mask.
            k == 0 ? cairo_mesh_pattern_move_to(mask, x, y) : cairo_mesh_pattern_line_to(mask, x, y);
            cairo_mesh_pattern_set_corner_color_rgba(mask, k, 0, 0, 0, std::clamp(double(v.vignette), 0.0, 1.0));
        }
        cairo_mesh_pattern_end_patch(mask);
    }
    return mask;
}

// The warped grid: every step-th row and column of vertices as one line.
void gridPath(cairo_t* cr, const DistortionGrid& grid, const PixelMapper& map, uint32_t step)
{
    // The index arithmetic below holds only for the full 65 × 65 = 4225 vertices. With another
    // count the grid lines are missing, but the lit area is still drawn.
    if (grid.vertexCount != MeshSide * MeshSide)
        return;
    for (uint32_t line = 0; line < MeshSide; line += step) {
        for (bool alongRow : {true, false}) {
            for (uint32_t k = 0; k < MeshSide; ++k) {
                const uint32_t index = alongRow ? line * MeshSide + k : k * MeshSide + line;
                double x, y;
                map(grid.vertices[index], x, y);
                k == 0 ? cairo_move_to(cr, x, y) : cairo_line_to(cr, x, y);
            }
        }
    }
}

void drawMesh(cairo_t* cr, const DistortionGrid& grid, const PixelMapper& map)
{
    cairo_set_source_rgb(cr, Background.r, Background.g, Background.b);
    cairo_paint(cr);
    std::unique_ptr<cairo_pattern_t, decltype(&cairo_pattern_destroy)> mask(vignetteMask(grid, map),
                                                                             cairo_pattern_destroy);

    // The panel area the mesh lights, faded by the vignette.
    cairo_set_source_rgb(cr, Lit.r, Lit.g, Lit.b);
    cairo_mask(cr, mask.get());

    // The grid, antialiased: faint everywhere, bright where the vignette is.
    cairo_push_group(cr);
    // Pushing the group saved the drawing state, so these line settings end with the group. Each
    // stroke also clears the path, so the bold pass starts from an empty one.
    cairo_set_antialias(cr, CAIRO_ANTIALIAS_BEST);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_width(cr, 0.6);
    cairo_set_source_rgba(cr, Line.r, Line.g, Line.b, 0.3);
    gridPath(cr, grid, map, 1);
    cairo_stroke(cr);
    cairo_set_line_width(cr, 1.4);
    cairo_set_source_rgb(cr, Line.r, Line.g, Line.b);
    gridPath(cr, grid, map, MajorStep);
    cairo_stroke(cr);
    // The finished grid, fine and bold lines together, becomes the source and is laid down twice:
    // at 12 % everywhere, then through the vignette mask. Lines outside the lit area therefore
    // stay faintly visible.
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, 0.12);
    cairo_mask(cr, mask.get());
}

cairo_status_t writeToFile(void* file, const unsigned char* data, unsigned int length)
{
    // A short write is reported to cairo as an error, which makes the PNG call return a failure
    // status.
    return std::fwrite(data, 1, length, static_cast<FILE*>(file)) == length ? CAIRO_STATUS_SUCCESS
                                                                             : CAIRO_STATUS_WRITE_ERROR;
}

bool writePicture(const DistortionGrid& grid, const PixelMapper& map, const std::string& path, std::string& error)
{
    using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
    using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(map.width), int(map.height)),
                    cairo_surface_destroy);
    {
        Context cr(cairo_create(surface.get()), cairo_destroy);
        drawMesh(cr.get(), grid, map);
    }
    // Cairo returns an error object rather than null when it cannot create a surface, so a failed
    // creation is found here too.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        error = "cannot draw " + path + ": " + cairo_status_to_string(cairo_surface_status(surface.get()));
        return false;
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    const cairo_status_t status = cairo_surface_write_to_png_stream(surface.get(), writeToFile, file);
    // Saved before fclose, which may change errno.
    const int writeErrno = errno;
    // Closing flushes what is still buffered, so a full disk may show up only here; the picture
    // counts as written only if this succeeds too.
    const bool closed = std::fclose(file) == 0;
    if (status != CAIRO_STATUS_SUCCESS || !closed) {
        const int cause = status != CAIRO_STATUS_SUCCESS ? writeErrno : errno;
        error = "cannot write " + path + ": " + (cause ? std::strerror(cause) : cairo_status_to_string(status));
        // Leaves no half-written picture behind.
        std::remove(path.c_str());
        return false;
    }
    return true;
}

} // namespace

bool writeMeshImages(const HmdFacts& facts, const std::string& folder, std::vector<std::string>& written,
                     std::string& error)
{
    std::error_code failure;
    // A folder that already exists is not an error.
    std::filesystem::create_directories(folder, failure);
    if (failure) {
        error = "cannot make the folder " + folder + ": " + failure.message();
        return false;
    }
    for (const EyeFacts& e : facts.eyes) {
        const PixelSize size = e.renderParams.panelViewport.size;
        // Tested before the mesh is built, so this return has nothing to free.
        if (size.width <= 0 || size.height <= 0) {
            error = std::string("the ") + eyeName(e.eye) + " eye has an empty panel viewport";
            return false;
        }
        DistortionGrid grid{};
        if (!visorBuildDistortionGrid(facts.hmd, e.eye, e.recommendedFov, 0, &grid)) {
            error = std::string("cannot build the ") + eyeName(e.eye) + " eye's distortion mesh";
            return false;
        }
        const std::string path = (std::filesystem::path(folder) / MeshImageNames[e.eye]).string();
        const bool ok = writePicture(grid, PixelMapper{e.eye, double(size.width), double(size.height)}, path, error);
        // Freed before the result is looked at, so that a failed picture releases its mesh as
        // well.
        visorFreeDistortionGrid(&grid);
        if (!ok)
            return false;
        written.push_back(path);
    }
    return true;
}

} // namespace LVR::VisorInfo
