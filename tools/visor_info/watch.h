// --watch: the predicted head pose, one line per sample, until SIGINT or
// SIGTERM.
#pragma once

#include "lvr/visor.h"

#include <csignal>
#include <cstdio>

namespace LVR::VisorInfo {

// SIGINT and SIGTERM. The watch takes them with sigtimedwait, so they must be
// blocked in every thread of the process (block them before visorStartup
// starts the runtime's threads; they inherit the mask).
sigset_t stopSignals();

// Samples the head pose predicted for the moment of each sample `hz` times a
// second and writes one line per sample to `out` (flushed each time): text
// columns after a '#' header line, or one JSON object per line. Returns on a
// stop signal or when `out` can no longer be written.
void watchHeadPose(HmdDescriptor* hmd, double hz, bool json, FILE* out);

} // namespace LVR::VisorInfo
