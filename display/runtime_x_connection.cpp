#include "display/runtime_x_connection.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <unistd.h>

#include <X11/Xlib.h>

namespace LVR::Win32 {

namespace {

// One call's work, shared by the waiting caller and the work's thread, which
// keeps it after a caller that stopped waiting has gone.
struct XJob {
    std::condition_variable finished;
    bool done = false;
    bool ran = false;       // the work ran to its end
    bool parked = false;    // the thread never returns (see giveUpThisThread)
    bool abandoned = false; // the caller stopped waiting
};

// Guards every XJob and the count.
std::mutex jobsLock;
// Threads of calls whose callers stopped waiting, still waiting on a server.
int abandonedJobsRunning = 0;

void finish(XJob& job, bool ran, bool parked)
{
    std::lock_guard<std::mutex> guard(jobsLock);
    job.done = true;
    job.ran = ran;
    job.parked = parked;
    if (job.abandoned)
        --abandonedJobsRunning;
    job.finished.notify_all();
}

// A runtime connection is only ever used on its own job's thread, so a
// handler tells the runtime's connections from the host's by the thread it
// runs on.
thread_local XJob* threadJob = nullptr;
// Set while this job thread is inside XOpenDisplay.
thread_local bool opening = false;
// Set while this thread is inside a host's handler, which may pass the error
// back to the handler it replaced: ours.
thread_local bool passingOn = false;

std::mutex handlersLock;
XErrorHandler hostErrorHandler = nullptr;
XIOErrorHandler hostIoErrorHandler = nullptr;

template <class Handler, class... Args>
int passOn(Handler host, Args... args)
{
    if (!host || passingOn)
        return 0;
    passingOn = true;
    int result = host(args...);
    passingOn = false;
    return result;
}

int onError(Display* display, XErrorEvent* error)
{
    if (threadJob)
        return 0; // a request about a window or output that has gone fails
    XErrorHandler host;
    {
        std::lock_guard<std::mutex> guard(handlersLock);
        host = hostErrorHandler;
    }
    return passOn(host, display, error);
}

// A broken connection: Xlib's calls on it would go on with replies that never
// came (it was written for a process that ends here), and returning from the
// exit handler would end the process, so the job reports no display to its
// caller and its thread never returns to Xlib. The thread and the connection
// are given up: one for each server that dies while the runtime is connected.
[[noreturn]] void giveUpThisThread()
{
    finish(*threadJob, false, true);
    for (;;)
        pause();
}

int onIoError(Display* display)
{
    if (threadJob) {
        if (opening)
            giveUpThisThread(); // inside XOpenDisplay: no exit handler of ours yet
        return 0;               // the connection's exit handler comes next
    }
    XIOErrorHandler host;
    {
        std::lock_guard<std::mutex> guard(handlersLock);
        host = hostIoErrorHandler;
    }
    return passOn(host, display);
}

// The exit handler of every runtime connection: it is the connection's own,
// so it holds even when the host has replaced the process-wide handler since.
void onBrokenConnection(Display*, void*) { giveUpThisThread(); }

// Takes over Xlib's process-wide handlers, keeping the ones they replace for
// the host's connections. Done at every open, so that a handler the host set
// meanwhile is kept too.
void installHandlers()
{
    std::lock_guard<std::mutex> guard(handlersLock);
    XErrorHandler previous = XSetErrorHandler(&onError);
    if (previous != &onError)
        hostErrorHandler = previous;
    XIOErrorHandler previousIo = XSetIOErrorHandler(&onIoError);
    if (previousIo != &onIoError)
        hostIoErrorHandler = previousIo;
}

void runJob(const std::shared_ptr<XJob>& job, const std::function<void(Display*)>& work)
{
    threadJob = job.get();
    installHandlers();
    opening = true;
    Display* display = XOpenDisplay(nullptr);
    opening = false;
    if (!display) {
        finish(*job, false, false);
        return;
    }
    XSetIOErrorExitHandler(display, &onBrokenConnection, nullptr);
    bool ran = true;
    try {
        work(display);
    } catch (...) {
        ran = false; // out of memory: nothing to report
    }
    XCloseDisplay(display);
    finish(*job, ran, false);
}

} // namespace

bool runOnXDisplay(std::function<void(Display*)> work, std::chrono::milliseconds limit)
{
    {
        std::lock_guard<std::mutex> guard(jobsLock);
        if (abandonedJobsRunning > 0)
            return false;
    }
    std::shared_ptr<XJob> job;
    std::thread worker;
    try {
        job = std::make_shared<XJob>();
        worker = std::thread([job, work = std::move(work)] { runJob(job, work); });
    } catch (...) {
        return false; // no memory or no thread to be had
    }

    std::unique_lock<std::mutex> guard(jobsLock);
    if (!job->finished.wait_for(guard, limit, [&] { return job->done; })) {
        job->abandoned = true;
        ++abandonedJobsRunning;
        guard.unlock();
        worker.detach();
        return false;
    }
    const bool ran = job->ran;
    const bool parked = job->parked;
    guard.unlock();
    if (parked)
        worker.detach();
    else
        worker.join();
    return ran;
}

} // namespace LVR::Win32
