/* A C99 program over the public interface: it compiles with -std=c99
 * -pedantic -Werror, links against the runtime with C linkage, and gets the
 * neutral results for a missing HMD. Given the path of tracking-service, it
 * also runs the HMD life cycle against that program (which it starts,
 * stops, continues and restarts itself): each result of visorLastError from
 * a real cause, the limit of open HMDs and closing, and open / close cycles
 * that leave no descriptors, threads or mappings behind. Prints "N passed,
 * N failed". */
#define _POSIX_C_SOURCE 200809L
#include "lvr/visor.h"

#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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

static void sleepMs(long ms)
{
    struct timespec t;
    t.tv_sec = ms / 1000;
    t.tv_nsec = (ms % 1000) * 1000000L;
    nanosleep(&t, NULL);
}

/* Entries of a /proc/self folder (descriptors, threads), or lines of
 * /proc/self/maps. */
static long entriesOf(const char* folder)
{
    long n = 0;
    DIR* d = opendir(folder);
    struct dirent* e;
    if (!d)
        return -1;
    while ((e = readdir(d)) != NULL)
        if (e->d_name[0] != '.')
            ++n;
    closedir(d);
    return n - 1; /* the descriptor of the listing itself */
}

static long mappings(void)
{
    long n = 0;
    int c;
    FILE* f = fopen("/proc/self/maps", "r");
    if (!f)
        return -1;
    while ((c = fgetc(f)) != EOF)
        if (c == '\n')
            ++n;
    fclose(f);
    return n;
}

static char serviceOutput[64];

/* Starts tracking-service and waits for its "ok ready" line; 0 on failure. */
static pid_t startService(const char* program)
{
    pid_t pid;
    int i;
    strcpy(serviceOutput, "/tmp/lvr-c-test-XXXXXX");
    i = mkstemp(serviceOutput);
    if (i < 0)
        return 0;
    close(i);
    pid = fork();
    if (pid == 0) {
        if (!freopen("/dev/null", "r", stdin) || !freopen(serviceOutput, "w", stdout))
            _exit(126);
        execl(program, program, (char*)NULL);
        _exit(127);
    }
    for (i = 0; i < 200 && pid > 0; ++i) {
        char line[256] = "";
        FILE* f = fopen(serviceOutput, "r");
        const int ready = f && fgets(line, sizeof line, f) && strncmp(line, "ok ready", 8) == 0;
        if (f)
            fclose(f);
        if (ready)
            break;
        sleepMs(50);
    }
    remove(serviceOutput);
    return i < 200 ? pid : 0;
}

static void endService(pid_t pid)
{
    kill(pid, SIGTERM);
    waitpid(pid, NULL, 0);
}

static void checkResult(VisorResult want, const char* what)
{
    char message[160];
    const VisorResult got = visorLastError(message, sizeof message);
    if (got != want)
        printf("(%s: result %d, \"%s\")\n", what, (int)got, message);
    check(got == want && message[0] != '\0' && strchr(message, '\n') == NULL, what);
}

/* Waits up to 5 s for the HMD's snapshot to say that it is lost. */
static int becomesLost(HmdDescriptor* hmd)
{
    int i;
    for (i = 0; i < 500; ++i) {
        visorTrackingSnapshot(hmd, visorTimeSeconds());
        if (visorLastError(NULL, 0) == VisorResult_HmdLost)
            return 1;
        sleepMs(10);
    }
    return 0;
}

static void lifeCycle(const char* serviceProgram)
{
    HmdDescriptor* open[9];
    HmdDescriptor* hmd;
    long fds, threads, maps;
    pid_t service;
    int i, status;

    check(visorStartup(), "start-up without a service");
    checkResult(VisorResult_NoService, "start-up says there is no service");
    check(visorOpenHmd(0) == NULL, "no HMD without a service");
    checkResult(VisorResult_NoService, "open says there is no service");
    check(visorHmdCount() == -1, "no count without a service");

    service = startService(serviceProgram);
    check(service > 0, "tracking-service ready");
    if (service <= 0)
        return;
    check(visorHmdCount() == 1, "the service has one HMD");
    checkResult(VisorResult_Ok, "count");
    check(visorOpenHmd(1) == NULL, "no HMD at index 1");
    checkResult(VisorResult_NoSuchHmd, "index 1");

    /* Open, close, open again: the first cycle starts what stays. */
    visorCloseHmd(visorOpenHmd(0));
    fds = entriesOf("/proc/self/fd");
    threads = entriesOf("/proc/self/task");
    maps = mappings();
    for (i = 0; i < 100; ++i) {
        hmd = visorOpenHmd(0);
        if (!hmd)
            break;
        visorCloseHmd(hmd);
    }
    check(i == 100, "100 open / close cycles");
    checkResult(VisorResult_Ok, "close");
    if (entriesOf("/proc/self/fd") != fds || entriesOf("/proc/self/task") != threads || mappings() != maps)
        printf("(descriptors %ld -> %ld, threads %ld -> %ld, mappings %ld -> %ld)\n", fds,
               entriesOf("/proc/self/fd"), threads, entriesOf("/proc/self/task"), maps, mappings());
    check(entriesOf("/proc/self/fd") == fds, "no descriptors left by the cycles");
    check(entriesOf("/proc/self/task") == threads, "no threads left by the cycles");
    check(mappings() == maps, "no mappings left by the cycles");

    /* Nine opens without closing: the service's limit for one program. */
    for (i = 0; i < 9; ++i)
        open[i] = visorOpenHmd(0);
    for (i = 0; i < 8; ++i)
        check(open[i] != NULL, "eight open HMDs");
    check(open[8] == NULL, "the ninth open is refused");
    checkResult(VisorResult_Refused, "limit");
    visorCloseHmd(open[2]);
    open[8] = visorOpenHmd(0);
    check(open[8] != NULL, "the ninth open after a close");
    visorCloseHmd(open[2]);
    checkResult(VisorResult_InvalidHmd, "closing twice");
    for (i = 0; i < 9; ++i)
        if (i != 2)
            visorCloseHmd(open[i]);
    checkResult(VisorResult_Ok, "closing the rest");

    /* A stopped service: the open waits for its answer, then gives up. */
    hmd = visorOpenHmd(0);
    check(hmd != NULL, "open before the stop");
    kill(service, SIGSTOP);
    /* Wait until every thread has stopped: one that was running when the
       signal came could otherwise still answer the next request. */
    check(waitpid(service, &status, WUNTRACED) == service && WIFSTOPPED(status), "the service stopped");
    check(visorOpenHmd(0) == NULL, "no HMD from a stopped service");
    checkResult(VisorResult_ServiceNotAnswering, "stopped service");
    visorTrackingSnapshot(hmd, visorTimeSeconds());
    checkResult(VisorResult_HmdLost, "an HMD of the connection given up");
    kill(service, SIGCONT);
    visorCloseHmd(hmd);

    /* A restarted service: the HMD opened before is lost; close and open. */
    hmd = visorOpenHmd(0);
    check(hmd != NULL, "open before the restart");
    check((visorTrackingSnapshot(hmd, visorTimeSeconds()).trackingStatus & 0x81u) == 0x81u, "tracked");
    endService(service);
    service = startService(serviceProgram);
    check(service > 0, "tracking-service restarted");
    check(becomesLost(hmd), "restart: the HMD opened before is lost");
    check(visorTrackingSnapshot(hmd, visorTimeSeconds()).trackingStatus == TrackingStatus_HmdLost,
          "lost: the lost bit alone, nothing tracked");
    visorCloseHmd(hmd);
    checkResult(VisorResult_Ok, "closing the lost HMD");
    hmd = visorOpenHmd(0);
    check(hmd != NULL, "open after the restart");
    checkResult(VisorResult_Ok, "reopened");
    check((visorTrackingSnapshot(hmd, visorTimeSeconds()).trackingStatus & 0x81u) == 0x81u, "tracked again");

    /* After clean-up the descriptor names nothing, and is never read. */
    visorCleanup();
    check(visorTrackingSnapshot(hmd, 1.0).trackingStatus == 0u, "a descriptor after clean-up");
    checkResult(VisorResult_InvalidHmd, "after clean-up");
    visorCloseHmd(hmd);
    check(visorOpenHmd(0) == NULL, "no open after clean-up");
    checkResult(VisorResult_NotStarted, "not started");
    if (service > 0)
        endService(service);
}

int main(int argc, char** argv)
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

    check(visorVersion() == LVR_VERSION, "the library's version is the header's");
    check(visorRecordSize(VisorRecord_HmdDescriptor) == sizeof(HmdDescriptor) &&
              visorRecordSize(VisorRecord_TrackingSnapshot) == sizeof(TrackingSnapshot),
          "record sizes");

    if (argc > 1)
        lifeCycle(argv[1]);

    printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
