// Repaint requests for the application's window.
#pragma once

#include <cstdint>

namespace LVR {

// Asks the X server to repaint the whole window (an X11 Window id), erasing
// its background, through the runtime's own connection to $DISPLAY, waiting
// at most XServerAnswerLimit (display/runtime_x_connection.h). False, with
// nothing done, without a display or when the server does not answer in
// time; a window that no longer exists is ignored.
bool requestWindowRepaint(uint64_t window);

} // namespace LVR
