// The file that keeps the service's values across restarts, as a whole: read
// through symbolic links, replaced through a temporary beside the file the
// links lead to, and moved aside when what it holds cannot be used.
#pragma once

#include "kernel/allocator.h"
#include "kernel/string.h"

#include <vector>

namespace LVR::Service::ValuesFile {

using Bytes = std::vector<char, StdAllocator<char>>;

enum class ReadResult {
    Read,       // `bytes` holds the file
    Missing,    // nothing there: a new file may be written
    Unreadable, // something there that cannot be read; `error` says why
};

// The bytes of the file the path leads to.
ReadResult read(const String& path, Bytes& bytes, String& error);

// Replaces the file with `size` bytes: a new file is written beside the one
// the path's symbolic links lead to, synced, and renamed over it, so a crash
// leaves one or the other whole and the links stay. The path's folder is
// created first (owner only).
bool replace(const String& path, const char* bytes, size_t size, String& error);

// Renames the file the path leads to as "<that file>.corrupt-<UTC time>" (with
// "-2", "-3"... when the name is taken). The new name in `movedTo`.
bool moveAside(const String& path, String& movedTo, String& error);

} // namespace LVR::Service::ValuesFile
