/*
 * Tests how PacketizedTCPSocket turns a TCP byte stream into length-prefixed frames and back,
 * using a real loopback connection. The fixture joins the socket under test to a raw peer.
 * Incoming bytes travel from the peer through a SocketSet dispatch into a recording sink, and
 * outgoing frames are read back from the peer byte by byte. The later tests shrink the peer's
 * receive buffer so that sends stall, which exercises partial sends, time-outs, concurrent senders
 * and the send queue. connectPair has to run before anything else touches the socket or the peer.
 */
#include "kernel/clock.h"
#include "net/packetized_socket.h"
#include "net/socket_set.h"
#include "net_test_support.h"
#include "socket_sink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace LVR::Test {
namespace {

using namespace LVR::Net;

// Builds a bare header, least significant byte first, without a payload behind it: 0x00100000
// becomes 00 00 10 00. Tests use it to announce lengths that no payload backs.
Bytes headerOf(uint32_t length)
{
    return bytesOf({int(length & 0xFF), int((length >> 8) & 0xFF), int((length >> 16) & 0xFF), int(length >> 24)});
}

// A packetized socket connected to a plain peer socket over ::1.
class FramingTest : public NetTest {
protected:
    // A peer receive buffer of `peerBuffer` bytes (0: the system's) fills
    // after a few sends.
    void connectPair(int32_t waitMs = 2000, int peerBuffer = 0)
    {
        uint16_t port = 0;
        listener = RawSocket::listenOn(port);
        // Set on the listener before the connect, because the accepted socket inherits its receive
        // buffer size from there.
        if (peerBuffer > 0)
            setsockopt(listener.fd, SOL_SOCKET, SO_RCVBUF, &peerBuffer, sizeof peerBuffer);
        socket = Ptr<PacketizedTCPSocket>::adopt(new PacketizedTCPSocket());
        ASSERT_NE(socket->bindLocal(loopbackBind(0, waitMs)), InvalidSocketHandle);
        ASSERT_EQ(socket->beginConnect(loopbackPeer(port)), 0);
        peer = listener.acceptOne();
        ASSERT_GE(peer.fd, 0);
        // No pump runs in this fixture, so the connecting state is ended by hand once the peer has
        // accepted.
        socket->clearConnecting();
    }
    void TearDown() override
    {
        // The fixture's members outlive TearDown, so the reference is dropped here to let go of
        // the socket before the base class tears down.
        socket = Ptr<PacketizedTCPSocket>();
        NetTest::TearDown();
    }

    // Writes the bytes from the peer and lets the socket take one receive.
    void receive(const Bytes& bytes)
    {
        ASSERT_TRUE(peer.writeAll(bytes));
        SocketSet set;
        set.add(*socket);
        ASSERT_TRUE(set.wait(0, 2));
        set.dispatch(*socket, sink);
    }

    // connectPair may run several times in one test: each call replaces these two and the socket,
    // while the sink keeps its records until the test resets it.
    RawSocket listener, peer;
    Ptr<PacketizedTCPSocket> socket;
    RecordingSink sink;
};

TEST_F(FramingTest, FramesMergedAndSplitAcrossReceivesComeOutWhole)
{
    connectPair();
    const Bytes a = bytesOf({1, 2, 3}), b = bytesOf({4}), c = bytesOf({5, 6, 7, 8, 9});
    const Bytes third = frameOf(c);
    receive(frameOf(a) + frameOf(b) + Bytes(third.begin(), third.begin() + 3));
    EXPECT_EQ(sink.payloads, (std::vector<Bytes>{a, b}));
    // Of the third frame's 9 bytes only 3 arrived, less than a header, so they stay buffered.
    EXPECT_EQ(socket->pendingLength(), 3u);

    // Brings the last header byte together with all 5 payload bytes.
    receive(Bytes(third.begin() + 3, third.end()));
    EXPECT_EQ(sink.payloads, (std::vector<Bytes>{a, b, c}));
    EXPECT_EQ(socket->pendingLength(), 0u);

    // A header split in two: nothing until the second half and the payload.
    const Bytes split = frameOf(a);
    receive(Bytes(split.begin(), split.begin() + 2));
    EXPECT_EQ(sink.payloads.size(), 3u);
    receive(Bytes(split.begin() + 2, split.end()));
    EXPECT_EQ(sink.payloads.size(), 4u);
    EXPECT_EQ(sink.payloads.back(), a);

    // A frame with an empty payload is delivered as an empty payload.
    receive(frameOf({}) + frameOf(b));
    ASSERT_EQ(sink.payloads.size(), 6u);
    EXPECT_TRUE(sink.payloads[4].empty());
    EXPECT_EQ(sink.payloads[5], b);
    // Five receives gave six events: one per completed frame, and none for the receive that held
    // only half a header.
    EXPECT_EQ(sink.events, std::vector<std::string>(6, "bytes"));
}

TEST_F(FramingTest, HeaderWithImpossibleLengthEndsTheConnection)
{
    // Read as little-endian, the first three are -1 as a signed value, 0x01000001 (16 MiB plus
    // one) and 0x00100000. The last one pins the exact limit.
    const struct {
        const char* what;
        Bytes header;
    } cases[] = {
        {"negative", bytesOf({0xFF, 0xFF, 0xFF, 0xFF})},
        {"above 16 MiB", bytesOf({0x01, 0x00, 0x00, 0x01})},
        {"1 MiB, more than any call needs", bytesOf({0x00, 0x00, 0x10, 0x00})},
        {"one byte over the cap", headerOf(uint32_t(MaxFramePayload) + 1)},
    };
    for (const auto& c : cases) {
        sink = RecordingSink();
        connectPair();
        // The valid frame and the bad header arrive in the same receive, so the socket must
        // deliver the first before it fails on the second.
        receive(frameOf(bytesOf({7})) + c.header + bytesOf({1, 2, 3, 4}));
        EXPECT_EQ(sink.payloads, std::vector<Bytes>{bytesOf({7})}) << c.what << ": frames before it still count";
        EXPECT_EQ(socket->handle(), InvalidSocketHandle) << c.what;
        EXPECT_EQ(socket->pendingLength(), 0u) << c.what;
        EXPECT_TRUE(peer.peerClosed()) << c.what;
        // Whatever comes after is never framed.
        socket->handleReceived(sink, frameOf(bytesOf({8})).data(), 5);
        // The 5 bytes passed in are a complete frame, 4 of header and 1 of payload, so only the
        // ended connection keeps it from being delivered.
        EXPECT_EQ(sink.payloads.size(), 1u) << c.what;
    }

    // Exactly the cap is a frame to wait for, not a fault.
    sink = RecordingSink();
    connectPair();
    receive(headerOf(uint32_t(MaxFramePayload)) + bytesOf({0xAB}));
    EXPECT_NE(socket->handle(), InvalidSocketHandle);
    // 4 header bytes and 1 payload byte are held until the rest arrives.
    EXPECT_EQ(socket->pendingLength(), 5u);
}

TEST_F(FramingTest, SendsFramesByteExact)
{
    connectPair();
    EXPECT_EQ(socket->sendRaw(bytesOf({1}).data(), 0), -1) << "an empty frame is never sent";
    std::vector<uint8_t> big(size_t(MaxFramePayload) + 1);
    EXPECT_EQ(socket->sendRaw(big.data(), int32_t(big.size())), -1) << "nor one the peer would refuse";
    EXPECT_FALSE(peer.readable(50));

    const Bytes payload = bytesOf({0xDE, 0xAD, 0xBE, 0xEF, 0x01});
    // The result counts payload bytes only, although 9 bytes go out.
    EXPECT_EQ(socket->sendRaw(payload.data(), 5), 5);
    EXPECT_EQ(peer.readExactly(9), frameOf(payload));

    const Bytes three = bytesOf({1, 2, 3}), five = bytesOf({4, 5, 6, 7, 8});
    const uint8_t* buffers[] = {three.data(), five.data()};
    const int32_t lengths[] = {3, 5};
    EXPECT_EQ(socket->sendGathered(buffers, lengths, 2), 4) << "the header's send result";
    // Both buffers share one header, whose length is the sum 3 + 5 = 8.
    EXPECT_EQ(peer.readExactly(12), bytesOf({8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(socket->sendGathered(buffers, lengths, 0), 0);
    EXPECT_FALSE(peer.readable(50));
}

TEST_F(FramingTest, LargeFrameIsSentWholeThroughFullBuffers)
{
    connectPair(2000, 4096);
    Bytes payload(static_cast<size_t>(MaxFramePayload));
    // The i * 31 part repeats every 256 bytes; the shifted part adds one every 4096, so a lost or
    // repeated block of that size changes the data too. Byte 0 is 0, byte 4096 is 1.
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = uint8_t(i * 31 + (i >> 12));
    Bytes received;
    bool whole = false;
    // Reading needs its own thread, since sendRaw below returns only once the whole frame is out
    // or has failed.
    std::thread reader([&] {
        // A slow reader: the sender's buffers fill many times over.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        received = peer.readFrame(&whole);
    });
    EXPECT_EQ(socket->sendRaw(payload.data(), int32_t(payload.size())), int(payload.size()));
    reader.join();
    ASSERT_TRUE(whole);
    EXPECT_TRUE(received == payload);
}

TEST_F(FramingTest, TwoThreadsSendingNeverInterleaveTheirFrames)
{
    connectPair(2000, 4096);
    constexpr int FramesEach = 20;
    constexpr size_t FrameSize = size_t(MaxFramePayload); // many partial sends each
    // Each sender writes only its own element, so no lock is needed; the totals are read after
    // both joins.
    std::vector<int> sent(2, 0);
    auto sender = [&](int id) {
        const Bytes payload(FrameSize, uint8_t('a' + id));
        for (int i = 0; i < FramesEach; ++i)
            sent[size_t(id)] += socket->sendRaw(payload.data(), int32_t(FrameSize)) == int(FrameSize);
    };
    // Both senders use the same frame size, so one expected header fits every frame.
    Bytes header = frameOf(Bytes(FrameSize));
    header.resize(FrameHeaderSize);
    std::thread first(sender, 0), second(sender, 1);
    std::vector<int> received(2, 0);
    // A failed ASSERT returns only from this lambda. Were the checks in the test body, it would
    // leave with both threads still joinable, and destroying those terminates the program.
    auto readFrames = [&] {
        for (int i = 0; i < 2 * FramesEach; ++i) {
            // A header out of place would announce a length made of payload bytes.
            ASSERT_EQ(peer.readExactly(FrameHeaderSize), header) << "frame " << i;
            const Bytes frame = peer.readExactly(FrameSize);
            ASSERT_EQ(frame.size(), FrameSize) << "frame " << i;
            const uint8_t id = frame[0];
            ASSERT_TRUE(id == 'a' || id == 'b') << "frame " << i;
            EXPECT_EQ(std::count(frame.begin(), frame.end(), id), std::ptrdiff_t(FrameSize)) << "frame " << i << " mixed";
            ++received[size_t(id - 'a')];
        }
    };
    readFrames();
    peer = RawSocket(); // after a failure, a sender waiting on a full buffer ends with an error
    first.join();
    second.join();
    EXPECT_EQ(sent, (std::vector<int>{FramesEach, FramesEach}));
    EXPECT_EQ(received, (std::vector<int>{FramesEach, FramesEach}));
}

TEST_F(FramingTest, FrameThatCannotGoOutEndsTheConnectionInsteadOfBeingCut)
{
    connectPair(200, 4096);
    Bytes payload(size_t(MaxFramePayload), 0x5A);
    // The peer reads nothing, so the send stalls past the wait time-out.
    EXPECT_EQ(socket->sendRaw(payload.data(), int32_t(payload.size())), -1);
    EXPECT_EQ(socket->handle(), InvalidSocketHandle);
    // Starts as true so that the check below passes only if readFrame reports an incomplete frame.
    bool whole = true;
    peer.readFrame(&whole, 2000);
    EXPECT_FALSE(whole) << "the peer sees the stream end, never a cut frame followed by more";
}

TEST_F(FramingTest, QueuedSendsNeverWaitAndGoOutInOrderAsThePeerReads)
{
    connectPair(2000, 4096);
    // Room for the three frames queued below including their headers, but not for the five sent at
    // the end.
    constexpr uint32_t Cap = 4 * uint32_t(MaxFramePayload);
    socket->queueSends(Cap);
    std::vector<Bytes> payloads;
    for (int i = 0; i < 3; ++i) {
        payloads.emplace_back(size_t(MaxFramePayload), uint8_t('a' + i));
        // Without a queue the second send would wait on the unread peer and
        // fail after the wait time-out.
        EXPECT_EQ(socket->sendRaw(payloads.back().data(), MaxFramePayload), MaxFramePayload) << i;
    }
    EXPECT_TRUE(socket->hasQueuedBytes());
    // Time is passed in as an argument, so the 5-second window can be tested by adding to this
    // value instead of sleeping.
    const double now = SystemClock::seconds();
    EXPECT_FALSE(socket->drainsSlowerThan(now, 5.0, 1)) << "within its first window";
    EXPECT_TRUE(socket->drainsSlowerThan(now + 6.0, 5.0, 1)) << "a whole window with nothing taken";

    std::vector<Bytes> received;
    std::thread reader([&] {
        for (int i = 0; i < 3; ++i)
            received.push_back(peer.readFrame());
    });
    // The pump sends the queue on as the socket becomes writable.
    for (int turn = 0; turn < 1000 && socket->hasQueuedBytes(); ++turn) {
        SocketSet set;
        set.add(*socket);
        if (set.wait(10000, 0))
            set.dispatch(*socket, sink);
    }
    reader.join();
    // Also catches a queue that is still not empty when the loop above runs out of turns.
    EXPECT_FALSE(socket->hasQueuedBytes());
    EXPECT_TRUE(received == payloads) << "whole frames, in the order sent";
    EXPECT_FALSE(socket->drainsSlowerThan(now + 60.0, 5.0, 1)) << "nothing waits";

    // More than the cap waiting: the connection ends instead of growing.
    for (int i = 0; i < 5 && socket->handle() != InvalidSocketHandle; ++i)
        socket->sendRaw(payloads[0].data(), MaxFramePayload);
    EXPECT_EQ(socket->handle(), InvalidSocketHandle);
    EXPECT_EQ(socket->sendRaw(payloads[0].data(), 1), -1);
    bool whole = true;
    // Frames that left before the connection ended may still arrive whole. At most five were sent,
    // so the sixth read at the latest must meet the end of the stream.
    for (int i = 0; i < 6 && whole; ++i)
        peer.readFrame(&whole, 2000);
    EXPECT_FALSE(whole) << "the peer sees the stream end";
}

} // namespace
} // namespace LVR::Test
