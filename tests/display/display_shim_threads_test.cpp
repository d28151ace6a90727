// The display shim is one object for the whole process, and each HMD that is
// opened hands it its display settings, so several threads may update it at
// once while the direct-mode hooks read it.
#include "display/display_shim.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

using LVR::Win32::DisplayShim;

TEST(DisplayShimThreads, UpdatesFromTwoThreadsNeverMixTheirSettings)
{
    DisplayShim shim;
    const int32_t hx1[5] = {1, 1280, 800, 0, 1};
    const int32_t hx2[5] = {2, 1920, 1080, 90, 0};
    std::atomic<bool> stop{false};
    std::vector<std::array<int32_t, 4>> torn;

    std::thread reader([&] {
        while (!stop) {
            std::array<int32_t, 4> seen = shim.displaySettings();
            bool known = seen == std::array<int32_t, 4>{0, 1280, 800, 0} ||
                         seen == std::array<int32_t, 4>{1, 1280, 800, 0} ||
                         seen == std::array<int32_t, 4>{2, 1920, 1080, 90};
            if (!known)
                torn.push_back(seen);
        }
    });
    std::thread first([&] {
        for (int i = 0; i < 20000; ++i)
            EXPECT_TRUE(shim.update(hx1));
    });
    std::thread second([&] {
        for (int i = 0; i < 20000; ++i)
            EXPECT_TRUE(shim.update(hx2));
    });
    first.join();
    second.join();
    stop = true;
    reader.join();

    EXPECT_TRUE(torn.empty()) << torn.size() << " reads saw the settings of both HMDs mixed, e.g. "
                              << torn[0][0] << ", " << torn[0][1] << ", " << torn[0][2] << ", " << torn[0][3];
    std::array<int32_t, 4> last = shim.displaySettings();
    EXPECT_EQ(shim.enabled, last[0] == 1) << "the enabled flag comes from the same update as the settings";
}

} // namespace
