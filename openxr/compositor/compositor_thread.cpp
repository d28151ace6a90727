#include "openxr/compositor/compositor_thread.h"
#include "openxr/compositor/compositor_image_copy.h"
#include "openxr/opengl/gl_functions.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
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

bool uses(const std::optional<FrameLayers>& layers, GLuint texture)
{
    bool found = false;
    if (layers)
        forEachImage(*layers, [&](const LayerImage& image) { found = found || image.texture == texture; });
    return found;
}

// The frame shows `copy` where it showed `texture`: an image of the
// compositor's own, with nothing to wait for.
void replaceTexture(FrameLayers& layers, GLuint texture, GLuint copy)
{
    forEachImage(layers, [&](LayerImage& image) {
        if (image.texture == texture) {
            image.texture = copy;
            image.fence = nullptr;
            image.written = {};
        }
    });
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
    // Copies the application's images still stood for when the session went.
    if (!copies.empty())
        compositor.deleteTextures(copies);
}

void CompositorThread::start()
{
    std::lock_guard<std::mutex> once(lifecycle);
    stopThread();
    std::lock_guard<std::mutex> guard(lock);
    stopping = false;
    pending.reset();
    shown.reset();
    failure = XR_SUCCESS;
    running = true;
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
    std::lock_guard<std::mutex> once(lifecycle);
    stopThread();
}

void CompositorThread::stopThread()
{
    requestStop();
    if (thread.joinable())
        thread.join();
}

XrResult CompositorThread::submit(FrameLayers layers, XrTime due)
{
    std::lock_guard<std::mutex> guard(lock);
    showCopies(layers);
    pending = std::move(layers);
    pendingDue = due;
    const XrResult result = failure;
    failure = XR_SUCCESS;
    return result;
}

void CompositorThread::showCopies(FrameLayers& layers) const
{
    for (const Taken& t : taken)
        if (t.copy)
            replaceTexture(layers, t.image.texture, t.copy);
}

bool CompositorThread::letGo(const LayerImage& image, bool keep, XrTime deadline)
{
    std::unique_lock<std::mutex> guard(lock);
    auto found = std::find_if(taken.begin(), taken.end(),
                              [&](const Taken& t) { return t.image.texture == image.texture; });
    if (found == taken.end())
        found = taken.insert(taken.end(), Taken{image});
    found->keep = found->keep || keep;
    // Nothing to copy, or no thread to copy it (no frame is shown then).
    if (!running || stopping || (!uses(shown, image.texture) && !uses(pending, image.texture) && (!found->keep || found->copy))) {
        found->served = true;
        return true;
    }
    found->served = false;
    changed.notify_all();
    const GLuint texture = image.texture;
    const auto served = [&] {
        const auto t = std::find_if(taken.begin(), taken.end(), [&](const Taken& t) { return t.image.texture == texture; });
        return t == taken.end() || t->served || !running;
    };
    if (deadline == std::numeric_limits<XrTime>::max()) {
        changed.wait(guard, served);
        return true;
    }
    return changed.wait_until(guard, steadyAt(deadline), served);
}

void CompositorThread::released(GLuint texture)
{
    std::lock_guard<std::mutex> guard(lock);
    std::erase_if(taken, [&](const Taken& t) { return t.image.texture == texture; });
}

bool CompositorThread::reads(GLuint texture) const
{
    std::lock_guard<std::mutex> guard(lock);
    return uses(shown, texture) || uses(pending, texture);
}

void CompositorThread::forget(const std::vector<GLuint>& textures)
{
    std::unique_lock<std::mutex> guard(lock);
    std::erase_if(taken, [&](const Taken& t) {
        return std::find(textures.begin(), textures.end(), t.image.texture) != textures.end();
    });
    changed.notify_all();
    if (pending && usesAny(*pending, textures))
        pending.reset();
    changed.wait(guard, [&] { return !drawing || !shown || !usesAny(*shown, textures); });
    if (shown && usesAny(*shown, textures))
        shown.reset();
}

bool CompositorThread::needsServing() const
{
    return std::any_of(taken.begin(), taken.end(), [](const Taken& t) { return !t.served; });
}

void CompositorThread::serveTaken(std::unique_lock<std::mutex>& guard)
{
    std::vector<LayerImage> toCopy;
    for (const Taken& t : taken)
        if (!t.served && !t.copy && (t.keep || uses(shown, t.image.texture) || uses(pending, t.image.texture)))
            toCopy.push_back(t.image);
    drawing = true;
    guard.unlock();
    std::vector<GLuint> made;
    XrResult result = XR_SUCCESS;
    try {
        for (const LayerImage& image : toCopy)
            made.push_back(copyImageTexture(image));
        // Every read of the images is done before they are let go.
        glFinish();
    } catch (const GraphicsError& error) {
        result = error.result;
    }
    guard.lock();
    copies.insert(copies.end(), made.begin(), made.end());
    for (size_t i = 0; i < made.size(); ++i)
        for (Taken& t : taken)
            if (t.image.texture == toCopy[i].texture)
                t.copy = made[i];
    // An image that could not be copied stays in its frames: the panel may
    // show it being drawn, but nothing waits for ever.
    for (Taken& t : taken) {
        if (t.copy) {
            if (shown)
                replaceTexture(*shown, t.image.texture, t.copy);
            if (pending)
                replaceTexture(*pending, t.image.texture, t.copy);
        }
        t.served = true;
    }
    if (result != XR_SUCCESS)
        failure = result;
    drawing = false;
    changed.notify_all();
}

void CompositorThread::deleteUnusedCopies()
{
    std::vector<GLuint> unused;
    {
        std::lock_guard<std::mutex> guard(lock);
        std::erase_if(copies, [&](GLuint copy) {
            const bool used = uses(shown, copy) || uses(pending, copy) ||
                              std::any_of(taken.begin(), taken.end(), [&](const Taken& t) { return t.copy == copy; });
            if (!used)
                unused.push_back(copy);
            return !used;
        });
    }
    deleteImageCopies(unused);
}

RefreshSchedule CompositorThread::schedule() const
{
    std::lock_guard<std::mutex> guard(lock);
    return published;
}

bool CompositorThread::latch(XrTime start, FrameLayers& frame)
{
    std::lock_guard<std::mutex> guard(lock);
    // The newest frame replaces the one shown at the refresh it is for (or
    // a later one), once the application's work on its images is done;
    // until then the one shown is drawn again.
    if (pending && pendingDue <= start + panelPeriod / 2 && imagesReady(*pending)) {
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
    // A stop waits for the hold too: a test can keep the thread in its
    // refresh while the session ends.
    std::unique_lock<std::mutex> guard(lock);
    while (exists(holdFile))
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
        running = false;
        changed.notify_all();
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
            changed.wait_until(guard, steadyAt(next), [&] { return stopping || needsServing(); });
            if (stopping)
                break;
            // Images the application takes back are let go between refreshes.
            if (needsServing()) {
                serveTaken(guard);
                guard.unlock();
                deleteUnusedCopies();
                continue;
            }
        }
        const XrTime start = next;
        // The frame clock's frame starts at this refresh: the previous one is
        // ended here, as a swap that waits for the panel would end it.
        if (timingOpen)
            compositor.endRefresh();
        timingOpen = false;
        FrameLayers frame;
        if (latch(start, frame)) {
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
        deleteUnusedCopies();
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
    // Nothing shows the frames any more; the copies only they used go.
    {
        std::lock_guard<std::mutex> guard(lock);
        pending.reset();
        shown.reset();
        for (Taken& t : taken)
            t.served = true;
        running = false;
        changed.notify_all();
    }
    deleteUnusedCopies();
    compositor.releaseCurrent();
}

} // namespace LVR::OpenXR
