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
        // Selection of the smallest sample not yet taken, once per place.
        double sorted[Capacity];
        bool taken[Capacity] = {};
        for (int32_t place = 0; place < count; ++place) {
            double smallest = SortCeiling;
            int32_t index = -1;
            for (int32_t i = 0; i < count; ++i) {
                if (!taken[i] && samples[i] < smallest) {
                    smallest = samples[i];
                    index = i;
                }
            }
            if (index >= 0)
                taken[index] = true;
            sorted[place] = smallest;
        }
        cachedValue = sorted[count / 4];
    }
    dirty = false;
    return cachedValue;
}

} // namespace LVR
