/* A C99 program over the public interface: it compiles with -std=c99
 * -pedantic -Werror, links against the runtime with C linkage, and gets the
 * neutral results for a missing HMD. Prints "N passed, N failed". */
#include "lvr/visor.h"

#include <stdio.h>
#include <string.h>

static int passed, failed;

static void check(int condition, const char* what)
{
    if (condition) {
        ++passed;
    } else {
        ++failed;
        printf("FAILED: %s\n", what);
    }
}

static int allZero(const void* bytes, size_t size)
{
    const unsigned char* p = (const unsigned char*)bytes;
    size_t i;
    for (i = 0; i < size; ++i)
        if (p[i] != 0)
            return 0;
    return 1;
}

static int logLines;

static void countLines(VisorLogLevel level, const char* message, void* user)
{
    (void)level;
    (void)message;
    ++*(int*)user;
}

int main(void)
{
    HmdDescriptor noHandle;
    FovTangents fov = {1.0f, 1.0f, 1.0f, 1.0f};
    PixelSize size;
    FrameTimes times;
    RigidPose pose;
    TrackingSnapshot snapshot;
    EyeRenderParams params;
    DistortionGrid grid;
    Mat4f warp[2];
    Mat4f projection;
    HealthWarningState warning;
    int i;

    memset(&noHandle, 0, sizeof noHandle);
    memset(&grid, 0, sizeof grid);
    memset(warp, 0x5A, sizeof warp);
    memset(&warning, 0x5A, sizeof warning);

    /* A C handler and level set and taken back; nothing logs meanwhile. */
    visorSetLogHandler(countLines, &logLines);
    visorSetLogLevel(VisorLogLevel_Error);
    visorSetLogHandler(NULL, NULL);
    visorSetLogLevel(VisorLogLevel_Info);
    check(logLines == 0, "no log lines without a runtime");

    check(visorOpenHmd(0) == NULL, "no HMD before start-up");
    check(!visorBindWindow(NULL, 1ul, NULL, NULL), "no window without an HMD");
    for (i = 0; i < 2; ++i) {
        HmdDescriptor* hmd = i == 0 ? NULL : &noHandle;
        size = visorRecommendedEyeTextureSize(hmd, 0, fov, 1.0f);
        check(size.width == 0 && size.height == 0, "texture size");
        times = visorFrameTimingBegin(hmd, 0);
        check(allZero(&times.frameStartSeconds, sizeof times - offsetof(FrameTimes, frameStartSeconds)) &&
                  times.frameDeltaSeconds == 0.0f,
              "frame times");
        visorFrameTimingEnd(hmd);
        pose = visorPredictedEyePose(hmd, 0);
        check(allZero(&pose, sizeof pose), "eye pose");
        snapshot = visorTrackingSnapshot(hmd, 1.0);
        check(allZero(&snapshot, sizeof snapshot), "tracking snapshot");
        params = visorEyeRenderParams(hmd, 1, fov);
        check(allZero(&params, sizeof params), "eye render parameters");
        check(!visorBuildDistortionGrid(hmd, 0, fov, 0u, &grid) && grid.vertices == NULL, "distortion grid");
        visorEyeTimewarpMatrices(hmd, 0, pose, warp);
        check(warp[0].m[0][0] != 0.0f, "time-warp matrices not written");
        visorHealthWarningState(hmd, &warning);
        check(warning.shown == 0x5A, "notice state not written");
        check(visorGetFloatProperty(hmd, "EyeHeight", 1.25f) == 1.25f, "property default");
        check(!visorStartTracking(hmd, 0x70u, 0u), "tracking");
        visorSetHmdCaps(hmd, 0x280u);
    }
    visorFreeDistortionGrid(&grid);
    visorFreeDistortionGrid(NULL);

    projection = visorProjection(fov, 0.1f, 100.0f, true);
    check(projection.m[0][0] == 1.0f && projection.m[1][1] == 1.0f && projection.m[3][2] == -1.0f &&
              projection.m[3][3] == 0.0f,
          "symmetric right-handed projection");
    check(visorTimeSeconds() > 0.0, "runtime clock");

    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
