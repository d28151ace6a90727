/*
 * Starts child programs with fork and execve in process groups of their own, watches and ends
 * them, and builds a private X server on top of that. The constructor prepares environment, input
 * and output; after that waitForExit() is the one place that reaps the child, and running(),
 * stop() and the destructor go through it. The X server's child inherits the write end of a pipe
 * and reports its display number there.
 */
#include "support/x_server.h"

#include <cerrno>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace LVR::Test {

namespace {

using Clock = std::chrono::steady_clock;

void pause(Seconds s)
{
    std::this_thread::sleep_for(s);
}

// The name part of "NAME=value", with its '='.
std::string variableOf(const std::string& entry)
{
    // Without a '=' find() gives npos, and npos + 1 wraps to 0, so the name comes out empty.
    return entry.substr(0, entry.find('=') + 1);
}

// An inherited variable is dropped when `added` holds the same name: with extra {"HOME=/x"}, an
// inherited HOME=/root goes and HOME=/x is appended. The inherited DISPLAY is dropped even when
// `display` is empty.
std::vector<std::string> childEnvironment(const std::string& display, const std::vector<std::string>& extra)
{
    std::vector<std::string> added = extra;
    if (!display.empty())
        added.push_back("DISPLAY=" + display);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string name = variableOf(*e);
        if (name == "DISPLAY=")
            continue;
        bool replaced = false;
        for (const std::string& a : added)
            replaced = replaced || variableOf(a) == name;
        if (!replaced)
            env.emplace_back(*e);
    }
    env.insert(env.end(), added.begin(), added.end());
    return env;
}

}  // namespace

Process::Process(const std::vector<std::string>& args, const std::string& workDir, const std::string& display,
                 const std::string& outputFile, int inheritedFd, bool pipedInput,
                 const std::vector<std::string>& extraEnv)
{
    int inputPipe[2] = {-1, -1};
    if (pipedInput && pipe(inputPipe) != 0)
        return;
    // Both arrays are built before the fork, since allocating memory in the child could deadlock
    // if another thread held the allocator's lock. Their pointers borrow from `args` and `env`,
    // which must stay unchanged until execve.
    std::vector<std::string> env = childEnvironment(display, extraEnv);
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);

    childPid = fork();
    if (childPid == 0) {
        setpgid(0, 0);
        int in = pipedInput ? inputPipe[0] : open("/dev/null", O_RDONLY);
        int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || (!workDir.empty() && chdir(workDir.c_str()) != 0))
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // This also closes the child's copy of the input pipe's write end; with that open, the
        // child would not read the end of its input after closeInput().
        for (int fd = 3; fd < 1024; ++fd) {
            if (fd != inheritedFd)
                close(fd);
        }
        // There is no PATH search, so args[0] has to be a path. Execve returns only on failure,
        // and _exit then skips the exit handlers and buffered output copied from the parent.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (childPid > 0)
        setpgid(childPid, childPid);  // also from here, so the group exists before any kill
    if (pipedInput) {
        close(inputPipe[0]);
        inputFd = inputPipe[1];
        fcntl(inputFd, F_SETFD, FD_CLOEXEC);
    }
}

Process::~Process()
{
    if (running())
        stop(SIGKILL);
    closeInput();
}

bool Process::sendLine(const std::string& line)
{
    if (inputFd < 0)
        return false;
    std::string text = line + "\n";
    // Holds for the whole test process: writing to a child that has gone then fails with EPIPE
    // instead of ending the test.
    signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(inputFd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

void Process::closeInput()
{
    if (inputFd >= 0)
        close(inputFd);
    inputFd = -1;
}

// The status is kept because a child can be reaped just once; later calls return it without
// waiting. The deadline is checked after waitpid, so a time-out of 0 still looks once.
std::optional<int> Process::waitForExit(Seconds timeout)
{
    if (status || childPid <= 0)
        return status;
    Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
    for (;;) {
        int s = 0;
        pid_t r = waitpid(childPid, &s, WNOHANG);
        if (r == childPid) {
            status = s;
            return status;
        }
        if (r < 0 && errno != EINTR)
            return status;
        if (Clock::now() >= end)
            return std::nullopt;
        pause(Seconds(0.05));
    }
}

bool Process::running()
{
    return childPid > 0 && !waitForExit(Seconds(0));
}

void Process::stop(int signal)
{
    // Once the child is reaped its process id may be reused, so no signal is sent after that.
    if (!running())
        return;
    kill(-childPid, signal);
    kill(-childPid, SIGCONT);
    if (!waitForExit(Seconds(10))) {
        kill(-childPid, SIGKILL);
        waitForExit(Seconds(30));
    }
}

XServer::XServer(const std::string& scratchDir, const std::vector<std::string>& extraArgs)
{
    int fds[2];
    if (pipe(fds) != 0)
        return;
    // -noreset: like a desktop session, the server keeps its state when its
    // last client leaves. Otherwise the tests' short-lived xdotool clients
    // would make it reset now and then, and a reset racing a client's
    // connection drops that client.
    std::vector<std::string> args = {XVFB_PROGRAM, "-displayfd", std::to_string(fds[1]), "-screen", "0",
                                     "1280x1024x24", "-nolisten", "tcp", "-noreset"};
    args.insert(args.end(), extraArgs.begin(), extraArgs.end());
    server = std::make_unique<Process>(args, scratchDir, "", scratchDir + "/xvfb.log", fds[1]);
    // With this copy closed, read() reports the end of the pipe if the server dies before it has
    // written a number.
    close(fds[1]);

    // The server writes its display number once it accepts connections.
    std::string number;
    Clock::time_point end = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < end && server->running()) {
        pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) > 0) {
            char buffer[32];
            ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            number.append(buffer, size_t(n));
            if (number.find('\n') != std::string::npos)
                break;
        }
    }
    close(fds[0]);
    // "99\n" is cut to "99", which makes the name ":99".
    while (!number.empty() && (number.back() == '\n' || number.back() == ' '))
        number.pop_back();
    if (!number.empty())
        name = ":" + number;
}

XServer::~XServer()
{
    if (server)
        server->stop(SIGTERM);
}

}  // namespace LVR::Test
