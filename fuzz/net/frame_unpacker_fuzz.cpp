// The frame unpacker under arbitrary chunkings of one byte stream delivers
// exactly the frames a whole-stream parse finds, keeps exactly the bytes of
// an incomplete last frame, and after a header with an impossible length
// delivers nothing more.
#include "fuzz_runtime.h"
#include "net/packetized_socket.h"

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace LVR::Net;

namespace {

using Bytes = std::vector<uint8_t>;

void check(bool condition)
{
    if (!condition)
        std::abort();
}

class Collector : public SocketEvent_TCP {
public:
    // Copies each payload, so the final comparison needs nothing from the socket, which is gone by
    // then. A zero-length frame must arrive too, as an empty entry.
    void onBytes(TCPSocket*, const uint8_t* bytes, uint32_t length) override
    {
        payloads.emplace_back(bytes, bytes + length);
    }
    void onSocketClosed(TCPSocket*) override {}
    void onSocketAccepted(TCPSocket*, const SocketAddress&, SocketHandle) override {}
    void onSocketConnected(TCPSocket*) override {}

    std::vector<Bytes> payloads;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LVR::Fuzz::ensureRuntime();
    if (size < 1)
        return 0;
    // With size 1 this is 0, but length is then 0 as well, so the feeding loop never reaches its
    // modulo by chunkCount.
    const size_t chunkCount = std::min<size_t>(data[0] % 16 + 1, size - 1);
    const uint8_t* chunkSizes = data + 1;
    const uint8_t* stream = chunkSizes + chunkCount;
    const size_t length = size - 1 - chunkCount;

    // The whole-stream parse.
    std::vector<Bytes> expected;
    size_t at = 0;
    bool refused = false;
    // at never passes length, since it advances only over complete frames, so the unsigned
    // subtraction cannot wrap.
    while (length - at >= 4) {
        int32_t n;
        const uint32_t raw = uint32_t(stream[at]) | uint32_t(stream[at + 1]) << 8 | uint32_t(stream[at + 2]) << 16 |
                             uint32_t(stream[at + 3]) << 24;
        std::memcpy(&n, &raw, sizeof n);
        if (n < 0 || n > MaxFramePayload) {
            refused = true;
            break;
        }
        // at stays on the header of an incomplete frame: a header announcing 10 bytes with 3
        // present leaves 7 bytes pending.
        if (length - at - 4 < size_t(n))
            break;
        expected.emplace_back(stream + at + 4, stream + at + 4 + n);
        at += 4 + size_t(n);
    }

    Collector sink;
    {
        LVR::Ptr<PacketizedTCPSocket> socket = LVR::Ptr<PacketizedTCPSocket>::adopt(new PacketizedTCPSocket());
        size_t fed = 0;
        for (size_t i = 0; fed < length; ++i) {
            // The added 1 makes a chunk 1 to 256 bytes, so a size byte of 0 still makes progress.
            // Feeding goes on after a refused header, to show that later bytes deliver nothing.
            const size_t chunk = std::min<size_t>(size_t(chunkSizes[i % chunkCount]) + 1, length - fed);
            socket->handleReceived(sink, stream + fed, uint32_t(chunk));
            fed += chunk;
        }
        check(socket->pendingLength() == (refused ? 0 : length - at));
    }
    check(sink.payloads == expected);
    return 0;
}
