// The listening socket systemd hands over when a connection to
// tracking-service.socket starts the service.
#pragma once

#include "kernel/string.h"

namespace LVR::Service {

// True with the socket in `handle` (systemd started the service for its
// socket unit) or -1 (started any other way); false with a one-line reason
// when systemd passed something the service cannot serve on: more than one
// socket, or one that is not a listening IPv6 TCP socket on a loopback
// address.
bool takeActivationSocket(int& handle, String& error);

} // namespace LVR::Service
