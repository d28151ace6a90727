// Helpers for the tests that run the real tracking-service program: start it
// with its standard input and output on pipes, steer it through the control
// channel, and talk to it as the runtime does (Session + RPC1).
#pragma once

#include "net/handshake.h"
#include "net/net_test_support.h"
#include "net/rpc.h"
#include "net/service_messages.h"
#include "net/socket_address.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#ifndef TRACKING_SERVICE_PATH
#error "TRACKING_SERVICE_PATH must name the built tracking-service program"
#endif

namespace LVR::Test {

constexpr uint16_t ServicePort = 30322;

// Every name in /dev/shm that belongs to the service process `pid`.
inline std::vector<std::string> recordsOf(pid_t pid)
{
    std::vector<std::string> found;
    const std::string prefix = "LentisVR_Tracking_" + std::to_string(pid) + "_";
    for (const auto& entry : std::filesystem::directory_iterator("/dev/shm")) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(prefix, 0) == 0)
            found.push_back(name);
    }
    return found;
}

// One run of the program. The destructor kills it if it still runs.
class ServiceProcess {
public:
    // `beforeExec` runs in the child just before the program starts (its
    // process id is already the service's).
    explicit ServiceProcess(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                            const std::function<void()>& beforeExec = {})
    {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            for (const std::string& e : env)
                putenv(const_cast<char*>(e.c_str()));
            if (beforeExec)
                beforeExec();
            std::vector<char*> argv{const_cast<char*>(TRACKING_SERVICE_PATH)};
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        close(err[1]);
        input = in[1];
        output = out[0];
        errors = err[0];
    }
    ~ServiceProcess()
    {
        if (pid > 0 && !exited) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        // A service ended by SIGKILL leaves its records behind.
        if (pid > 0)
            for (const std::string& name : recordsOf(pid))
                shm_unlink(("/" + name).c_str());
        for (int fd : {input, output, errors})
            if (fd >= 0)
                close(fd);
    }

    // The next line on standard output, without its newline; empty when
    // none comes in time.
    std::string readLine(int timeoutMs = 10000) { return lineFrom(output, outBuffer, timeoutMs); }
    std::string readErrorLine(int timeoutMs = 10000) { return lineFrom(errors, errBuffer, timeoutMs); }

    // Everything on standard output up to its end.
    std::string readAllOutput(int timeoutMs = 10000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string text = std::move(outBuffer);
        outBuffer.clear();
        char chunk[4096];
        pollfd p{output, POLLIN, 0};
        while (std::chrono::steady_clock::now() < until && poll(&p, 1, 100) >= 0) {
            if (!(p.revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t n = read(output, chunk, sizeof chunk);
            if (n <= 0)
                break;
            text.append(chunk, size_t(n));
        }
        return text;
    }

    // Waits for the ready line; true when it came.
    bool waitReady() { return readLine().rfind("ok ready", 0) == 0; }

    // Sends one control command and returns its reply line.
    std::string command(const std::string& line)
    {
        const std::string text = line + "\n";
        if (write(input, text.data(), text.size()) != ssize_t(text.size()))
            return {};
        return readLine();
    }

    void closeInput()
    {
        close(input);
        input = -1;
    }

    void signal(int number) { kill(pid, number); }

    // The exit code, or -1 when it did not end in time or ended by a signal.
    int waitExit(int timeoutMs = 10000)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        int status = 0;
        while (std::chrono::steady_clock::now() < until) {
            const pid_t r = waitpid(pid, &status, WNOHANG);
            if (r == pid) {
                exited = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            usleep(5000);
        }
        return -1;
    }

    pid_t pid = -1;

private:
    static std::string lineFrom(int fd, std::string& buffer, int timeoutMs)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const size_t newline = buffer.find('\n');
            if (newline != std::string::npos) {
                std::string line = buffer.substr(0, newline);
                buffer.erase(0, newline + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0)
                return {};
            char chunk[4096];
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0)
                return {};
            buffer.append(chunk, size_t(n));
        }
    }

    int input = -1, output = -1, errors = -1;
    std::string outBuffer, errBuffer;
    bool exited = false;
};

// The runtime's side of the protocol: its own session and RPC plug-in,
// pumped on a thread of their own.
class ServiceClient {
public:
    ServiceClient()
    {
        session.attachListener(&rpc);
        rpc.bindSignal(Service::CallName::InitialServerState, stateHandler.get());
        rpc.bindSignal(Service::CallName::LatencyTesterAvailable, latencyHandler.get());
    }
    ~ServiceClient()
    {
        session.closeAllSockets();
        pump.stop();
        stateHandler->shutDown();
        latencyHandler->shutDown();
    }

    bool connect()
    {
        Net::BindSettings bind;
        bind.address = "::1";
        bind.waitTimeoutMs = 100;
        const Net::SocketAddress peer = Net::resolveAddress("::1", ServicePort, SOCK_STREAM);
        return session.connectPacketized(bind, peer, true) == Net::Session_Done;
    }
    bool connected() { return session.connectedCount() > 0; }

    // A blocking call; the reply, rewound.
    template <class Message>
    void call(std::string_view name, const Message& arguments, Net::BitStream& reply)
    {
        Net::BitStream in;
        Service::encode(in, arguments);
        rpc.invokeAndWait(name, &in, session.connectedAt(0).get(), &reply);
    }
    template <class Message>
    bool post(std::string_view name, const Message& arguments)
    {
        Net::BitStream in;
        Service::encode(in, arguments);
        return rpc.postSignal(name, &in, session.connectedAt(0).get());
    }

    Service::ServiceHmdTicket createHmd(int32_t index = 0)
    {
        Net::BitStream reply;
        call(Service::CallName::HmdCreate, Service::HmdCreateRequest{index, int32_t(getpid())}, reply);
        Service::ServiceHmdTicket ticket;
        Service::decode(reply, ticket);
        return ticket;
    }
    int32_t getInt(int32_t hmd, const char* key, int32_t fallback)
    {
        Net::BitStream reply;
        call(Service::CallName::GetIntValue, Service::IntValueMessage{hmd, key, fallback}, reply);
        int32_t v = -999999;
        reply.takeInt32(v);
        return v;
    }

    std::atomic<int> stateSignals{0};
    std::atomic<int> stateByte{-1};
    std::atomic<int> latencyByte{-1};

private:
    using Observer = Net::Plugins::SignalObserver;
    void onState(Net::BitStream* in, Net::ReceivePayload*)
    {
        uint8_t b = 0;
        if (in->takeByte(b))
            stateByte = b;
        ++stateSignals;
    }
    void onLatency(Net::BitStream* in, Net::ReceivePayload*)
    {
        uint8_t b = 0;
        if (in->takeByte(b))
            latencyByte = b;
    }

    Net::Session session;
    Net::Plugins::RPC1 rpc;
    Ptr<Observer> stateHandler = Ptr<Observer>::adopt(
        new Observer(Net::Plugins::SignalDelegate::fromMember<ServiceClient, &ServiceClient::onState>(this)));
    Ptr<Observer> latencyHandler = Ptr<Observer>::adopt(
        new Observer(Net::Plugins::SignalDelegate::fromMember<ServiceClient, &ServiceClient::onLatency>(this)));
    PumpThread pump{session};
};

// A raw socket that has passed the handshake.
inline RawSocket helloSocket()
{
    RawSocket s = RawSocket::connectTo(ServicePort);
    Net::BitStream hello;
    Net::writeHandshake(hello, Net::HelloName);
    s.writeAll(frameOf(Bytes(hello.bytes(), hello.bytes() + hello.byteLength())));
    s.readFrame(); // the authorisation
    s.readFrame(); // the server state
    return s;
}

// One call frame as the runtime would send it.
inline Bytes callFrame(std::string_view name, const Bytes& arguments, uint8_t kind = 1)
{
    Net::BitStream b;
    b.putByte(0);
    b.putByte(kind);
    b.putString(name);
    Bytes payload(b.bytes(), b.bytes() + b.byteLength());
    return frameOf(payload + arguments);
}

// True when the peer closes the stream within the time; reads (and drops)
// whatever it sent before.
inline bool closedByPeer(const RawSocket& s, int timeoutMs = 10000)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buffer[65536];
    while (std::chrono::steady_clock::now() < until) {
        if (!s.readable(50))
            continue;
        const ssize_t n = recv(s.fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            return true;
    }
    return false;
}

inline bool shmExists(const std::string& name) { return access(("/dev/shm/" + name).c_str(), F_OK) == 0; }


} // namespace LVR::Test
