#include "hmd/quartile_filter.h"

#include <cstring>

namespace LVR {

void QuartileFilter::add(double sample)
{
    if (count == Capacity) {
        std::memmove(samples, samples + 1, sizeof(double) * (Capacity - 1));
        --count;
    }
    samples[count++] = sample;
    dirty = true;
}

double QuartileFilter::value()
{
    if (!dirty)
        return cachedValue;
    if (count <= 0) {
        cachedValue = 0.0;
    } else {
        // The sort places every sample below the ceiling in ascending order
        // and gives each remaining place (samples at or above the ceiling,
        // and NaN, which no comparison takes) the ceiling itself. Only the
        // place count / 4 is needed: keep the smallest count / 4 + 1 values.
        const int32_t k = count / 4;
        double smallest[Capacity / 4 + 1];
        int32_t held = 0;
        for (int32_t i = 0; i < count; ++i) {
            const double x = samples[i] < SortCeiling ? samples[i] : SortCeiling;
            int32_t at;
            if (held <= k) {
                at = held++;
            } else if (x < smallest[k]) {
                at = k;
            } else {
                continue;
            }
            for (; at > 0 && smallest[at - 1] > x; --at)
                smallest[at] = smallest[at - 1];
            smallest[at] = x;
        }
        cachedValue = smallest[k];
    }
    dirty = false;
    return cachedValue;
}

} // namespace LVR
