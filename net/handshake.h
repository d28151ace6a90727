// The version handshake: the hello message the connecting side sends and the
// authorisation message that answers it.
#pragma once

#include "net/bit_stream.h"

#include <cstdint>

namespace LVR::Net {

constexpr const char* HelloName = "LentisVR_Hello";
constexpr const char* AuthorizedName = "LentisVR_Authorized";
constexpr uint16_t ProtocolMajor = 1;
constexpr uint16_t ProtocolMinor = 0;
constexpr uint16_t ProtocolPatch = 0;

struct HandshakeMessage {
    String name;
    uint16_t major = 0;
    uint16_t minor = 0;
    uint16_t patch = 0;
    bool complete = false; // all three version numbers could be read
};

// The name and this side's version 1.0.0.
void writeHandshake(BitStream& out, const char* name);
HandshakeMessage readHandshake(const uint8_t* bytes, uint32_t length);

} // namespace LVR::Net
