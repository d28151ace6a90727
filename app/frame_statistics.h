#pragma once

#include <string>

// Counts frames and the CPU time spent inside the HMD runtime's calls, to
// say at the end of a run how fast the demo drew and what share of its CPU
// time the runtime took.
class FrameStatistics {
public:
    FrameStatistics();

    void frameStarted();
    // Bracket the runtime calls of a frame.
    void runtimeCallsBegin();
    void runtimeCallsEnd();

    long frameCount() const { return frames; }
    // "Frames: N in S s (F per second); runtime calls R s of C s CPU time
    // (P %)", over the frames since the first one.
    std::string summary() const;

private:
    long frames;
    double firstFrameWall;
    double firstFrameCpu;
    double runtimeCpu;
    double callsStartedCpu;
};
