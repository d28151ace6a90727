// The baseline of the round-trip benchmarks: two plain sockets on ::1, the
// far one answering every request frame with a 10-byte reply frame (an int32
// result), the near one sending the given request frame and reading the
// reply. No session, no bit stream and, unless asked for, no thread
// hand-over: with ReplyReader::Worker the near end's replies are read by a
// thread of its own that wakes the caller, as the runtime's client worker
// does, which shows what that hand-over costs by itself.
#pragma once

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

inline sockaddr_in6 rawLoopback(uint16_t port)
{
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    a.sin6_port = htons(port);
    return a;
}

enum class ReplyReader { Caller, Worker };

class RawPingPong {
public:
    explicit RawPingPong(std::vector<uint8_t> requestFrame, ReplyReader reader = ReplyReader::Caller)
        : request(std::move(requestFrame))
    {
        const int listener = socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 a = rawLoopback(0);
        bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(listener, 1);
        socklen_t size = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
        near = socket(AF_INET6, SOCK_STREAM, 0);
        connect(near, reinterpret_cast<sockaddr*>(&a), sizeof a);
        far = accept(listener, nullptr, nullptr);
        close(listener);
        echo = std::thread([this] {
            std::vector<uint8_t> got(request.size() + 64);
            const uint8_t reply[10] = {6, 0, 0, 0, 0, 3, 0, 0, 0, 1};
            while (readFrame(far, got.data(), got.size()))
                send(far, reply, sizeof reply, MSG_NOSIGNAL);
        });
        if (reader == ReplyReader::Worker) {
            worker = std::thread([this] {
                uint8_t reply[64];
                while (readFrame(near, reply, sizeof reply)) {
                    std::lock_guard<std::mutex> guard(replyMutex);
                    ++replies;
                    replyArrived.notify_one();
                }
                std::lock_guard<std::mutex> guard(replyMutex);
                workerDone = true;
                replyArrived.notify_one();
            });
        }
    }
    ~RawPingPong()
    {
        shutdown(near, SHUT_RDWR);
        echo.join();
        if (worker.joinable())
            worker.join();
        close(near);
        close(far);
    }
    RawPingPong(const RawPingPong&) = delete;
    RawPingPong& operator=(const RawPingPong&) = delete;

    bool roundTrip()
    {
        if (!worker.joinable()) {
            uint8_t reply[64];
            return send(near, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size()) &&
                   readFrame(near, reply, sizeof reply);
        }
        std::unique_lock<std::mutex> guard(replyMutex);
        const uint64_t before = replies;
        guard.unlock();
        if (send(near, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size()))
            return false;
        guard.lock();
        replyArrived.wait(guard, [&] { return replies != before || workerDone; });
        return replies != before;
    }

private:
    static bool readExactly(int fd, uint8_t* out, size_t n)
    {
        while (n > 0) {
            const ssize_t got = recv(fd, out, n, 0);
            if (got <= 0)
                return false;
            out += got;
            n -= size_t(got);
        }
        return true;
    }
    // One frame (header, then payload) into `buffer`, which must hold it.
    static bool readFrame(int fd, uint8_t* buffer, size_t capacity)
    {
        if (!readExactly(fd, buffer, 4))
            return false;
        const uint32_t n = uint32_t(buffer[0]) | uint32_t(buffer[1]) << 8;
        return 4 + size_t(n) <= capacity && readExactly(fd, buffer + 4, n);
    }

    std::vector<uint8_t> request;
    int near = -1, far = -1;
    std::thread echo;
    std::thread worker;
    std::mutex replyMutex;
    std::condition_variable replyArrived;
    uint64_t replies = 0;
    bool workerDone = false;
};

// Runs the benchmark's iterations, each one raw round trip and then one
// `call` (true when it worked), and reports the counters raw_us, call_us and
// ratio (call time / raw time).
template <class Call>
void compareWithRawPingPong(benchmark::State& state, RawPingPong& raw, Call call)
{
    using Clock = std::chrono::steady_clock;
    Clock::duration rawTime{}, callTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const bool rawOk = raw.roundTrip();
        const auto t1 = Clock::now();
        const bool callOk = call();
        const auto t2 = Clock::now();
        if (!rawOk || !callOk) {
            state.SkipWithError("a round trip failed");
            return;
        }
        rawTime += t1 - t0;
        callTime += t2 - t1;
    }
    const double n = double(state.iterations());
    const double rawUs = std::chrono::duration<double, std::micro>(rawTime).count() / n;
    const double callUs = std::chrono::duration<double, std::micro>(callTime).count() / n;
    state.counters["raw_us"] = rawUs;
    state.counters["call_us"] = callUs;
    state.counters["ratio"] = callUs / rawUs;
}
