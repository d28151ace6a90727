// Clients that crowd the tracking service while keeping to its protocol:
// idle ones, which finish the hello and then say nothing, and slow readers,
// which keep asking for their HMD's hardware description but read the
// replies only 16 KiB every 150 ms, so that their receive window stays nearly
// full and the service always has replies waiting for them. One thread drives
// every slow reader, each at its own moment of the 150 ms beat; a reader asks
// for its first replies on its first beat, so it reads from then on.
#pragma once

#include "net/bit_stream.h"
#include "net/handshake.h"
#include "net/service_messages.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace LVR::Test {

class ServiceCrowd {
public:
    static constexpr int BeatMs = 150;
    static constexpr size_t ReadPerBeat = 16 * 1024;
    // Reply bytes a slow reader keeps asked for and unread: more than its
    // receive window and the service's send buffer hold together.
    static constexpr size_t Outstanding = 96 * 1024;

    ServiceCrowd(uint16_t port, int idleCount, int slowCount)
    {
        for (int i = 0; i < idleCount; ++i) {
            const int fd = connectTo(port, 0);
            if (fd >= 0 && hello(fd))
                idle.push_back(fd);
            else if (fd >= 0)
                close(fd);
        }
        for (int i = 0; i < slowCount; ++i) {
            SlowReader reader;
            if (reader.start(port))
                slow.push_back(reader);
            else if (reader.fd >= 0)
                close(reader.fd);
        }
        driver = std::thread([this] { driveSlowReaders(); });
    }
    ~ServiceCrowd()
    {
        stopping = true;
        driver.join();
        for (int fd : idle)
            close(fd);
        for (const SlowReader& reader : slow)
            close(reader.fd);
    }
    ServiceCrowd(const ServiceCrowd&) = delete;
    ServiceCrowd& operator=(const ServiceCrowd&) = delete;

    // Idle clients the service authorised.
    int idleServed() const { return int(idle.size()); }
    // Slow readers that were given an HMD.
    int slowServed() const { return int(slow.size()); }
    // Reply bytes the slow readers have read, all together.
    uint64_t slowBytesRead() const { return bytesRead.load(); }
    // Slow readers whose connection the service has ended.
    int slowClosed() const { return closedCount.load(); }

private:
    struct SlowReader {
        int fd = -1;
        size_t replySize = 0;
        size_t asked = 0; // reply bytes asked for and not yet read
        std::vector<uint8_t> call;
        bool closed = false;

        bool start(uint16_t port)
        {
            fd = connectTo(port, 4 * 1024);
            if (fd < 0 || !hello(fd))
                return false;
            Net::BitStream create;
            Service::encode(create, Service::HmdCreateRequest{0, int32_t(getpid())});
            if (!sendAll(fd, callFrame(Service::CallName::HmdCreate, create)))
                return false;
            std::vector<uint8_t> reply = readFrame(fd);
            Service::ServiceHmdTicket ticket;
            if (reply.size() < 2)
                return false;
            Net::BitStream in(reply.data() + 2, uint32_t(reply.size() - 2));
            if (!Service::decode(in, ticket) || ticket.serviceHmdId < 0)
                return false;
            Net::BitStream info;
            Service::encode(info, Service::HmdIdMessage{ticket.serviceHmdId});
            call = callFrame(Service::CallName::HmdGetHmdInfo, info);
            if (!sendAll(fd, call))
                return false;
            replySize = readFrame(fd).size() + 4;
            return replySize > 6;
        }
        // Asks for replies until `bytes` of them are outstanding.
        bool askUpTo(size_t bytes)
        {
            std::vector<uint8_t> batch;
            for (; asked < bytes; asked += replySize)
                batch.insert(batch.end(), call.begin(), call.end());
            return sendAll(fd, batch);
        }
        // Reads at most one beat's worth without waiting; the bytes read, or
        // -1 once the service has closed the connection.
        ssize_t readBeat()
        {
            std::vector<uint8_t> buffer(ReadPerBeat);
            size_t got = 0;
            while (got < ReadPerBeat) {
                const ssize_t n = recv(fd, buffer.data() + got, ReadPerBeat - got, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                    return -1;
                if (n < 0)
                    break;
                got += size_t(n);
            }
            asked -= std::min(asked, got);
            return ssize_t(got);
        }
    };

    void driveSlowReaders()
    {
        if (slow.empty())
            return;
        const auto step = std::chrono::milliseconds(BeatMs) / slow.size();
        auto next = std::chrono::steady_clock::now();
        for (size_t i = 0; !stopping.load(); i = (i + 1) % slow.size()) {
            next += step;
            std::this_thread::sleep_until(next);
            SlowReader& reader = slow[i];
            if (reader.closed)
                continue;
            const ssize_t got = reader.readBeat();
            if (got < 0 || !reader.askUpTo(Outstanding)) {
                reader.closed = true;
                ++closedCount;
                continue;
            }
            bytesRead += uint64_t(got);
        }
    }

    static int connectTo(uint16_t port, int receiveBuffer)
    {
        const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (receiveBuffer > 0)
            setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        const timeval wait{5, 0}; // for the frames of the set-up
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(port);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    static std::vector<uint8_t> framed(const Net::BitStream& payload)
    {
        const uint32_t n = payload.byteLength();
        std::vector<uint8_t> frame = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
        frame.insert(frame.end(), payload.bytes(), payload.bytes() + n);
        return frame;
    }
    // One blocking call's frame.
    static std::vector<uint8_t> callFrame(std::string_view name, Net::BitStream& arguments)
    {
        Net::BitStream payload;
        payload.putByte(0);
        payload.putByte(1);
        payload.putString(name);
        arguments.rewind();
        payload.padWriteToByte();
        payload.appendStream(arguments);
        return framed(payload);
    }
    static bool sendAll(int fd, const std::vector<uint8_t>& bytes)
    {
        for (size_t done = 0; done < bytes.size();) {
            const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }
    static bool sendFrame(int fd, const Net::BitStream& payload) { return sendAll(fd, framed(payload)); }
    // One frame's payload; empty when none came whole within 5 s.
    static std::vector<uint8_t> readFrame(int fd)
    {
        uint8_t header[4];
        if (recv(fd, header, 4, MSG_WAITALL) != 4)
            return {};
        const uint32_t n = uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 | uint32_t(header[3]) << 24;
        std::vector<uint8_t> payload(n);
        if (n > 1024 * 1024 || recv(fd, payload.data(), n, MSG_WAITALL) != ssize_t(n))
            return {};
        return payload;
    }
    // Says hello and waits for the authorisation and the server state.
    static bool hello(int fd)
    {
        Net::BitStream message;
        Net::writeHandshake(message, Net::HelloName);
        return sendFrame(fd, message) && !readFrame(fd).empty() && !readFrame(fd).empty();
    }

    std::vector<int> idle;
    std::vector<SlowReader> slow;
    std::atomic<bool> stopping{false};
    std::atomic<uint64_t> bytesRead{0};
    std::atomic<int> closedCount{0};
    std::thread driver;
};

} // namespace LVR::Test
