// Where the tracking service listens: a loopback address and a port, given as
// text ("[::1]:30322", "127.0.0.1:30322" or "localhost:30322"). The runtime
// reads it from LVR_SERVICE_ADDRESS, the service from --listen.
#pragma once

#include "kernel/string.h"
#include "net/socket_address.h"

#include <cstdint>
#include <string_view>

namespace LVR::Service {

inline constexpr uint16_t ServicePort = 30322;
inline constexpr const char* DefaultServiceAddress = "[::1]:30322";
inline constexpr const char* ServiceAddressVariable = "LVR_SERVICE_ADDRESS";

// What a port of 0 means: a listener lets the system choose one, a client
// has nothing to connect to.
enum class PortZero { Refused, SystemChooses };

// Parses "[IPv6]:PORT", "IPv4:PORT" or "NAME:PORT" (a name resolved once, its
// first address taken). An IPv4 address is held as an IPv4-mapped IPv6
// address. Only loopback addresses are taken: the service is for programs on
// this machine. False with a one-line reason in `error` otherwise.
bool parseServiceAddress(std::string_view text, PortZero portZero, Net::SocketAddress& address, String& error);

// The address as "[IPv6]:PORT", or "IPv4:PORT" for an IPv4-mapped one.
String serviceAddressText(const Net::SocketAddress& address);
// The address alone, as bind settings take it ("::1", "::ffff:127.0.0.1").
String hostText(const Net::SocketAddress& address);

} // namespace LVR::Service
