// Swapchains of OpenGL textures or Vulkan images: formats, creation and
// destruction, their images, and the acquire / wait / release cycle with
// OpenXR's call-order rules. OpenGL textures are made in the application's
// context; the fence at release tells the compositor thread when the
// application's work on an image is done. Images go round in the order
// they were released, the ones the compositor thread still reads last, and
// the one handed out is never the one the next frame shows (the image
// released last) while another is free; before the application may draw
// into an image, the compositor thread lets go of it (frames still showing
// it get the thread's copy). Vulkan images are imported into the runtime's
// own context and pass between the application's queue and the compositor
// as vulkan/vulkan_swapchain_images.h describes.
#include "openxr/session/swapchains.h"

#include "openxr/compositor/compositor_thread.h"
#include "openxr/entry_points.h"
#include "openxr/session/frame_pacing.h"
#include "openxr/runtime_call.h"
#include "openxr/session/session_state.h"
#include "openxr/instance/system.h"
#include "openxr/validation.h"

#include <algorithm>
#include <bit>
#include <tuple>
#include <limits>

namespace LVR::OpenXR {

namespace {

// Images of a swapchain that is not static: the one the compositor shows
// (it draws it again at each refresh until a newer frame replaces it), the
// one of a frame ended and not yet shown, and the one the application draws
// into. With an image at a time acquired, the one handed out is free, so a
// stalled compositor never holds the application up.
constexpr uint32_t ImagesPerSwapchain = 3;

constexpr XrSwapchainCreateFlags KnownCreateFlags =
    XR_SWAPCHAIN_CREATE_PROTECTED_CONTENT_BIT | XR_SWAPCHAIN_CREATE_STATIC_IMAGE_BIT;
constexpr XrSwapchainUsageFlags KnownUsageFlags =
    XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT |
    XR_SWAPCHAIN_USAGE_UNORDERED_ACCESS_BIT | XR_SWAPCHAIN_USAGE_TRANSFER_SRC_BIT |
    XR_SWAPCHAIN_USAGE_TRANSFER_DST_BIT | XR_SWAPCHAIN_USAGE_SAMPLED_BIT | XR_SWAPCHAIN_USAGE_MUTABLE_FORMAT_BIT;

// The formats a session's swapchains may have.
const std::vector<int64_t>& formatsOf(const Session& session)
{
    static const std::vector<int64_t> none;
    if (session.headless)
        return none;
    return session.vulkan.graphics ? session.vulkan.graphics->formats : swapchainFormats();
}

bool isDepth(const Session& session, int64_t format)
{
    return session.vulkan.graphics ? isVulkanDepthFormat(format) : isDepthFormat(format);
}

// OpenXR's checks of a create info against what this runtime and the
// session's OpenGL can make.
XrResult checkCreateInfo(const XrSwapchainCreateInfo& info, const GlLimits& limits, const Session& session)
{
    if ((info.createFlags & ~KnownCreateFlags) != 0 || (info.usageFlags & ~KnownUsageFlags) != 0)
        return XR_ERROR_VALIDATION_FAILURE;
    if (info.sampleCount == 0 || info.width == 0 || info.height == 0 || info.arraySize == 0 || info.mipCount == 0 ||
        (info.faceCount != 1 && info.faceCount != 6))
        return XR_ERROR_VALIDATION_FAILURE;
    const GLint maxSamples = isDepth(session, info.format) ? limits.depthSamples : limits.colourSamples;
    const uint32_t largest = std::max(info.width, info.height);
    const uint32_t mipLevels = uint32_t(std::bit_width(largest));
    // No larger than the system's maximum (xrGetSystemProperties) nor than
    // the application's OpenGL allows.
    if (info.width > MaxSwapchainImageSize || info.height > MaxSwapchainImageSize ||
        info.width > uint32_t(limits.textureSize) || info.height > uint32_t(limits.textureSize) ||
        info.arraySize > uint32_t(limits.arrayLayers) || info.sampleCount > uint32_t(maxSamples) ||
        info.mipCount > mipLevels)
        return XR_ERROR_VALIDATION_FAILURE;
    const std::vector<int64_t>& formats = formatsOf(session);
    if (std::find(formats.begin(), formats.end(), info.format) == formats.end())
        return XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED;
    // Protected memory has no OpenGL counterpart here; the composition
    // layers this runtime offers have no cube maps; a multisample texture
    // has no levels of detail.
    if ((info.createFlags & XR_SWAPCHAIN_CREATE_PROTECTED_CONTENT_BIT) || info.faceCount == 6 ||
        (info.sampleCount > 1 && info.mipCount > 1))
        return XR_ERROR_FEATURE_UNSUPPORTED;
    return XR_SUCCESS;
}

// A swapchain, and XR_ERROR_SESSION_LOST once its session is lost.
struct SwapchainCall {
    XrResult result;
    Swapchain* chain = nullptr;
};

SwapchainCall findSwapchain(XrSwapchain handle)
{
    Swapchain* chain = lookup<Swapchain>(handle);
    if (!chain)
        return {XR_ERROR_HANDLE_INVALID};
    return {findSession(reinterpret_cast<XrSession>(chain->parent)).result, chain};
}

// Of the images the application has not acquired, the one released longest
// ago that the compositor thread does not read (or, when it reads them all,
// the one released longest ago), but never the one released last while
// another is left: the frames ended next show that one.
uint32_t imageToAcquire(const Swapchain& chain)
{
    // Per free image: whether the compositor reads it, when it was released.
    std::vector<std::tuple<bool, uint64_t, uint32_t>> free;
    for (uint32_t i = 0; i < chain.textures.size(); ++i)
        if (std::find(chain.acquired.begin(), chain.acquired.end(), i) == chain.acquired.end())
            free.emplace_back(chain.compositor && chain.compositor->reads(chain.textures[i]), chain.releasedAt[i], i);
    if (free.size() > 1 && chain.lastReleased)
        std::erase_if(free, [&](const auto& image) { return std::get<2>(image) == *chain.lastReleased; });
    const auto best = std::min_element(free.begin(), free.end());
    return best == free.end() ? 0 : std::get<2>(*best);
}

// The whole image as the application released it last, for the compositor
// thread's copy.
LayerImage wholeImage(const Swapchain& chain, uint32_t image)
{
    LayerImage whole;
    whole.texture = chain.textures[image];
    whole.target = swapchainTarget(chain.shape);
    whole.format = chain.shape.format;
    whole.size = {chain.shape.width, chain.shape.height};
    whole.rect = {{0, 0}, whole.size};
    whole.fence = chain.releaseFences[image];
    if (chain.vulkan)
        whole.written = chain.vulkan->written(image);
    return whole;
}

// Asks the compositor thread to let go of the image before the application
// draws into it, with the runtime's lock released; the image released last
// is kept (as a copy) for the frames that show the swapchain meanwhile.
// XR_TIMEOUT_EXPIRED when `deadline` passed first; the swapchain's errors
// when it went meanwhile.
XrResult letCompositorGo(XrSwapchain swapchain, Swapchain*& chain, uint32_t image, XrTime deadline)
{
    CompositorThread* compositor = chain->compositor;
    if (!compositor)
        return XR_SUCCESS;
    const LayerImage whole = wholeImage(*chain, image);
    const bool keep = chain->lastReleased == image;
    bool done = false;
    {
        RuntimeUnlock unlocked;
        done = compositor->letGo(whole, keep, deadline);
    }
    const auto [again, still] = findSwapchain(swapchain);
    if (XR_FAILED(again))
        return again;
    chain = still;
    return done ? XR_SUCCESS : XR_TIMEOUT_EXPIRED;
}

} // namespace

Swapchain::~Swapchain()
{
    // Frames that show the images are dropped before the images go
    // (xrDestroySwapchain has done so already, without the runtime's lock).
    if (compositor)
        compositor->forget(textures);
    try {
        // A Vulkan swapchain's textures go with its images.
        deleteSwapchainTextures(binding, *releaseContext, vulkan ? std::vector<GLuint>() : textures, releaseFences);
        vulkan.reset();
    } catch (const GraphicsError& error) {
        // The application's context is gone: its textures went with it.
        logGraphicsProblem(std::string("a swapchain's textures were not deleted: ") + error.what());
    }
}

GlXlibBinding glXlibBinding(const GraphicsBinding& graphics)
{
    return {graphics.display, graphics.frameBufferConfig, graphics.drawable, graphics.context, graphics.contextKind};
}

bool hasReleasedImage(const Swapchain& swapchain)
{
    return swapchain.lastReleased.has_value();
}

bool rectFits(const Swapchain& swapchain, const XrRect2Di& rect)
{
    return rect.offset.x >= 0 && rect.offset.y >= 0 && rect.extent.width > 0 && rect.extent.height > 0 &&
           int64_t(rect.offset.x) + rect.extent.width <= swapchain.shape.width &&
           int64_t(rect.offset.y) + rect.extent.height <= swapchain.shape.height;
}

bool arrayIndexFits(const Swapchain& swapchain, uint32_t arrayIndex)
{
    return arrayIndex < uint32_t(swapchain.shape.arraySize);
}

LayerImage releasedImage(Swapchain& swapchain, const XrSwapchainSubImage& subImage)
{
    const uint32_t index = swapchain.lastReleased.value_or(0);
    LayerImage image;
    image.texture = swapchain.textures[index];
    image.target = swapchainTarget(swapchain.shape);
    image.format = swapchain.shape.format;
    image.arrayIndex = subImage.imageArrayIndex;
    image.size = {swapchain.shape.width, swapchain.shape.height};
    image.rect = subImage.imageRect;
    image.fence = swapchain.releaseFences[index];
    if (swapchain.vulkan) {
        image.written = swapchain.vulkan->written(index);
        // Vulkan's row 0 is the image's top.
        image.rect = {{subImage.imageRect.offset.x, subImage.imageRect.offset.y + subImage.imageRect.extent.height},
                      {subImage.imageRect.extent.width, -subImage.imageRect.extent.height}};
    }
    return image;
}

XrResult xrEnumerateSwapchainFormats(XrSession session, uint32_t formatCapacityInput, uint32_t* formatCountOutput,
                                     int64_t* formats)
{
    return runtimeCall([&] {
        const SessionCall call = findSession(session);
        if (XR_FAILED(call.result))
            return call.result;
        // A headless session shows nothing: it has no formats.
        const std::vector<int64_t>& list = formatsOf(*call.session);
        return twoCall(formatCapacityInput, formatCountOutput, uint32_t(list.size()), formats != nullptr,
                       [&](uint32_t i) { formats[i] = list[i]; });
    });
}

XrResult xrCreateSwapchain(XrSession session, const XrSwapchainCreateInfo* createInfo, XrSwapchain* swapchain)
{
    return runtimeCall([&] {
        const SessionCall call = findSession(session);
        if (XR_FAILED(call.result))
            return call.result;
        const Session* owner = call.session;
        if (!hasType(createInfo, XR_TYPE_SWAPCHAIN_CREATE_INFO) || !swapchain)
            return XR_ERROR_VALIDATION_FAILURE;
        // No format is offered to a headless session.
        if (owner->headless)
            return XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED;
        const GlXlibBinding binding = glXlibBinding(owner->graphics);
        try {
            if (const XrResult checked = checkCreateInfo(*createInfo, glLimits(binding), *owner); checked != XR_SUCCESS)
                return checked;
            const VulkanGraphics* vulkan = owner->vulkan.graphics.get();
            SwapchainImageShape shape;
            shape.format = vulkan ? glFormatOf(createInfo->format) : GLenum(createInfo->format);
            shape.width = GLsizei(createInfo->width);
            shape.height = GLsizei(createInfo->height);
            shape.arraySize = GLsizei(createInfo->arraySize);
            shape.samples = GLsizei(createInfo->sampleCount);
            shape.mipCount = GLsizei(createInfo->mipCount);
            const bool isStatic = (createInfo->createFlags & XR_SWAPCHAIN_CREATE_STATIC_IMAGE_BIT) != 0;
            const uint32_t count = isStatic ? 1 : ImagesPerSwapchain;
            std::unique_ptr<VulkanSwapchainImages> images =
                vulkan ? std::make_unique<VulkanSwapchainImages>(*vulkan, *createInfo, shape, count) : nullptr;
            std::vector<GLuint> textures = images ? images->textures() : makeSwapchainTextures(binding, shape, count);

            Swapchain* made = handles().create<Swapchain>(owner->handle);
            made->vulkan = std::move(images);
            made->binding = binding;
            made->releaseContext = owner->releaseContext;
            made->compositor = compositorThreadOf(*owner);
            made->shape = shape;
            made->isStatic = isStatic;
            made->textures = std::move(textures);
            made->releaseFences.assign(made->textures.size(), nullptr);
            made->releasedAt.assign(made->textures.size(), 0);
            *swapchain = handleOf<XrSwapchain>(made);
            return XR_SUCCESS;
        } catch (const GraphicsError& error) {
            return error.result;
        }
    });
}

XrResult xrDestroySwapchain(XrSwapchain swapchain)
{
    return runtimeCall([&] {
        Swapchain* chain = lookup<Swapchain>(swapchain);
        if (!chain)
            return XR_ERROR_HANDLE_INVALID;
        // Frames that show the images are dropped before the images go; a
        // refresh that draws them finishes first, while other calls run.
        if (CompositorThread* compositor = chain->compositor) {
            const std::vector<GLuint> textures = chain->textures;
            {
                RuntimeUnlock unlocked;
                compositor->forget(textures);
            }
            chain = lookup<Swapchain>(swapchain);
            if (!chain)
                return XR_ERROR_HANDLE_INVALID;
        }
        handles().destroy(chain->handle);
        return XR_SUCCESS;
    });
}

XrResult xrEnumerateSwapchainImages(XrSwapchain swapchain, uint32_t imageCapacityInput, uint32_t* imageCountOutput,
                                    XrSwapchainImageBaseHeader* images)
{
    return runtimeCall([&] {
        const auto [found, chain] = findSwapchain(swapchain);
        if (XR_FAILED(found))
            return found;
        if (chain->vulkan) {
            auto* records = reinterpret_cast<XrSwapchainImageVulkanKHR*>(images);
            return twoCallRecords(imageCapacityInput, imageCountOutput, records, XR_TYPE_SWAPCHAIN_IMAGE_VULKAN_KHR,
                                  uint32_t(chain->textures.size()), [&, i = 0u](XrSwapchainImageVulkanKHR& out) mutable {
                                      out.image = chain->vulkan->image(i++);
                                  });
        }
        auto* records = reinterpret_cast<XrSwapchainImageOpenGLKHR*>(images);
        return twoCallRecords(imageCapacityInput, imageCountOutput, records, XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR,
                              uint32_t(chain->textures.size()),
                              [&, i = 0u](XrSwapchainImageOpenGLKHR& out) mutable { out.image = chain->textures[i++]; });
    });
}

XrResult xrAcquireSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageAcquireInfo* acquireInfo,
                                 uint32_t* index)
{
    return runtimeCall([&] {
        auto [found, chain] = findSwapchain(swapchain);
        if (XR_FAILED(found))
            return found;
        if ((acquireInfo && acquireInfo->type != XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO) || !index)
            return XR_ERROR_VALIDATION_FAILURE;
        // Every image is already the application's, or a static
        // swapchain's one image was acquired before.
        if (chain->acquired.size() == chain->textures.size() || (chain->isStatic && chain->acquireCount > 0))
            return XR_ERROR_CALL_ORDER_INVALID;
        const uint32_t image = imageToAcquire(*chain);
        // A Vulkan image goes back to the application's queue here (OpenXR
        // lets the runtime use the queue in this call, not in
        // xrWaitSwapchainImage), once the compositor thread has let go of it
        // (it copies what a frame still shows, between two refreshes).
        if (chain->vulkan) {
            if (const XrResult r = letCompositorGo(swapchain, chain, image, std::numeric_limits<XrTime>::max());
                XR_FAILED(r))
                return r;
            if (chain->acquired.size() == chain->textures.size() ||
                std::find(chain->acquired.begin(), chain->acquired.end(), image) != chain->acquired.end())
                return XR_ERROR_CALL_ORDER_INVALID;
            try {
                chain->vulkan->acquire(image);
            } catch (const GraphicsError& error) {
                return error.result;
            }
        }
        *index = image;
        chain->acquired.push_back(image);
        ++chain->acquireCount;
        return XR_SUCCESS;
    });
}

XrResult xrWaitSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageWaitInfo* waitInfo)
{
    return runtimeCall([&] {
        auto [found, chain] = findSwapchain(swapchain);
        if (XR_FAILED(found))
            return found;
        if (!hasType(waitInfo, XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO))
            return XR_ERROR_VALIDATION_FAILURE;
        // Nothing acquired, or the oldest acquired image was waited for and
        // must be released first.
        if (chain->acquired.empty() || chain->oldestWaited)
            return XR_ERROR_CALL_ORDER_INVALID;
        // The image is the application's once the compositor thread no longer
        // reads it (a Vulkan image's was let go at its acquire).
        const XrTime deadline = waitInfo->timeout == XR_INFINITE_DURATION
                                    ? std::numeric_limits<XrTime>::max()
                                    : currentXrTime() + std::max<XrDuration>(waitInfo->timeout, 0);
        if (!chain->vulkan) {
            const uint32_t image = chain->acquired.front();
            if (const XrResult r = letCompositorGo(swapchain, chain, image, deadline); r != XR_SUCCESS)
                return r;
            if (chain->acquired.empty() || chain->oldestWaited || chain->acquired.front() != image)
                return XR_ERROR_CALL_ORDER_INVALID;
        }
        chain->oldestWaited = true;
        return XR_SUCCESS;
    });
}

XrResult xrReleaseSwapchainImage(XrSwapchain swapchain, const XrSwapchainImageReleaseInfo* releaseInfo)
{
    return runtimeCall([&] {
        auto [found, chain] = findSwapchain(swapchain);
        if (XR_FAILED(found))
            return found;
        if (releaseInfo && releaseInfo->type != XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO)
            return XR_ERROR_VALIDATION_FAILURE;
        if (chain->acquired.empty() || !chain->oldestWaited)
            return XR_ERROR_CALL_ORDER_INVALID;
        const uint32_t image = chain->acquired.front();
        GLsync fence = nullptr;
        if (chain->vulkan) {
            // The image goes over to the compositor on the application's
            // queue, with the fence the compositor waits for.
            try {
                chain->vulkan->release(image);
            } catch (const GraphicsError& error) {
                return error.result;
            }
        } else {
            const GlXlibBinding binding = chain->binding;
            try {
                // The application's commands are flushed (a software OpenGL
                // executes them here) while other calls run: nothing of the
                // runtime's is touched meanwhile.
                RuntimeUnlock unlocked;
                fence = fenceApplicationWork(binding);
            } catch (const GraphicsError& error) {
                return error.result;
            }
            const auto [again, still] = findSwapchain(swapchain);
            if (XR_FAILED(again) || still->acquired.empty() || !still->oldestWaited ||
                still->acquired.front() != image) {
                ApplicationContextScope current(binding);
                gl().glDeleteSync(fence);
                return XR_FAILED(again) ? again : XR_ERROR_CALL_ORDER_INVALID;
            }
            chain = still;
        }
        try {
            if (chain->releaseFences[image]) {
                ApplicationContextScope current(chain->binding);
                gl().glDeleteSync(chain->releaseFences[image]);
            }
            chain->releaseFences[image] = fence;
        } catch (const GraphicsError& error) {
            return error.result;
        }
        chain->acquired.pop_front();
        chain->oldestWaited = false;
        chain->lastReleased = image;
        chain->releasedAt[image] = ++chain->releaseCount;
        if (chain->compositor)
            chain->compositor->released(chain->textures[image]);
        return XR_SUCCESS;
    });
}

} // namespace LVR::OpenXR
