#include "net/handshake.h"

namespace LVR::Net {

void writeHandshake(BitStream& out, const char* name)
{
    out.putString(name);
    out.putUInt16(ProtocolMajor);
    out.putUInt16(ProtocolMinor);
    out.putUInt16(ProtocolPatch);
}

HandshakeMessage readHandshake(const uint8_t* bytes, uint32_t length)
{
    HandshakeMessage message;
    BitStream in(bytes, length);
    // A name cut short leaves nothing to read after it: the version numbers
    // stay 0 rather than being taken from the name's own bytes.
    if (!in.takeString(message.name))
        return message;
    message.complete = in.takeUInt16(message.major) && in.takeUInt16(message.minor) && in.takeUInt16(message.patch);
    return message;
}

} // namespace LVR::Net
