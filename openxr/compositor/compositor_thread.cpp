#include "openxr/compositor/compositor_thread.h"
#include "openxr/opengl/gl_functions.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <sys/stat.h>

namespace LVR::OpenXR {

namespace {

// A refresh's cost is remembered for this many refreshes: the rate drops at
// once when a refresh overruns and comes back once that many kept up.
constexpr size_t CostMemory = 8;

XrTime monotonicNow()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return XrTime(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// steady_clock is CLOCK_MONOTONIC here, as XrTime is.
std::chrono::steady_clock::time_point steadyAt(XrTime time)
{
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(time));
}

bool exists(const std::string& path)
{
    struct stat info{};
    return stat(path.c_str(), &info) == 0;
}

bool usesAny(const FrameLayers& layers, const std::vector<GLuint>& textures)
{
    bool found = false;
    forEachImage(layers, [&](const LayerImage& image) {
        found = found || std::find(textures.begin(), textures.end(), image.texture) != textures.end();
    });
    return found;
}

// Every image's application work is done (checked without waiting).
bool imagesReady(const FrameLayers& layers)
{
    bool ready = true;
    forEachImage(layers, [&](const LayerImage& image) {
        if (ready && image.fence)
            ready = gl().glClientWaitSync(image.fence, 0, 0) != GL_TIMEOUT_EXPIRED;
        if (ready && image.written.done)
            ready = image.written.done(image.written.subject);
    });
    return ready;
}

} // namespace

CompositorThread::CompositorThread(Compositor& compositor, XrTime gridOrigin, XrDuration panelPeriod)
    : compositor(compositor), gridOrigin(gridOrigin), panelPeriod(panelPeriod),
      holdFile(std::getenv("LVR_OPENXR_TEST_HOLD_DRAW") ? std::getenv("LVR_OPENXR_TEST_HOLD_DRAW") : "")
{
    published = {gridOrigin, panelPeriod};
}

CompositorThread::~CompositorThread()
{
    stop();
}

void CompositorThread::start()
{
    stop();
    std::lock_guard<std::mutex> guard(lock);
    stopping = false;
    pending.reset();
    shown.reset();
    failure = XR_SUCCESS;
    thread = std::thread([this] { run(); });
}

void CompositorThread::requestStop()
{
    std::lock_guard<std::mutex> guard(lock);
    stopping = true;
    changed.notify_all();
}

void CompositorThread::stop()
{
    requestStop();
    if (thread.joinable())
        thread.join();
}

XrResult CompositorThread::submit(FrameLayers layers)
{
    std::lock_guard<std::mutex> guard(lock);
    pending = std::move(layers);
    const XrResult result = failure;
    failure = XR_SUCCESS;
    return result;
}

bool CompositorThread::holds(GLuint texture) const
{
    std::lock_guard<std::mutex> guard(lock);
    const std::vector<GLuint> one = {texture};
    return (shown && usesAny(*shown, one)) || (pending && usesAny(*pending, one));
}

void CompositorThread::forget(const std::vector<GLuint>& textures)
{
    std::unique_lock<std::mutex> guard(lock);
    if (pending && usesAny(*pending, textures))
        pending.reset();
    changed.wait(guard, [&] { return !drawing || !shown || !usesAny(*shown, textures); });
    if (shown && usesAny(*shown, textures))
        shown.reset();
}

RefreshSchedule CompositorThread::schedule() const
{
    std::lock_guard<std::mutex> guard(lock);
    return published;
}

bool CompositorThread::latch(FrameLayers& frame)
{
    std::lock_guard<std::mutex> guard(lock);
    // The newest frame replaces the one shown once the application's work
    // on its images is done; until then the one shown is drawn again.
    if (pending && imagesReady(*pending)) {
        shown = std::move(pending);
        pending.reset();
    }
    if (!shown)
        return false;
    frame = *shown;
    drawing = true;
    return true;
}

void CompositorThread::holdWhileAsked()
{
    if (holdFile.empty() || !exists(holdFile))
        return;
    const std::string held = holdFile + ".held";
    if (FILE* marker = std::fopen(held.c_str(), "w"))
        std::fclose(marker);
    std::unique_lock<std::mutex> guard(lock);
    while (!stopping && exists(holdFile))
        changed.wait_for(guard, std::chrono::milliseconds(2));
    guard.unlock();
    std::remove(held.c_str());
}

void CompositorThread::run()
{
    // Its name tells it apart in a thread listing (top -H, a debugger, the
    // benchmarks that measure it).
    pthread_setname_np(pthread_self(), CompositorThreadName);
    try {
        compositor.makeCurrent();
    } catch (const GraphicsError& error) {
        std::lock_guard<std::mutex> guard(lock);
        failure = error.result;
        return;
    }
    const XrDuration d = panelPeriod;
    // The first refresh: the grid's next start.
    const XrTime now = monotonicNow();
    XrTime next = gridOrigin + std::max<XrTime>(0, (now - gridOrigin + d - 1) / d) * d;
    int64_t costs[CostMemory];
    std::fill(std::begin(costs), std::end(costs), 1);
    size_t costIndex = 0;
    int64_t divisor = 1;
    bool timingOpen = false;

    for (;;) {
        {
            std::unique_lock<std::mutex> guard(lock);
            published = {next, divisor * d};
            changed.wait_until(guard, steadyAt(next), [&] { return stopping; });
            if (stopping)
                break;
        }
        const XrTime start = next;
        // The frame clock's frame starts at this refresh: the previous one is
        // ended here, as a swap that waits for the panel would end it.
        if (timingOpen)
            compositor.endRefresh();
        timingOpen = false;
        FrameLayers frame;
        if (latch(frame)) {
            try {
                holdWhileAsked();
                compositor.refresh(frame);
                timingOpen = true;
                // Every read of the frame's images is done before the images
                // can be let go (holds).
                glFinish();
            } catch (const GraphicsError& error) {
                std::lock_guard<std::mutex> guard(lock);
                failure = error.result;
            }
            std::lock_guard<std::mutex> guard(lock);
            drawing = false;
            changed.notify_all();
        }
        // The refresh took this many panel periods; the thread runs at the
        // largest whole fraction of the panel's rate its recent refreshes
        // allow, and skips the refreshes a slower one overran.
        const XrTime done = monotonicNow();
        const int64_t cost = std::max<int64_t>(1, (done - start) / d + 1);
        costs[costIndex++ % CostMemory] = cost;
        divisor = *std::max_element(std::begin(costs), std::end(costs));
        next = start + divisor * d;
        while (next <= done)
            next += d;
    }
    if (timingOpen)
        compositor.endRefresh();
    compositor.releaseCurrent();
}

} // namespace LVR::OpenXR
