// Helpers for the network tests: plain blocking sockets that play the other
// end byte for byte, a thread that pumps a session, a listener that records
// what it is told and a log that keeps its lines.
#pragma once

#include "kernel/log.h"
#include "net/session.h"
#include "net/session_listener.h"
#include "support/capturing_log.h"
#include "support/runtime_fixture.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace LVR::Test {

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(std::initializer_list<int> values)
{
    Bytes out;
    for (int v : values)
        out.push_back(uint8_t(v));
    return out;
}

inline Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes textBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

inline Bytes frameOf(const Bytes& payload)
{
    const uint32_t n = uint32_t(payload.size());
    return bytesOf({int(n & 0xFF), int((n >> 8) & 0xFF), int((n >> 16) & 0xFF), int(n >> 24)}) + payload;
}

// A handshake payload: name, then as many 16-bit numbers as given.
inline Bytes handshakeOf(const std::string& name, std::initializer_list<int> numbers)
{
    Bytes out = bytesOf({int(name.size() >> 8), int(name.size() & 0xFF)}) + textBytes(name);
    for (int n : numbers)
        out = out + bytesOf({n >> 8, n & 0xFF});
    return out;
}

// Plain blocking sockets on ::1, closed on destruction.
class RawSocket {
public:
    RawSocket() = default;
    explicit RawSocket(int fd) : fd(fd) {}
    RawSocket(RawSocket&& o) noexcept : fd(std::exchange(o.fd, -1)) {}
    RawSocket& operator=(RawSocket&& o) noexcept
    {
        std::swap(fd, o.fd);
        return *this;
    }
    ~RawSocket()
    {
        if (fd >= 0)
            close(fd);
    }

    static sockaddr_in6 loopback(uint16_t port)
    {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(port);
        return a;
    }

    // Listens on ::1 at an ephemeral port (or the given one).
    static RawSocket listenOn(uint16_t& port)
    {
        RawSocket s(socket(AF_INET6, SOCK_STREAM, 0));
        const int one = 1;
        setsockopt(s.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in6 a = loopback(port);
        if (bind(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(s.fd, 16) != 0)
            return RawSocket();
        socklen_t size = sizeof a;
        getsockname(s.fd, reinterpret_cast<sockaddr*>(&a), &size);
        port = ntohs(a.sin6_port);
        return s;
    }

    // receiveBuffer: the socket's receive buffer in bytes, set before the
    // connection so that the window offered to the peer is that small too
    // (0: the system's).
    static RawSocket connectTo(uint16_t port, int receiveBuffer = 0)
    {
        RawSocket s(socket(AF_INET6, SOCK_STREAM, 0));
        if (receiveBuffer > 0)
            setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        sockaddr_in6 a = loopback(port);
        if (connect(s.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return RawSocket();
        return s;
    }

    bool readable(int timeoutMs) const
    {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, timeoutMs) > 0;
    }

    RawSocket acceptOne(int timeoutMs = 5000) const
    {
        if (!readable(timeoutMs))
            return RawSocket();
        return RawSocket(accept(fd, nullptr, nullptr));
    }

    bool writeAll(const Bytes& bytes) const
    {
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }

    // Exactly n bytes, or fewer when the stream ends or nothing comes in time.
    Bytes readExactly(size_t n, int timeoutMs = 5000) const
    {
        Bytes out(n);
        size_t done = 0;
        while (done < n && readable(timeoutMs)) {
            const ssize_t got = recv(fd, out.data() + done, n - done, 0);
            if (got <= 0)
                break;
            done += size_t(got);
        }
        out.resize(done);
        return out;
    }

    // One frame's payload; empty with ok = false when none came whole.
    Bytes readFrame(bool* ok = nullptr, int timeoutMs = 5000) const
    {
        const Bytes header = readExactly(4, timeoutMs);
        bool whole = header.size() == 4;
        Bytes payload;
        if (whole) {
            const uint32_t n = uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 |
                               uint32_t(header[3]) << 24;
            payload = readExactly(n, timeoutMs);
            whole = payload.size() == n;
        }
        if (ok)
            *ok = whole;
        return payload;
    }

    // True when the peer has closed: a read returns end of stream in time.
    bool peerClosed(int timeoutMs = 5000) const
    {
        uint8_t b;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            if (!readable(50))
                continue;
            const ssize_t n = recv(fd, &b, 1, 0);
            if (n <= 0)
                return true;
        }
        return false;
    }

    int fd = -1;
};

// Runs Session::pump on its own thread until stopped.
class PumpThread {
public:
    explicit PumpThread(Net::Session& session) : thread([this, &session] {
        while (!stopping.load())
            session.pump(true);
    })
    {
    }
    ~PumpThread() { stop(); }
    void stop()
    {
        stopping = true;
        if (thread.joinable())
            thread.join();
    }

private:
    std::atomic<bool> stopping{false};
    std::thread thread;
};

// Waits for a condition that another thread makes true.
inline bool eventually(const std::function<bool()>& condition, int timeoutMs = 5000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Records every listener event by name, and the payloads it is handed.
class RecordingListener : public Net::Plugins::NetworkPlugin {
public:
    void onPayload(Net::ReceivePayload* payload, Net::ListenerVerdict& verdict) override
    {
        std::lock_guard<std::mutex> guard(mutex);
        payloads.emplace_back(payload->bytes, payload->bytes + payload->length);
        verdict = verdictToGive;
    }
    void onPeerLost(Net::Connection*) override { record("peerLost"); }
    void onPeerReady(Net::Connection*) override { record("peerReady"); }
    void onInboundReady(Net::Connection*) override { record("inboundReady"); }
    void onOutboundReady(Net::Connection*) override { record("outboundReady"); }
    void onConnectFailed(Net::Connection*) override { record("connectFailed"); }
    void onHandshakeRejected(Net::Connection*) override { record("handshakeRejected"); }
    void onHandshakeCut(Net::Connection*) override { record("handshakeCut"); }

    void forget()
    {
        std::lock_guard<std::mutex> guard(mutex);
        events.clear();
        payloads.clear();
    }
    std::vector<std::string> eventList()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return events;
    }
    std::vector<Bytes> payloadList()
    {
        std::lock_guard<std::mutex> guard(mutex);
        return payloads;
    }
    bool saw(const std::string& name, int timeoutMs = 5000)
    {
        return eventually(
            [&] {
                std::lock_guard<std::mutex> guard(mutex);
                return std::find(events.begin(), events.end(), name) != events.end();
            },
            timeoutMs);
    }

    Net::ListenerVerdict verdictToGive = Net::ListenerVerdict_Continue;

private:
    void record(const char* name)
    {
        std::lock_guard<std::mutex> guard(mutex);
        events.emplace_back(name);
    }

    std::mutex mutex;
    std::vector<std::string> events;
    std::vector<Bytes> payloads;
};

using LVR::Test::CapturingLog;

// A runtime test whose log lines are kept.
class NetTest : public RuntimeTest {
protected:
    void SetUp() override
    {
        RuntimeTest::SetUp();
        installLog(&log);
    }

    static Net::BindSettings loopbackBind(uint16_t port = 0, int32_t waitMs = 20)
    {
        Net::BindSettings settings;
        settings.port = port;
        settings.address = "::1";
        settings.waitTimeoutMs = waitMs;
        return settings;
    }

    // For a blocking connect: the socket's wait time-out also bounds the
    // handshake, so it is the client's 5 s rather than a pump's short turn.
    static Net::BindSettings connectBind() { return loopbackBind(0, 5000); }

    static Net::SocketAddress loopbackPeer(uint16_t port)
    {
        Net::SocketAddress a;
        a.address = RawSocket::loopback(port);
        return a;
    }

    CapturingLog log;
};

} // namespace LVR::Test
