// A robust estimate of a repeatedly measured duration: the lower quartile of
// the last 12 samples, so that occasional slow measurements do not move it.
#pragma once

#include <cstdint>

namespace LVR {

class QuartileFilter {
public:
    static constexpr int32_t Capacity = 12;
    // Samples at or above this are never taken by the sort; their places in
    // the sorted order receive this value instead.
    static constexpr double SortCeiling = 1000000.0;

    // Appends a sample, dropping the oldest when 12 are held.
    void add(double sample);
    // The lower quartile (the sorted sample at index count / 4) of the held
    // samples; 0 with none. Cached until the next add.
    double value();

    double samples[Capacity] = {}; // oldest first
    double cachedValue = -1.0;
    int32_t count = 0;
    bool dirty = true;
};

} // namespace LVR
