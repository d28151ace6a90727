// A TCP socket that carries discrete frames: a 4-byte little-endian payload
// length followed by the payload.
#pragma once

#include "kernel/section_lock.h"
#include "net/socket.h"

#include <cstdint>

namespace LVR::Net {

// A header announcing a negative length or more than this ends the connection.
// The largest call the protocol has (a value write with a key of 65,535 bytes,
// the most a string's 16-bit length can say, and 64 values) is under 67 KB.
constexpr int32_t MaxFramePayload = 68 * 1024;
constexpr uint32_t FrameHeaderSize = 4;

class PacketizedTCPSocket : public TCPSocket {
public:
    PacketizedTCPSocket();
    PacketizedTCPSocket(SocketHandle accepted, bool listeningFlag);
    ~PacketizedTCPSocket() override;

    // Sends one frame whole and returns the payload length; -1 when length
    // is ≤ 0 or above MaxFramePayload (nothing sent) or the send failed.
    int sendRaw(const uint8_t* bytes, int32_t length) override;
    // Unframes whatever one receive returned and hands each complete payload
    // to the sink, keeping the bytes of an incomplete frame for the next call.
    void handleReceived(SocketEvent_TCP& sink, const uint8_t* bytes, uint32_t length) override;
    // Sends one frame made of several buffers; returns the header's send
    // result (4), 0 for no buffers, -1 on failure or an oversized total.
    virtual int sendGathered(const uint8_t* const* buffers, const int32_t* lengths, int32_t count);

    uint32_t pendingLength() const { return uint32_t(pendingUsed); }
    // Whether the bytes of one incomplete frame have been kept for more than
    // `seconds` (runtime clock) by `now`.
    bool frameWaitingLongerThan(double now, double seconds);

private:
    // Drops the pending bytes and shuts the connection down: the rest of the
    // stream cannot be framed.
    void refuseStream();

    SectionLock sendLock;
    SectionLock receiveLock;
    uint8_t* pending = nullptr;
    int32_t pendingUsed = 0;
    double pendingSince = 0.0; // when the incomplete frame's first bytes came
    bool refused = false;
};

} // namespace LVR::Net
