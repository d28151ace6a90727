/*
 * Turns a TCP byte stream into whole messages and back. Sending passes the length header and
 * payload to one sendAll under the send lock, so frames sent by different threads do not mix.
 * Receiving joins new bytes to the kept remainder, hands on each complete payload and stores what
 * is left. A bad length or a failed allocation there refuses the stream for good, since the next
 * frame boundary is lost.
 */
#include "net/packetized_socket.h"

#include "kernel/allocator.h"
#include "kernel/clock.h"

#include <cstring>

namespace LVR::Net {

namespace {

void writeHeader(uint8_t* header, uint32_t length)
{
    // A length of 300 (0x12C) becomes the bytes 2C 01 00 00 on any host.
    header[0] = uint8_t(length);
    header[1] = uint8_t(length >> 8);
    header[2] = uint8_t(length >> 16);
    header[3] = uint8_t(length >> 24);
}

int32_t readHeader(const uint8_t* header)
{
    // A set top bit gives a negative length, which handleReceived rejects.
    return int32_t(uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 | uint32_t(header[3]) << 24);
}

} // namespace

PacketizedTCPSocket::PacketizedTCPSocket() : TCPSocket(Transport_PacketizedTCP, InvalidSocketHandle, false) {}

PacketizedTCPSocket::PacketizedTCPSocket(SocketHandle accepted, bool listeningFlag)
    : TCPSocket(Transport_PacketizedTCP, accepted, listeningFlag)
{
}

PacketizedTCPSocket::~PacketizedTCPSocket() { memFree(pending); }

int PacketizedTCPSocket::sendRaw(const uint8_t* bytes, int32_t length)
{
    SectionLock::Scoped guard(sendLock);
    if (length <= 0 || length > MaxFramePayload)
        return -1;
    uint8_t header[FrameHeaderSize];
    writeHeader(header, uint32_t(length));
    iovec parts[2] = {{header, sizeof header}, {const_cast<uint8_t*>(bytes), size_t(length)}};
    return sendAll(parts, 2) < 0 ? -1 : length;
}

int PacketizedTCPSocket::sendGathered(const uint8_t* const* buffers, const int32_t* lengths, int32_t count)
{
    SectionLock::Scoped guard(sendLock);
    if (count <= 0)
        return 0;
    // Summed in 64 bits, so large lengths cannot wrap round and pass the limit check.
    int64_t total = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (lengths[i] < 0)
            return -1;
        total += lengths[i];
    }
    if (total > MaxFramePayload)
        return -1;
    iovec* parts = static_cast<iovec*>(memAlloc(sizeof(iovec) * (size_t(count) + 1)));
    if (!parts)
        return -1;
    uint8_t header[FrameHeaderSize];
    writeHeader(header, uint32_t(total));
    parts[0] = {header, sizeof header};
    for (int32_t i = 0; i < count; ++i)
        parts[i + 1] = {const_cast<uint8_t*>(buffers[i]), size_t(lengths[i])};
    const int result = sendAll(parts, count + 1);
    memFree(parts);
    return result < 0 ? -1 : int(FrameHeaderSize);
}

void PacketizedTCPSocket::handleReceived(SocketEvent_TCP& sink, const uint8_t* bytes, uint32_t length)
{
    SectionLock::Scoped guard(receiveLock);
    if (refused || length == 0)
        return;

    const uint8_t* start = bytes;
    size_t available = length;
    // Tells whether a remainder starts a new frame. If it only extends the old one, pendingSince
    // keeps its time, so trickling bytes cannot restart the wait.
    bool frameBegun = pending == nullptr;
    if (pending) {
        const size_t joined = size_t(pendingUsed) + length;
        auto* grown = static_cast<uint8_t*>(memRealloc(pending, joined));
        if (!grown) {
            refuseStream();
            return;
        }
        pending = grown;
        std::memcpy(pending + pendingUsed, bytes, length);
        start = pending;
        available = joined;
    }

    while (available >= FrameHeaderSize) {
        const int32_t payload = readHeader(start);
        if (payload < 0 || payload > MaxFramePayload) {
            refuseStream();
            return;
        }
        // With 10 bytes and a payload of 3, one frame takes 7; the 3 left are less than a header
        // and are kept.
        if (available < size_t(payload) + FrameHeaderSize)
            break;
        // The payload lies in a buffer that is reused or freed later, so the sink must copy what
        // it keeps. It runs under receiveLock.
        sink.onBytes(this, start + FrameHeaderSize, uint32_t(payload));
        start += size_t(payload) + FrameHeaderSize;
        available -= size_t(payload) + FrameHeaderSize;
        frameBegun = true;
    }
    if (available != 0 && frameBegun)
        pendingSince = SystemClock::seconds();

    if (available == 0) {
        memFree(pending);
        pending = nullptr;
    } else if (pending) {
        // The remainder lies within the same block, so source and destination may overlap.
        std::memmove(pending, start, available);
    } else {
        pending = static_cast<uint8_t*>(memAlloc(available));
        if (!pending) {
            refuseStream();
            return;
        }
        std::memcpy(pending, start, available);
    }
    pendingUsed = int32_t(available);
}

bool PacketizedTCPSocket::frameWaitingLongerThan(double now, double seconds)
{
    SectionLock::Scoped guard(receiveLock);
    return pendingUsed != 0 && now - pendingSince > seconds;
}

// Called with receiveLock held. Once refused is set, handleReceived drops all further bytes.
void PacketizedTCPSocket::refuseStream()
{
    memFree(pending);
    pending = nullptr;
    pendingUsed = 0;
    refused = true;
    closeHandle();
}

} // namespace LVR::Net
