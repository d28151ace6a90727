// The runtime's test hook that fixes the order of events around the
// compositor thread: LVR_OPENXR_TEST_HOLD_DRAW names a file; while it exists
// the thread stays inside its refresh (after taking the frame it draws,
// before drawing it) and says so with `<file>.held`, even when the session
// ends meanwhile: a fixture that holds it releases it in its TearDown,
// before the session goes. The variable is read when the session is made.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

namespace LVR::Test {

class CompositorHold {
public:
    explicit CompositorHold(std::string file) : file(std::move(file))
    {
        setenv("LVR_OPENXR_TEST_HOLD_DRAW", this->file.c_str(), 1);
    }
    ~CompositorHold()
    {
        unsetenv("LVR_OPENXR_TEST_HOLD_DRAW");
        std::remove(file.c_str());
    }
    CompositorHold(const CompositorHold&) = delete;
    CompositorHold& operator=(const CompositorHold&) = delete;

    // Holds the thread at its next refresh; whether it is held.
    bool hold()
    {
        if (FILE* made = std::fopen(file.c_str(), "w"))
            std::fclose(made);
        return eventually([&] { return held(); });
    }
    // Lets it go on; whether it has left the refresh it was held in.
    bool release()
    {
        std::remove(file.c_str());
        return eventually([&] { return !held(); });
    }
    // Once released: the refresh it was held in has been drawn when it is
    // held again at the next one; whether it was.
    bool nextRefresh() { return release() && hold(); }
    bool held() const
    {
        struct stat info{};
        return stat((file + ".held").c_str(), &info) == 0;
    }

    // Waits until `done` holds, for at most 120 s (no call should ever need
    // that long: it only bounds a test that would otherwise hang, under the
    // sanitizers too); whether it did.
    static bool eventually(const std::function<bool()>& done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            usleep(2000);
        }
        return true;
    }

private:
    const std::string file;
};

} // namespace LVR::Test
