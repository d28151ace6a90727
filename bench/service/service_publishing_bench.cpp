// What publishing costs the tracking service: its CPU time while it publishes
// one HMD's record at 1000 Hz, as a share of one core (goal: under 2 %) and
// as a ratio to the same service publishing at 1 Hz in the same run; and how
// fresh the published record is when read (goal: never older than 5 ms).
// Runs the real program on [::1]:30322.
#include "bench/bench_support.h"
#include "hmd/sensor_state_reader.h"
#include "hmd/tracking_record.h"
#include "kernel/clock.h"
#include "kernel/system.h"
#include "net/bit_stream.h"
#include "net/handshake.h"
#include "net/service_messages.h"

#include <benchmark/benchmark.h>

#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifndef TRACKING_SERVICE_PATH
#error "TRACKING_SERVICE_PATH must name the built tracking-service program"
#endif

namespace {

using namespace LVR;

// This much time passes before the first CPU reading, so that the service's start-up and the
// connection's set-up stay out of the measured share.
constexpr double WarmUpSeconds = 0.5;
constexpr double MeasureSeconds = 4.0;

// CPU nanoseconds the process has used: the sum over its threads.
uint64_t processCpuNs(pid_t pid)
{
    // The first field of a thread's schedstat is its time on a CPU in nanoseconds. Only threads
    // alive at the call are summed, so the difference of two readings holds for threads that live
    // through both.
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(tasks.c_str());
    if (!dir)
        return 0;
    uint64_t total = 0;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] == '.')
            continue;
        FILE* f = std::fopen((tasks + "/" + e->d_name + "/schedstat").c_str(), "r");
        unsigned long long ns = 0;
        // A thread can end between readdir and fopen; it then adds nothing.
        if (f && std::fscanf(f, "%llu", &ns) == 1)
            total += ns;
        if (f)
            std::fclose(f);
    }
    closedir(dir);
    return total;
}

bool sendFrame(int fd, const Net::BitStream& payload)
{
    // A frame is a four-byte length, low byte first, then the payload: 300 bytes go out as 44, 1,
    // 0, 0. MSG_NOSIGNAL turns a closed peer into a failed send, where SIGPIPE would end the
    // benchmark.
    const uint32_t n = payload.byteLength();
    uint8_t header[4] = {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)};
    return send(fd, header, 4, MSG_NOSIGNAL) == 4 && send(fd, payload.bytes(), n, MSG_NOSIGNAL) == ssize_t(n);
}

// Blocks until the whole frame is in. An empty result means either a failure or a frame of length
// zero, so callers check the size.
std::vector<uint8_t> readFrame(int fd)
{
    uint8_t header[4];
    if (recv(fd, header, 4, MSG_WAITALL) != 4)
        return {};
    const uint32_t n = uint32_t(header[0]) | uint32_t(header[1]) << 8 | uint32_t(header[2]) << 16 | uint32_t(header[3]) << 24;
    std::vector<uint8_t> out(n);
    if (n && recv(fd, out.data(), n, MSG_WAITALL) != ssize_t(n))
        return {};
    return out;
}

// The initial values mark what is not yet acquired, so stop() works after a start() that failed at
// any step. There is no destructor: whoever calls start() must call stop() on each path.
struct RunningService {
    pid_t pid = -1;
    int socket = -1;
    void* record = nullptr;

    bool start(int rate)
    {
        int out[2];
        if (pipe(out) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            dup2(out[1], STDOUT_FILENO);
            const std::string r = std::to_string(rate);
            execl(TRACKING_SERVICE_PATH, TRACKING_SERVICE_PATH, "--rate", r.c_str(), "--motion", "sway", nullptr);
            _exit(127);
        }
        // With the parent's write end closed, a child that fails to exec leaves the pipe without a
        // writer: poll wakes at once, read returns 0 and start() fails without waiting out the 10
        // seconds.
        close(out[1]);
        char line[256] = {};
        pollfd p{out[0], POLLIN, 0};
        const bool ready = poll(&p, 1, 10000) > 0 && read(out[0], line, sizeof line - 1) > 0 &&
                           std::strncmp(line, "ok ready", 8) == 0;
        close(out[0]);
        return ready && connectAndCreate();
    }

    bool connectAndCreate()
    {
        socket = ::socket(AF_INET6, SOCK_STREAM, 0);
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(30322);
        if (connect(socket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return false;
        Net::BitStream hello;
        Net::writeHandshake(hello, Net::HelloName);
        sendFrame(socket, hello);
        // These two frames must be taken off the stream first, or the read after the call would
        // return one of them as the reply.
        readFrame(socket); // authorised
        readFrame(socket); // server state
        Net::BitStream call;
        call.putByte(0);
        call.putByte(1);
        call.putString(Service::CallName::HmdCreate);
        Service::encode(call, Service::HmdCreateRequest{0, int32_t(getpid())});
        sendFrame(socket, call);
        const std::vector<uint8_t> reply = readFrame(socket);
        // The decoder skips two bytes, and this check keeps the unsigned subtraction below from
        // wrapping on a shorter reply.
        if (reply.size() < 2)
            return false;
        Net::BitStream in(reply.data() + 2, uint32_t(reply.size() - 2));
        Service::ServiceHmdTicket ticket;
        if (!Service::decode(in, ticket) || ticket.serviceHmdId < 0)
            return false;
        const int fd = shm_open(("/" + std::string(ticket.stateMemoryName.c_str())).c_str(), O_RDONLY, 0);
        if (fd < 0)
            return false;
        // The mapping outlives the descriptor, which can be closed straight away.
        record = mmap(nullptr, TrackingMappingSize, PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        return record != MAP_FAILED;
    }

    void stop()
    {
        if (record && record != MAP_FAILED)
            munmap(record, TrackingMappingSize);
        if (socket >= 0)
            close(socket);
        // The guard matters: kill with -1 would signal every process this user may signal. Waiting
        // for the exit frees the fixed port for the next run's service.
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

void sleepSeconds(double s) { usleep(useconds_t(s * 1e6)); }

void BM_ServicePublishing(benchmark::State& state)
{
    const int rate = int(state.range(0));
    double share = 0.0, maxAge = 0.0, staleShare = 0.0;
    for (auto _ : state) {
        RunningService service;
        if (!service.start(rate)) {
            service.stop();
            state.SkipWithError("the service did not start (is port 30322 free?)");
            return;
        }
        sleepSeconds(WarmUpSeconds);
        const uint64_t cpu0 = processCpuNs(service.pid);
        const double wall0 = SystemClock::seconds();
        // Read the record as the runtime does, a few times per millisecond.
        long reads = 0, stale = 0;
        while (SystemClock::seconds() - wall0 < MeasureSeconds) {
            const double now = SystemClock::seconds();
            // The clock is read before the record, so a record published in between gives a
            // slightly negative age, which the maximum ignores. A sample from 10.0000 s read at
            // 10.0062 s is 6.2 ms old and counts as stale.
            const double age = now - readTrackingRecord(service.record).head.sampleTime;
            maxAge = std::max(maxAge, age);
            stale += age > 0.005;
            ++reads;
            usleep(300);
        }
        // Wall time over the same window: 80,000,000 ns of CPU in 4 s is a share of 0.02, shown as
        // 2 percent.
        const double wall = SystemClock::seconds() - wall0;
        share = double(processCpuNs(service.pid) - cpu0) * 1e-9 / wall;
        staleShare = reads ? double(stale) / double(reads) : 0.0;
        service.stop();
    }
    state.counters["cpu_share_percent"] = share * 100.0;
    state.counters["max_age_ms"] = maxAge * 1000.0;
    state.counters["reads_older_than_5ms_percent"] = staleShare * 100.0;
}

// The order of the arguments matters: main takes index 0 as the 1 Hz run and index 1 as the 1000
// Hz run. One iteration each, as an iteration starts a whole service and measures for seconds.
BENCHMARK(BM_ServicePublishing)->Arg(1)->Arg(1000)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    // The runtime's clock is the one the service stamps its records with.
    RuntimeSystem::init(Log::defaultLog(), DefaultAllocator::initSingleton());
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    Bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto& shares = reporter.counters["cpu_share_percent"];
    const auto& stale = reporter.counters["reads_older_than_5ms_percent"];
    const auto& ages = reporter.counters["max_age_ms"];
    // Without both runs, as when a filter picks one, there is no ratio to print; the second test
    // keeps the division from a zero share. Shares of 0.10 and 1.50 percent print as 15.0 x.
    if (shares.size() == 2 && shares[0] > 0.0) {
        std::printf("\nService CPU at 1000 Hz: %.2f %% of one core (goal < 2 %%), %.1f x the same service at 1 Hz "
                    "(%.2f %%)\n",
                    shares[1], shares[1] / shares[0], shares[0]);
        std::printf("Record read at 1000 Hz: oldest %.2f ms, %.3f %% of reads older than 5 ms (goal: none)\n",
                    ages[1], stale[1]);
    }
    RuntimeSystem::destroy();
    return 0;
}
