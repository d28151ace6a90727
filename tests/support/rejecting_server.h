// Test support: a server on the tracking service's port that answers every
// runtime's hello with something that is no authorization, so the runtime
// logs "[Session] REJECTED: ..." (on its network thread) and opens no HMD.
#pragma once

#include "net/net_test_support.h"

#include <atomic>
#include <string>
#include <thread>

namespace LVR::Test {

inline const std::string SessionRejection =
    "[Session] REJECTED: Server did not respond with a valid authorization message";

class RejectingServer {
public:
    // Port 0: one the system chooses (see port()).
    explicit RejectingServer(uint16_t port = 30322)
    {
        listener = RawSocket::listenOn(port);
        boundPort = port;
        answering = std::thread([this] {
            while (!stopping.load()) {
                const RawSocket peer = listener.acceptOne(50);
                if (peer.fd < 0)
                    continue;
                bool hello = false;
                peer.readFrame(&hello);
                if (hello)
                    peer.writeAll(frameOf(textBytes("no authorization")));
            }
        });
    }
    ~RejectingServer()
    {
        stopping = true;
        answering.join();
    }
    RejectingServer(const RejectingServer&) = delete;
    RejectingServer& operator=(const RejectingServer&) = delete;

    uint16_t port() const { return boundPort; }

private:
    uint16_t boundPort = 0;
    RawSocket listener;
    std::atomic<bool> stopping{false};
    std::thread answering;
};

} // namespace LVR::Test
