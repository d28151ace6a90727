// A socket event sink that records what SocketSet::dispatch raises.
#pragma once

#include "net/socket.h"
#include "net_test_support.h"

#include <unistd.h>

#include <string>
#include <vector>

namespace LVR::Test {

// Events keep the order in which they were raised, across repeated dispatches into the same sink.
// Accepted handles belong to the sink, whose destructor closes those still listed, so a test that
// gives one to a TCPSocket clears acceptedHandles first; otherwise the descriptor would be closed
// from two places.
class RecordingSink : public Net::SocketEvent_TCP {
public:
    ~RecordingSink()
    {
        for (Net::SocketHandle h : acceptedHandles)
            close(h);
    }
    void onBytes(Net::TCPSocket*, const uint8_t* bytes, uint32_t length) override
    {
        events.push_back("bytes");
        // Copies the bytes, so a recorded payload does not depend on the socket's buffer after the
        // callback.
        payloads.emplace_back(bytes, bytes + length);
    }
    void onSocketClosed(Net::TCPSocket*) override { events.push_back("closed"); }
    void onSocketAccepted(Net::TCPSocket*, const Net::SocketAddress& peer, Net::SocketHandle handle) override
    {
        events.push_back("accepted");
        acceptedPeers.push_back(peer);
        acceptedHandles.push_back(handle);
    }
    void onSocketConnected(Net::TCPSocket*) override { events.push_back("connected"); }

    std::vector<std::string> events;
    std::vector<Bytes> payloads;
    std::vector<Net::SocketAddress> acceptedPeers;
    std::vector<Net::SocketHandle> acceptedHandles;
};

} // namespace LVR::Test
