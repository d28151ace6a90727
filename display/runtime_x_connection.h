// The runtime's own connections to the X server that $DISPLAY names, used by
// display discovery and window repaints. The runtime never waits on X without
// a bound, and an X server that stops answering or dies never ends the host
// program:
//
// - each piece of work gets a fresh connection on a thread of its own, and the
//   caller waits for it at most a time limit. A server that does not answer in
//   time leaves that thread waiting; while it waits, further calls report no
//   display at once instead of piling up threads. Once the server answers or
//   goes, the thread ends by itself and calls reach X again;
// - Xlib's process-wide error and I/O-error handlers are taken over, on first
//   use, by ones that pass every other connection's errors on to the handlers
//   the host program had (or Xlib's own). On the runtime's connections a
//   failed request just fails, and a broken connection makes the call report
//   no display at once instead of ending the process: as Xlib cannot go on
//   safely on a broken connection, that connection and its thread are given
//   up (the thread waits for ever), one for each server that dies while the
//   runtime is connected to it.
#pragma once

#include <chrono>
#include <functional>

typedef struct _XDisplay Display;

namespace LVR::Win32 {

// Generous against a loaded machine: a live X server answers within a few
// milliseconds.
constexpr std::chrono::milliseconds XServerAnswerLimit{3000};

// Opens a connection to $DISPLAY, runs `work` on it and closes it, all on a
// thread of its own, and waits at most `limit`. True when `work` ran to its
// end within the limit. False when there is no display, the server did not
// answer in time, the connection broke (`work` then never ends) or an earlier
// call's server still has not answered.
//
// `work` may outlive the call, so it must own what it writes (hold it by a
// shared_ptr the caller also keeps) and must not allocate through the
// runtime's allocator, which may be gone by then.
bool runOnXDisplay(std::function<void(Display*)> work, std::chrono::milliseconds limit = XServerAnswerLimit);

} // namespace LVR::Win32
