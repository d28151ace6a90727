// Display devices on X11 through the RandR extension (1.2 or later), on the
// default screen of $DISPLAY:
//
// - one adapter per connected output, named after the output ("HDMI-1");
// - its one monitor, named "<output>\Monitor0", with the id
//   "MONITOR\<hardware id>\<output XID in hex>" where the hardware id comes
//   from the output's EDID property ("MONITOR\LVR0003\42"); an output without
//   a readable EDID gets the id "MONITOR", which has no hardware piece;
// - one desktop monitor per connected output that drives a CRTC, with the
//   CRTC's origin and size.
//
// The server is asked through the runtime's own connection
// (runtime_x_connection.h): no display, a server that does not answer within
// XServerAnswerLimit or dies during the read, no RandR, or an output that
// vanishes during the read leaves out what cannot be read; it never blocks
// for long and never ends the process.
#pragma once

#include "display/display_devices.h"

namespace LVR::Win32 {

class XrandrDisplayDevices : public DisplayDevices {
public:
    void read(DisplayLayout& layout) override;
};

} // namespace LVR::Win32
