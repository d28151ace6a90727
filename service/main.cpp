// tracking-service: simulates a Lentis Visor headset and its wearer's head
// for the runtime on this machine. See helpText() in options.cpp.
#include "kernel/allocator.h"
#include "kernel/system.h"
#include "net/rpc.h"
#include "net/socket_address.h"
#include "service/call_handlers.h"
#include "service/client_guard.h"
#include "service/control_channel.h"
#include "service/head_motion.h"
#include "service/headset_model.h"
#include "service/motion_csv.h"
#include "service/options.h"
#include "service/options_file.h"
#include "service/publisher.h"
#include "service/service_log.h"
#include "service/socket_activation.h"
#include "service/tracking_records.h"
#include "service/value_store.h"
#include "kernel/clock.h"

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>

using namespace LVR;
using namespace LVR::Service;

namespace {

// Given to the session as its wait timeout. The network thread looks at its stop flag only between
// pumps, so a larger value can lengthen the shutdown.
constexpr int32_t PumpWaitMs = 100;

// The format must contain exactly one %s. A finished message is passed as `detail` with the format
// "%s", so that a percent sign in it is not taken for a conversion. The result 1 serves as the
// exit code.
int fail(const char* format, const char* detail)
{
    std::fprintf(stderr, "tracking-service: ");
    std::fprintf(stderr, format, detail);
    std::fputc('\n', stderr);
    return 1;
}

// Whether this process can create tracking records at all.
bool canCreateRecords()
{
    return bool(createRecord(recordName("probe"))); // removed again at once
}

void writeReply(const String& line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    // Standard output is fully buffered when it is a pipe, so without the flush a controlling
    // program would wait for a reply still held in the buffer.
    std::fflush(stdout);
}

// Lets the process hold as many descriptors, and so connections, as the
// system allows it.
void raiseDescriptorLimit()
{
    rlimit limit{};
    // Raises the soft limit to the hard one, which needs no privilege. A failure is ignored, and
    // the service then runs with the limit it already has.
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Serves commands on standard input until SIGINT or SIGTERM arrives.
void controlUntilSignalled(int signals, ControlChannel& control)
{
    bool inputOpen = true;
    for (;;) {
        // poll skips a negative descriptor. Once the input has ended, only signals can wake the
        // loop; otherwise the ended input would be reported as ready again and again and the loop
        // would spin.
        pollfd fds[2] = {{signals, POLLIN, 0}, {inputOpen ? STDIN_FILENO : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Signals are looked at first, so a stop request wins over commands waiting at the same
        // moment.
        if (fds[0].revents & POLLIN)
            return;
        // Hang-up and error conditions also lead to the read, whose result then decides whether
        // the input is closed.
        if (fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {
            char buffer[4096];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            // The bytes are passed on as they arrive, so a chunk may end in the middle of a line.
            // End of input or a real error closes only the command channel, while an interrupted
            // or momentarily empty read leaves it open.
            if (n > 0)
                control.feed(buffer, size_t(n), writeReply);
            else if (n == 0 || (errno != EINTR && errno != EAGAIN))
                inputOpen = false;
        }
    }
}

// `activated`: the listening socket systemd passed, or -1.
int runService(const ServiceOptions& options, int activated, int signals)
{
    // Locals are destroyed in reverse order. The model, motion and recorder are declared ahead of
    // the publisher that is given them, and so they outlive it on every return path.
    const HeadsetModel model = makeHeadsetModel(options.model, options.panelAt);
    HeadMotion motion;
    String error;
    if (!motion.apply(options.motion, SystemClock::seconds(), error))
        return fail("%s", error.c_str());
    MotionCsvWriter recorder;
    if (!options.recordPath.empty() && !recorder.open(options.recordPath.c_str()))
        return fail("cannot write %s", options.recordPath.c_str());
    raiseDescriptorLimit();
    if (!canCreateRecords())
        return fail("cannot create tracking records in shared memory (%s)", std::strerror(errno));

    ValueStore values(ValueStore::defaultFilePath());
    // Values that cannot be loaded are logged and do not stop the service from starting.
    if (!values.load(error))
        logFailure("[Values] %s", error.c_str());

    Publisher publisher(motion, model, options.rateHz, recorder.isOpen() ? &recorder : nullptr);
    ServiceSession session;
    ServiceRpc rpc;
    CallHandlers calls(model, publisher, values, options.latencyTester);
    ClientGuard guard(rpc, calls, options.latencyTester);
    calls.attach(rpc);
    session.attachListener(&guard);
    session.attachListener(&rpc);

    Net::BindSettings bind;
    bind.port = options.listen.port();
    bind.address = hostText(options.listen);
    bind.waitTimeoutMs = PumpWaitMs;
    bind.inherited = activated;
    Net::SocketAddress listening;
    // The address is asked for after listening because port 0 lets the system pick one; the ready
    // line has to report the real port.
    if (session.listenPacketized(bind) != Net::Session_Done || !session.listeningAddress(listening)) {
        if (activated >= 0)
            return fail("%s", "cannot listen on the socket systemd passed");
        return fail("cannot listen on %s: the port is taken or the address is missing",
                    serviceAddressText(options.listen).c_str());
    }
    // The service that listens takes over from those that ended without
    // their shut-down; no client has been let in yet.
    removeStaleRecords();

    // Publishing begins only once the address is held. A second service that finds the port taken
    // has returned by now, before removing any records or starting its publisher.
    publisher.start();
    std::atomic<bool> stopping{false};
    std::thread network([&] {
        // The acquire load pairs with the release store at shutdown. The flag is read once per
        // round, so a pump in progress is finished first.
        while (!stopping.load(std::memory_order_acquire)) {
            session.pump(true);
            session.closeStalledPeers();
        }
    });

    ServiceParts parts{model, motion, publisher, calls, options.rateHz,
                       [](void* s) { return size_t(static_cast<Net::Session*>(s)->connectedCount()); }, &session};
    ControlChannel control(parts);
    char ready[192];
    // Printed only after listening, publishing and the network thread have started, so a program
    // that waits for this line can connect at once.
    std::snprintf(ready, sizeof ready, "ok ready model=%s address=%s port=%u pid=%ld", model.optionName,
                  serviceAddressText(listening).c_str(), unsigned(listening.port()), long(getpid()));
    writeReply(String(ready));
    controlUntilSignalled(signals, control);

    // The shutdown order matters. The network thread is joined first, so no pump runs while the
    // sockets are closed and the calls released. The publisher stops before the recorder it was
    // given is closed, and the values are saved last, when no pump can bring further calls.
    stopping.store(true, std::memory_order_release);
    network.join();
    session.closeAllSockets();
    calls.releaseAll();
    publisher.stop();
    // `close` also returns true when no recording was asked for, so this logs only a real write
    // failure. The exit code stays 0 either way, as it does when the values cannot be saved.
    if (!recorder.close())
        logFailure("[Service] could not write all of %s", options.recordPath.c_str());
    if (!values.save(error))
        logFailure("[Values] %s", error.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // SIGINT and SIGTERM are taken as events by the control loop; every
    // thread started later inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // signalfd delivers only signals that are blocked; left unblocked, SIGINT and SIGTERM would
    // take their default action and end the process without the shutdown steps.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // Writing to a pipe or socket whose reader has gone then fails with EPIPE instead of killing
    // the process.
    signal(SIGPIPE, SIG_IGN);
    const int signals = signalfd(-1, &stopSignals, SFD_CLOEXEC);
    if (signals < 0)
        return fail("cannot watch signals: %s", std::strerror(errno));

    // Static, so the log still exists when the runtime is shut down at the end of main.
    static ServiceLog log;
    RuntimeSystem::init(&log, DefaultAllocator::initSingleton());
    // The block below closes before `RuntimeSystem::destroy`, so the options, the strings and
    // everything in `runService` are gone before the runtime is.
    int code = 0;
    {
        // The options file first, then the command line over it.
        ServiceOptions options;
        String error;
        const String optionsFile = defaultOptionsFilePath();
        int activated = -1;
        // The command line is parsed twice. This first pass catches errors and --help before the
        // options file is read; the second puts the command line back on top. With rate = 500 in
        // the file and --rate 250, the value goes 250, 500, 250.
        if (!parseOptions(argc, argv, options, error))
            code = fail("%s", error.c_str());
        else if (options.help)
            std::fputs(helpText(), stdout);
        else if (!optionsFile.empty() && !applyOptionsFile(optionsFile.c_str(), options, error))
            code = fail("%s", error.c_str());
        else if (!parseOptions(argc, argv, options, error) || !takeActivationSocket(activated, error))
            code = fail("%s", error.c_str());
        else
            code = runService(options, activated, signals);
    }
    RuntimeSystem::destroy();
    close(signals);
    return code;
}
