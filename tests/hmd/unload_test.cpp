// The shared runtime loaded and unloaded the way an application's plug-in
// loader does it: dlopen, visorStartup, (open an HMD and read it),
// visorCleanup, dlclose, hundreds of times, without a service and with a real
// tracking-service. After every visorCleanup the process has exactly the
// threads it had before visorStartup, so nothing can still run the library's
// code when dlclose unmaps it. This program links nothing of the runtime.
#include "lvr/visor.h"
#include "support/live_threads.h"
#include "support/piped_process.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#ifndef LIBLVR_PATH
#error "LIBLVR_PATH must name the built liblvr.so"
#endif
#ifndef TRACKING_SERVICE_PATH
#error "TRACKING_SERVICE_PATH must name the built tracking-service program"
#endif

namespace {

// The names of the process's threads, for a failure's message.
std::string threadNames()
{
    std::string names;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names += " " + task.path().filename().string() + ":" + name;
    }
    return names;
}

bool libraryMapped()
{
    const std::string path = std::filesystem::canonical(LIBLVR_PATH).string();
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(path) != std::string::npos)
            return true;
    return false;
}

// The library's entry points, looked up after each dlopen.
struct Runtime {
    void* library = nullptr;
    bool (*startup)() = nullptr;
    void (*cleanup)() = nullptr;
    HmdDescriptor* (*openHmd)(int32_t) = nullptr;
    TrackingSnapshot (*snapshot)(HmdDescriptor*, double) = nullptr;
    double (*now)() = nullptr;

    bool load()
    {
        library = dlopen(LIBLVR_PATH, RTLD_NOW | RTLD_LOCAL);
        if (!library)
            return false;
        startup = reinterpret_cast<bool (*)()>(dlsym(library, "visorStartup"));
        cleanup = reinterpret_cast<void (*)()>(dlsym(library, "visorCleanup"));
        openHmd = reinterpret_cast<HmdDescriptor* (*)(int32_t)>(dlsym(library, "visorOpenHmd"));
        snapshot = reinterpret_cast<TrackingSnapshot (*)(HmdDescriptor*, double)>(dlsym(library, "visorTrackingSnapshot"));
        now = reinterpret_cast<double (*)()>(dlsym(library, "visorTimeSeconds"));
        return startup && cleanup && openHmd && snapshot && now;
    }
    bool unload() { return dlclose(library) == 0; }
};

class UnloadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(home.path().empty());
        setenv("XDG_DATA_HOME", (home.path() / "data").c_str(), 1);
    }
    void TearDown() override { unsetenv("XDG_DATA_HOME"); }

    // Runs the cycles; `withHmd` opens the service's HMD and reads it in each.
    // The first one is not counted: a sanitizer's runtime starts a thread of
    // its own at the first thread start.
    void cycle(int cycles, bool withHmd)
    {
        for (int i = -1; i < cycles; ++i) {
            SCOPED_TRACE("cycle " + std::to_string(i));
            const size_t before = LVR::Test::liveThreadCount();
            Runtime runtime;
            ASSERT_TRUE(runtime.load()) << dlerror();
            ASSERT_TRUE(runtime.startup());
            if (withHmd) {
                HmdDescriptor* hmd = runtime.openHmd(0);
                ASSERT_NE(hmd, nullptr);
                EXPECT_NE(runtime.snapshot(hmd, runtime.now()).trackingStatus & TrackingStatus_HmdConnected, 0u);
            }
            runtime.cleanup();
            if (i >= 0)
                ASSERT_EQ(LVR::Test::settledLiveThreadCount(before), before) << "a runtime thread outlived visorCleanup:" << threadNames();
            ASSERT_TRUE(runtime.unload());
#ifndef __SANITIZE_THREAD__ // ThreadSanitizer keeps unloaded libraries mapped
            ASSERT_FALSE(libraryMapped()) << "dlclose unmapped the library";
#endif
        }
    }

    LVR::Test::TempFolder home{"lvr-unload-"};
};

TEST_F(UnloadTest, WithoutAServiceNoThreadOutlivesCleanup) { cycle(300, false); }

TEST_F(UnloadTest, WithAServiceNoThreadOutlivesCleanup)
{
    const std::string state = "XDG_STATE_HOME=" + home.path().string();
    LVR::Test::PipedProcess service(TRACKING_SERVICE_PATH, {"--rate", "100"}, {state}, [] {
        const int fd = open("/dev/null", O_WRONLY);
        if (fd >= 0)
            dup2(fd, STDERR_FILENO);
    });
    ASSERT_EQ(service.readLine().rfind("ok ready", 0), 0u);
    cycle(200, true);
}

} // namespace
