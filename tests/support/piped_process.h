// Test support: a program run as a child process with its standard input,
// output and error on pipes, so that a test can feed it lines, read what it
// prints line by line, signal it and collect its exit code.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace LVR::Test {

// One run of the program. The destructor kills it if it still runs.
class PipedProcess {
public:
    // `env` entries ("NAME=value") are added to the inherited environment;
    // `beforeExec` runs in the child just before the program starts (its
    // process id is already the program's).
    PipedProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {}, const std::function<void()>& beforeExec = {})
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
            std::vector<char*> argv{const_cast<char*>(program.c_str())};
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
    ~PipedProcess()
    {
        kill();
        for (int fd : {input, output, errors})
            if (fd >= 0)
                close(fd);
    }
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;

    // The next line on standard output, without its newline; empty when
    // none comes in time.
    std::string readLine(int timeoutMs = 10000) { return lineFrom(output, outBuffer, timeoutMs); }
    std::string readErrorLine(int timeoutMs = 10000) { return lineFrom(errors, errBuffer, timeoutMs); }

    // Everything on standard output, or on standard error, up to its end.
    std::string readAllOutput(int timeoutMs = 10000) { return allFrom(output, outBuffer, timeoutMs); }
    std::string readAllErrors(int timeoutMs = 10000) { return allFrom(errors, errBuffer, timeoutMs); }

    // Writes the text to the program's standard input.
    bool write(const std::string& text)
    {
        return ::write(input, text.data(), text.size()) == ssize_t(text.size());
    }

    void closeInput()
    {
        close(input);
        input = -1;
    }

    void signal(int number) { ::kill(pid, number); }

    // SIGSTOP, then waits until every thread of the program has stopped: a
    // thread that was running when the signal came may otherwise still
    // answer one more request. False when they have not stopped in time.
    bool stop(int timeoutMs = 5000)
    {
        signal(SIGSTOP);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < until) {
            if (allThreadsStopped())
                return true;
            usleep(1000);
        }
        return false;
    }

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

    // Kills the program with SIGKILL and reaps it, unless it has ended.
    void kill()
    {
        if (pid > 0 && !exited) {
            ::kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            exited = true;
        }
    }

    pid_t pid = -1;

private:
    // Every /proc/<pid>/task/<tid>/stat shows the state T (stopped).
    bool allThreadsStopped() const
    {
        const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
        std::error_code error;
        bool any = false;
        for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
            std::ifstream stat(task.path() / "stat");
            std::string line;
            std::getline(stat, line);
            // "tid (name) S ...": the state follows the name's closing parenthesis.
            const size_t close = line.rfind(')');
            if (close == std::string::npos || close + 2 >= line.size() || line[close + 2] != 'T')
                return false;
            any = true;
        }
        return any && !error;
    }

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

    static std::string allFrom(int fd, std::string& buffer, int timeoutMs)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        std::string text = std::move(buffer);
        buffer.clear();
        char chunk[4096];
        pollfd p{fd, POLLIN, 0};
        while (std::chrono::steady_clock::now() < until && poll(&p, 1, 100) >= 0) {
            if (!(p.revents & (POLLIN | POLLHUP)))
                continue;
            const ssize_t n = read(fd, chunk, sizeof chunk);
            if (n <= 0)
                break;
            text.append(chunk, size_t(n));
        }
        return text;
    }

    int input = -1, output = -1, errors = -1;
    std::string outBuffer, errBuffer;
    bool exited = false;
};

} // namespace LVR::Test
