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
    in.takeString(message.name);
    message.complete = in.takeUInt16(message.major) && in.takeUInt16(message.minor) && in.takeUInt16(message.patch);
    return message;
}

} // namespace LVR::Net
