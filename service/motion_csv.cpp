/*
 * Converts head motion between text files and keyframes. Reading goes line by line: skip what is
 * not a sample, parse eight numbers, check them against the track so far, then append. The first
 * bad line ends it, and the caller gets either the complete track or an empty one with a reason.
 * The writer remembers a failure instead of reporting it at once, so the result of `close` tells
 * whether a recording is complete.
 */
#include "service/motion_csv.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace LVR::Service {

namespace {

// Includes the newline and the terminating zero, so a line can hold 1022 characters before its
// newline.
constexpr size_t LineLimit = 1024;

String lineError(const char* path, long line, const char* what)
{
    char text[512];
    std::snprintf(text, sizeof text, "%s:%ld: %s", path, line, what);
    return String(text);
}

// Eight comma-separated finite numbers and nothing else.
bool parseRow(const char* line, double (&values)[8])
{
    const char* p = line;
    for (int i = 0; i < 8; ++i) {
        char* end = nullptr;
        // strtod sets errno only on failure, so it must be cleared before each number. The test
        // below rejects a missing number, one out of range, and the words "nan" and "inf", which
        // strtod accepts.
        errno = 0;
        values[i] = std::strtod(p, &end);
        if (end == p || errno == ERANGE || !std::isfinite(values[i]))
            return false;
        p = end;
        while (*p == ' ' || *p == '\t')
            ++p;
        if (i < 7) {
            if (*p != ',')
                return false;
            ++p;
        }
    }
    while (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')
        ++p;
    return *p == '\0';
}

bool isBlank(const char* line)
{
    for (; *line; ++line) {
        if (*line != ' ' && *line != '\t' && *line != '\r' && *line != '\n')
            return false;
    }
    return true;
}

} // namespace

bool readMotionCsv(const char* path, MotionTrack& track, String& error)
{
    track.clear();
    std::FILE* file = std::fopen(path, "r");
    if (!file) {
        char text[512];
        std::snprintf(text, sizeof text, "%s: %s", path, std::strerror(errno));
        error = String(text);
        return false;
    }
    char line[LineLimit];
    long number = 0;
    bool ok = true;
    while (std::fgets(line, sizeof line, file)) {
        ++number;
        // No newline and not yet at the end of the file means the buffer filled up first. A last
        // line that merely lacks its newline is accepted.
        if (!std::strchr(line, '\n') && !std::feof(file)) {
            error = lineError(path, number, "line too long");
            ok = false;
            break;
        }
        if (isBlank(line) || line[0] == '#')
            continue;
        // A header is accepted only before the first sample; further down such a line fails as
        // malformed.
        if (track.empty() && std::strncmp(line, "time", 4) == 0)
            continue;
        double v[8];
        if (!parseRow(line, v)) {
            error = lineError(path, number, "expected time,qx,qy,qz,qw,px,py,pz");
            ok = false;
            break;
        }
        // Orientations are scaled to unit length, so 0,0,0,2 is stored as 0,0,0,1. A length near
        // zero names no rotation and could not be divided out.
        const double norm = std::sqrt(v[1] * v[1] + v[2] * v[2] + v[3] * v[3] + v[4] * v[4]);
        if (norm < 1e-9) {
            error = lineError(path, number, "zero quaternion");
            ok = false;
            break;
        }
        // Equal times are allowed; `HeadMotion::replay` copes with segments of zero length. Its
        // binary search needs the times in ascending order, which this check ensures.
        if (!track.empty() && v[0] < track.back().time) {
            error = lineError(path, number, "time goes backwards");
            ok = false;
            break;
        }
        MotionKeyframe k;
        k.time = v[0];
        k.pose.orientation = {v[1] / norm, v[2] / norm, v[3] / norm, v[4] / norm};
        k.pose.position = {v[5], v[6], v[7]};
        track.push_back(k);
    }
    // fgets returns null both at the end of the file and on an error, so the two are told apart
    // here.
    if (ok && std::ferror(file)) {
        error = lineError(path, number, "read error");
        ok = false;
    }
    std::fclose(file);
    if (ok && track.empty()) {
        char text[512];
        std::snprintf(text, sizeof text, "%s: no samples", path);
        error = String(text);
        ok = false;
    }
    if (!ok)
        track.clear();
    return ok;
}

bool MotionCsvWriter::open(const char* path)
{
    // Finishes an earlier recording first, which also resets `failed`. The result of that close is
    // dropped.
    close();
    file = std::fopen(path, "w");
    if (!file)
        return false;
    // A header that cannot be written does not make `open` fail; it shows in the result of
    // `close`.
    failed = std::fprintf(file, "%s\n", MotionCsvHeader) < 0;
    return true;
}

void MotionCsvWriter::write(double time, const Posed& pose)
{
    if (!file)
        return;
    const Quatd& q = pose.orientation;
    const Vec3d& p = pose.position;
    // 17 significant digits let each double be read back exactly. The time is rounded to
    // nanoseconds.
    if (std::fprintf(file, "%.9f,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g,%.17g\n", time, q.x, q.y, q.z, q.w, p.x, p.y,
                     p.z) < 0)
        failed = true;
}

bool MotionCsvWriter::close()
{
    if (!file)
        return !failed;
    // Buffered text may reach the disk only now, so a full disk can show up here even though each
    // write seemed to succeed.
    if (std::fclose(file) != 0)
        failed = true;
    file = nullptr;
    const bool ok = !failed;
    // Reset for the next file. It also means that closing again, with nothing open, returns true.
    failed = false;
    return ok;
}

} // namespace LVR::Service
