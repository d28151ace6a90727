// The compositor's cost per frame against the application's own rendering of
// its two eye images, in one OpenGL application on a private Xvfb with a real
// tracking-service (on a port of its own): the application clears each eye
// image and draws a small scene (200 cubes, one draw each); the compositor
// takes both as a projection layer and draws them through the distortion
// meshes onto the panel (and, for comparison, the same with a quad over them,
// which is composed into eye images first). Figures: median CPU time of the
// calling thread (the rasterising threads of a software OpenGL are not the
// application's), and of the whole process beside it. Goal: the compositor
// at most 20 % of the application's rendering. Beside them, what any
// presenter pays here: a panel-sized window cleared and swapped, which on a
// software OpenGL copies the whole frame to the X server. And the floor a
// composition's refresh is held to: both eye images drawn plainly onto the
// panel (each onto its half, one texture sample per pixel) and swapped;
// goals: a single projection layer's refresh at most 2 times that, a frame
// with a quad at most 3 times, in wall time (which includes the rasterising
// threads) and in the calling thread's CPU time.
// First: it asks for the OpenGL prototypes before anything includes GL/gl.h.
#include "openxr/gl_test_app.h"

#include "bench_display.h"
#include "openxr/compositor/compositor.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace LVR::OpenXR;

constexpr int Repetitions = 7;
constexpr int Cubes = 200;

// Every repetition's CPU and wall nanoseconds per iteration, by benchmark name.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, std::vector<double>> times, wallTimes;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                const std::string name = run.benchmark_name().substr(0, run.benchmark_name().find('/'));
                times[name].push_back(run.cpu_accumulated_time * 1e9 / double(run.iterations));
                wallTimes[name].push_back(run.real_accumulated_time * 1e9 / double(run.iterations));
            }
        ConsoleReporter::ReportRuns(runs);
    }
    double median(const std::string& name) { return medianOf(times[name]); }
    double wallMedian(const std::string& name) { return medianOf(wallTimes[name]); }

private:
    static double medianOf(std::vector<double> v)
    {
        if (v.empty())
            return 0.0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
};

// The application's eye images and its scene.
struct Application {
    LVR::Test::GlTestApp* app = nullptr;
    GLuint eyeTextures[2] = {};
    PixelSize eyeSize[2] = {};
    GLuint framebuffer = 0, program = 0, vertexArray = 0, buffer = 0;
    GLuint plainProgram = 0, noAttributes = 0;
    GLint offset = -1;

    void makeScene()
    {
        const char* vertex = "#version 330 core\nin vec3 position;\nuniform vec3 offset;\n"
                             "void main() { vec3 p = position * 0.05 + offset; gl_Position = vec4(p.xy, p.z * 0.5, "
                             "1.0); }\n";
        const char* fragment = "#version 330 core\nout vec4 colour;\nvoid main() { colour = vec4(0.8, 0.5, 0.2, "
                               "1.0); }\n";
        auto compile = [](GLenum kind, const char* text) {
            const GLuint shader = glCreateShader(kind);
            glShaderSource(shader, 1, &text, nullptr);
            glCompileShader(shader);
            return shader;
        };
        program = glCreateProgram();
        glAttachShader(program, compile(GL_VERTEX_SHADER, vertex));
        glAttachShader(program, compile(GL_FRAGMENT_SHADER, fragment));
        glBindAttribLocation(program, 0, "position");
        glLinkProgram(program);
        offset = glGetUniformLocation(program, "offset");
        // A cube's 12 triangles.
        const float c[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                               {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
        const int faces[36] = {0, 1, 2, 0, 2, 3, 4, 6, 5, 4, 7, 6, 0, 4, 5, 0, 5, 1,
                               3, 2, 6, 3, 6, 7, 0, 3, 7, 0, 7, 4, 1, 5, 6, 1, 6, 2};
        std::vector<float> vertices;
        for (int i : faces)
            vertices.insert(vertices.end(), c[i], c[i] + 3);
        glGenVertexArrays(1, &vertexArray);
        glBindVertexArray(vertexArray);
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        glBindVertexArray(0);
        glGenFramebuffers(1, &framebuffer);

        const char* plainVertex = "#version 330 core\nout vec2 uv;\nvoid main() {\n"
                                  "  vec2 c = vec2(float((gl_VertexID & 1) * 4) - 1.0, float((gl_VertexID & 2) * 2) - 1.0);\n"
                                  "  uv = c * 0.5 + 0.5; gl_Position = vec4(c, 0.0, 1.0); }\n";
        const char* plainFragment = "#version 330 core\nuniform sampler2D image;\nin vec2 uv;\nout vec4 colour;\n"
                                    "void main() { colour = texture(image, uv); }\n";
        plainProgram = glCreateProgram();
        glAttachShader(plainProgram, compile(GL_VERTEX_SHADER, plainVertex));
        glAttachShader(plainProgram, compile(GL_FRAGMENT_SHADER, plainFragment));
        glLinkProgram(plainProgram);
        glGenVertexArrays(1, &noAttributes);
    }

    // The floor: each eye image drawn plainly onto its half of the panel-sized
    // window (one sample per pixel, filtered), then presented.
    void drawPlainPanel(const PixelSize& panel)
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glUseProgram(plainProgram);
        glBindVertexArray(noAttributes);
        glActiveTexture(GL_TEXTURE0);
        for (int eye = 0; eye < 2; ++eye) {
            glViewport(eye * panel.width / 2, 0, panel.width / 2, panel.height);
            glBindTexture(GL_TEXTURE_2D, eyeTextures[eye]);
            glDrawArrays(GL_TRIANGLES, 0, 3);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        glBindVertexArray(0);
        glUseProgram(0);
        glXSwapBuffers(app->display(), app->window());
    }

    void renderEyes()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
        glUseProgram(program);
        glBindVertexArray(vertexArray);
        glEnable(GL_DEPTH_TEST);
        for (int eye = 0; eye < 2; ++eye) {
            glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, eyeTextures[eye], 0);
            glViewport(0, 0, eyeSize[eye].width, eyeSize[eye].height);
            glClearColor(0.1f, 0.2f, 0.4f, 1.0f);
            glClear(GL_COLOR_BUFFER_BIT);
            for (int i = 0; i < Cubes; ++i) {
                glUniform3f(offset, float(i % 20) * 0.1f - 0.95f + float(eye) * 0.02f, float(i / 20) * 0.2f - 0.9f,
                            0.0f);
                glDrawArrays(GL_TRIANGLES, 0, 36);
            }
        }
        glDisable(GL_DEPTH_TEST);
        glBindVertexArray(0);
        glUseProgram(0);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glFinish();
    }
};

Application application;
PixelSize panelSize{};
Compositor* compositor = nullptr;
// The application's projection layer alone (drawn straight through the
// meshes), and with a quad over it (composed into the eye images first).
FrameLayers frame;
FrameLayers layeredFrame;

void BM_ApplicationEyes(benchmark::State& state)
{
    for (auto _ : state)
        application.renderEyes();
}

void BM_PanelSizedClearAndSwap(benchmark::State& state)
{
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    for (auto _ : state) {
        glClear(GL_COLOR_BUFFER_BIT);
        glXSwapBuffers(application.app->display(), application.app->window());
    }
}

void BM_PanelFloor(benchmark::State& state)
{
    for (auto _ : state)
        application.drawPlainPanel(panelSize);
}

void BM_CompositorPresent(benchmark::State& state)
{
    for (auto _ : state)
        compositor->present(frame);
}

void BM_CompositorPresentLayered(benchmark::State& state)
{
    for (auto _ : state)
        compositor->present(layeredFrame);
}

BENCHMARK(BM_ApplicationEyes)->Repetitions(Repetitions)->MinTime(0.5);
BENCHMARK(BM_CompositorPresentLayered)->Repetitions(Repetitions)->MinTime(0.5);
BENCHMARK(BM_CompositorPresent)->Repetitions(Repetitions)->MinTime(0.5);
BENCHMARK(BM_PanelSizedClearAndSwap)->Repetitions(Repetitions)->MinTime(0.5);
BENCHMARK(BM_PanelFloor)->Repetitions(Repetitions)->MinTime(0.5);
BENCHMARK(BM_PanelFloor)->Name("BM_PanelFloorProcess")->Repetitions(Repetitions)->MinTime(0.5)->MeasureProcessCPUTime();
BENCHMARK(BM_CompositorPresentLayered)->Name("BM_CompositorPresentLayeredProcess")->Repetitions(Repetitions)->MinTime(0.5)->MeasureProcessCPUTime();
BENCHMARK(BM_ApplicationEyes)->Name("BM_ApplicationEyesProcess")->Repetitions(Repetitions)->MinTime(0.5)->MeasureProcessCPUTime();
BENCHMARK(BM_CompositorPresent)->Name("BM_CompositorPresentProcess")->Repetitions(Repetitions)->MinTime(0.5)->MeasureProcessCPUTime();

XrFovf xrFov(const FovTangents& t)
{
    return {-std::atan(t.left), std::atan(t.right), std::atan(t.up), -std::atan(t.down)};
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    LVR::Bench::ServiceOnXvfb world("lvr-bench-compositor-", {"--pose", "0,0,0,0,0,0"});
    if (const char* failure = world.failure()) {
        std::fprintf(stderr, "%s\n", failure);
        return 1;
    }
    visorStartup();
    HmdDescriptor* hmd = visorOpenHmd(0);
    int code = 1;
    if (hmd) {
        LVR::Test::GlTestApp app(world.display());
        application.app = &app;
        // The application's window at the panel's size, for the presenting figure.
        XResizeWindow(app.display(), app.window(), unsigned(hmd->resolution.width), unsigned(hmd->resolution.height));
        XSync(app.display(), False);
        application.makeScene();
        panelSize = hmd->resolution;
        ProjectionLayer layer;
        for (EyeIndex eye = 0; eye < 2; ++eye) {
            const PixelSize size = visorRecommendedEyeTextureSize(hmd, eye, hmd->recommendedFov[eye], 1.0f);
            const LVR::Test::ImageShape shape{GL_TEXTURE_2D, GL_SRGB8_ALPHA8, size.width, size.height, 1, 1};
            application.eyeTextures[eye] = app.makeImage(shape);
            application.eyeSize[eye] = size;
            layer.views[eye].image.texture = application.eyeTextures[eye];
            layer.views[eye].image.format = shape.format;
            layer.views[eye].image.size = {size.width, size.height};
            layer.views[eye].image.rect = {{0, 0}, {size.width, size.height}};
            layer.views[eye].pose = {{0, 0, 0, 1}, {0, 0, 0}};
            layer.views[eye].fov = xrFov(hmd->recommendedFov[eye]);
        }
        frame = {layer};
        QuadLayer quad;
        quad.image = layer.views[0].image;
        quad.pose = {{0, 0, 0, 1}, {0, 0, -2}};
        quad.size = {1.0f, 0.6f};
        layeredFrame = {layer, quad};
        Compositor made(hmd, {app.display(), app.config(), app.window(), app.glContext(), {}}, "compositor benchmark");
        compositor = &made;
        MedianReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        auto ratio = [&](const char* name, const char* baseline, const char* what) {
            const double a = reporter.median(name), b = reporter.median(baseline);
            if (a > 0 && b > 0)
                std::printf("%-28s %10.0f ns = %5.1f %% of %s (%.0f ns), %s\n", name, a, 100.0 * a / b, baseline, b,
                            what);
        };
        std::printf("\nMedians of %d repetitions (eye images %d x %d, panel %d x %d):\n", Repetitions,
                    application.eyeSize[0].width, application.eyeSize[0].height, hmd->resolution.width,
                    hmd->resolution.height);
        ratio("BM_CompositorPresent", "BM_ApplicationEyes", "calling thread's CPU time; goal at most 20 %");
        ratio("BM_CompositorPresentLayered", "BM_ApplicationEyes", "calling thread's CPU time, with a quad");
        ratio("BM_CompositorPresentProcess", "BM_ApplicationEyesProcess", "whole process's CPU time");
        ratio("BM_PanelSizedClearAndSwap", "BM_ApplicationEyes", "calling thread's CPU time to present any panel-sized frame");
        const double own = reporter.median("BM_CompositorPresent") - reporter.median("BM_PanelSizedClearAndSwap");
        const double base = reporter.median("BM_ApplicationEyes");
        if (base > 0)
            std::printf("%-28s %10.0f ns = %5.1f %% of BM_ApplicationEyes, the compositor's own work beyond that\n",
                        "BM_CompositorPresent less", own, 100.0 * own / base);
        auto floorRatio = [&](const std::string& name, double goal) {
            const double wall = reporter.wallMedian(name), floorWall = reporter.wallMedian("BM_PanelFloor");
            const double cpu = reporter.median(name), floorCpu = reporter.median("BM_PanelFloor");
            const double process = reporter.median(name + "Process");
            const double floorProcess = reporter.median("BM_PanelFloorProcess");
            if (wall > 0 && floorWall > 0 && cpu > 0 && floorCpu > 0)
                std::printf("%-28s %5.2f x the floor in wall time (%.0f / %.0f ns, %.1f refreshes/s), %5.2f x in the "
                            "calling thread's CPU time, %5.2f x in the process's; goal at most %.0f x\n",
                            name.c_str(), wall / floorWall, wall, floorWall, 1e9 / wall, cpu / floorCpu,
                            floorProcess > 0 ? process / floorProcess : 0.0, goal);
        };
        floorRatio("BM_CompositorPresent", 2.0);
        floorRatio("BM_CompositorPresentLayered", 3.0);
        if (const double floorWall = reporter.wallMedian("BM_PanelFloor"); floorWall > 0)
            std::printf("%-28s %10.0f ns wall, %.1f refreshes/s\n", "BM_PanelFloor", floorWall, 1e9 / floorWall);
        compositor = nullptr;
        code = 0;
    } else {
        std::fprintf(stderr, "no HMD from tracking-service\n");
    }
    visorCleanup();
    benchmark::Shutdown();
    return code;
}
