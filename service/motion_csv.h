// Head motion as text: one line per sample, "time,qx,qy,qz,qw,px,py,pz"
// (seconds, a unit quaternion with the scalar last, meters), under the header
// line MotionCsvHeader. The service replays such files and records what it
// publishes in the same form.
#pragma once

#include "hmd/tracking_record.h"
#include "kernel/allocator.h"
#include "kernel/string.h"

#include <cstdio>
#include <vector>

namespace LVR::Service {

inline constexpr const char* MotionCsvHeader = "time,qx,qy,qz,qw,px,py,pz";

struct MotionKeyframe {
    double time = 0.0;
    Posed pose;
};

using MotionTrack = std::vector<MotionKeyframe, StdAllocator<MotionKeyframe>>;

// Reads a whole file. Blank lines, lines starting with '#' and a header line
// first are skipped; quaternions are normalised. False, with a one-line
// reason in `error`, for a file that cannot be read, a malformed line, a
// zero quaternion, times that go backwards, or no sample at all.
bool readMotionCsv(const char* path, MotionTrack& track, String& error);

// Appends samples to a new file (replacing an old one), header first.
class MotionCsvWriter {
public:
    MotionCsvWriter() = default;
    ~MotionCsvWriter() { close(); }
    MotionCsvWriter(const MotionCsvWriter&) = delete;
    MotionCsvWriter& operator=(const MotionCsvWriter&) = delete;

    bool open(const char* path);
    void write(double time, const Posed& pose);
    // Flushes and closes; false when any write failed.
    bool close();
    bool isOpen() const { return file != nullptr; }

private:
    std::FILE* file = nullptr;
    bool failed = false;
};

} // namespace LVR::Service
