// Test support: how many threads of this process can still run its code,
// for tests that check that every thread a runtime started has ended.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace LVR::Test {

// The threads that can still run the process's code. A joined thread can stay
// listed for a moment after pthread_join has returned: the kernel wakes the
// joiner as the thread starts to let go of the process's memory, and removes
// the thread a little later; once it has let go it no longer shows the
// process's memory sizes.
inline size_t liveThreadCount()
{
    size_t live = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmSize:", 0) == 0) {
                ++live;
                break;
            }
    }
    return live;
}

// The live thread count once a thread that was just joined has let go of the
// process's memory: a busy machine may run the woken joiner before the
// kernel finishes that thread's exit.
inline size_t settledLiveThreadCount(size_t expected)
{
    size_t live = liveThreadCount();
    for (int i = 0; i < 20 && live != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        live = liveThreadCount();
    }
    return live;
}

} // namespace LVR::Test
