// The result of each thread's last visor call that can fail, with its
// one-line message, for visorLastError.
#pragma once

#include "lvr/visor.h"

namespace LVR::CAPI {

// Sets this thread's result; the message is printf-formatted and cut to one
// line of at most 191 bytes.
void setLastResult(VisorResult result, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Sets VisorResult_Ok.
void clearLastResult();

} // namespace LVR::CAPI
