/* Opens the first HMD of the tracking service, prints its descriptor and the
 * predicted eye poses of a few frames. Plain C over the installed runtime:
 *
 *   cmake -S examples -B build-example -DCMAKE_PREFIX_PATH=<prefix>
 *   cmake --build build-example && build-example/print_descriptor
 *
 * or: cc print_descriptor.c $(pkg-config --cflags --libs lvr) -o print_descriptor */
#include <lvr/visor.h>

#include <stdio.h>

static void printFov(const char* what, const FovTangents* fov)
{
    printf("%s up %.4f down %.4f left %.4f right %.4f\n", what, fov->up, fov->down, fov->left, fov->right);
}

int main(void)
{
    HmdDescriptor* hmd;
    int frame, i;

    visorStartup();
    hmd = visorOpenHmd(0);
    if (!hmd) {
        fprintf(stderr, "no HMD: is tracking-service running?\n");
        visorCleanup();
        return 1;
    }

    printf("product %s by %s, kind %d, serial %s, firmware %u.%u\n", hmd->productName, hmd->manufacturer,
           (int)hmd->kind, hmd->serialNumber, (unsigned)hmd->firmwareMajor, (unsigned)hmd->firmwareMinor);
    printf("panel %dx%d at (%d, %d) on %s\n", (int)hmd->resolution.width, (int)hmd->resolution.height,
           (int)hmd->desktopPosition.x, (int)hmd->desktopPosition.y, hmd->displayDeviceName);
    printf("capabilities hmd 0x%04X tracking 0x%04X distortion 0x%05X\n", (unsigned)hmd->hmdCapabilities,
           (unsigned)hmd->trackingCapabilities, (unsigned)hmd->distortionCapabilities);
    printFov("left eye fov", &hmd->recommendedFov[0]);
    printFov("right eye fov", &hmd->recommendedFov[1]);
    printf("eye draw order %d %d\n", (int)hmd->eyeDrawOrder[0], (int)hmd->eyeDrawOrder[1]);
    printf("eye height %.3f m\n", visorGetFloatProperty(hmd, "EyeHeight", 1.7f));

    visorStartTracking(hmd, TrackingCap_AlwaysOffered | TrackingCap_HX2Offered, 0);
    for (frame = 0; frame < 3; ++frame) {
        const FrameTimes times = visorFrameTimingBegin(hmd, 0);
        for (i = 0; i < 2; ++i) {
            const EyeIndex eye = hmd->eyeDrawOrder[i];
            const RigidPose pose = visorPredictedEyePose(hmd, eye);
            printf("frame %d eye %d orientation (%.4f %.4f %.4f %.4f) position (%.4f %.4f %.4f)\n", frame, (int)eye,
                   pose.orientation.x, pose.orientation.y, pose.orientation.z, pose.orientation.w, pose.position.x,
                   pose.position.y, pose.position.z);
        }
        while (visorTimeSeconds() < times.frameStartSeconds + 0.011) {
            /* stands for rendering the frame */
        }
        visorFrameTimingEnd(hmd);
    }

    visorCleanup();
    return 0;
}
