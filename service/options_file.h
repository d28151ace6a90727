// The service's options file: the command line's options, one per line, read
// before the command line (which wins).
#pragma once

#include "kernel/string.h"
#include "service/options.h"

namespace LVR::Service {

// $XDG_CONFIG_HOME/Lentis/tracking-service.conf, else
// ~/.config/Lentis/tracking-service.conf; empty when neither is known.
String defaultOptionsFilePath();

// Applies each line of the file at `path` to `options`: "name = value",
// "name value" or a bare "name" for an option without a value, with the
// command line's names without their dashes ("model = hx1", "panel-at =
// 1920,0", "latency-tester"); blank lines and '#' comments are skipped. A
// missing file changes nothing. False with "PATH:LINE: reason" in `error` for
// a line that is not an option (or is "help") or whose value is malformed,
// and for a file that exists but cannot be read.
bool applyOptionsFile(const char* path, ServiceOptions& options, String& error);

} // namespace LVR::Service
