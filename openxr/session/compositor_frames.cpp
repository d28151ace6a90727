/*
 * Connects a session to its compositor and turns the layers of an ended frame into records the
 * compositor thread can draw. submitFrame walks the layers, resolves each swapchain and space
 * handle, and passes the finished list on together with the refresh it is meant for. The
 * conversion does not test its lookups for null, so checkFrameLayers must have accepted the frame
 * first, under the same hold of the runtime's lock, as xrEndFrame does.
 */
#include "openxr/session/compositor_frames.h"

#include "openxr/compositor/compositor.h"
#include "openxr/compositor/compositor_thread.h"
#include "openxr/spaces/pose_math.h"
#include "openxr/runtime_objects.h"
#include "openxr/spaces/spaces.h"
#include "openxr/session/swapchains.h"

#include <optional>

namespace LVR::OpenXR {

namespace {

// A pose given in a space, in LOCAL at `time`.
std::optional<XrPosef> inLocal(const Space& space, const XrPosef& pose, XrTime time)
{
    XrPosef spaceInLocal;
    if (!poseInLocal(space, time, &spaceInLocal))
        return std::nullopt;
    // The space's pose comes first, the pose within it second: a space 1 m up, unrotated, with a
    // pose 2 m ahead gives (0, 1, -2) in LOCAL.
    return compose(spaceInLocal, pose);
}

// Dereferences the lookup directly: checkSwapchainSubImage has already found this swapchain and a
// released image in it.
LayerImage imageOf(const XrSwapchainSubImage& subImage)
{
    return releasedImage(*lookup<Swapchain>(subImage.swapchain), subImage);
}

// Depth images (XR_KHR_composition_layer_depth) are accepted and not read:
// the compositor re-projects by rotation only, which needs no depth. A
// projection in a space fixed to the head stays with the head, as a quad
// does; any other is placed in LOCAL.
std::optional<ProjectionLayer> projectionOf(const XrCompositionLayerProjection& layer, XrTime time)
{
    const Space* space = lookup<Space>(layer.space);
    ProjectionLayer out;
    out.flags = layer.layerFlags;
    out.headLocked = space->placement.anchor == SpaceAnchor::Head;
    // Two views can be read without a bound check because checkProjection refuses any other
    // viewCount.
    for (uint32_t eye = 0; eye < 2; ++eye) {
        const XrCompositionLayerProjectionView& view = layer.views[eye];
        // For a head-locked space the offset is already relative to the head, so no location at
        // `time` is needed and this branch cannot fail.
        const std::optional<XrPosef> pose =
            out.headLocked ? compose(space->placement.offset, view.pose) : inLocal(*space, view.pose, time);
        // One eye that cannot be placed drops the whole layer, so a projection is never shown to
        // one eye only.
        if (!pose)
            return std::nullopt;
        out.views[eye] = {imageOf(view.subImage), *pose, view.fov};
    }
    return out;
}

// A quad in a space fixed to the head stays with the head; any other is
// placed in LOCAL.
std::optional<QuadLayer> quadOf(const XrCompositionLayerQuad& layer, XrTime time)
{
    const Space* space = lookup<Space>(layer.space);
    QuadLayer out;
    out.flags = layer.layerFlags;
    out.eyeVisibility = layer.eyeVisibility;
    out.image = imageOf(layer.subImage);
    out.size = layer.size;
    out.headLocked = space->placement.anchor == SpaceAnchor::Head;
    if (out.headLocked) {
        out.pose = compose(space->placement.offset, layer.pose);
        return out;
    }
    const std::optional<XrPosef> pose = inLocal(*space, layer.pose, time);
    if (!pose)
        return std::nullopt;
    out.pose = *pose;
    return out;
}

} // namespace

// Defined here, not in the header, because unique_ptr needs the complete Compositor and
// CompositorThread types to destroy them.
SessionDisplay::SessionDisplay() = default;
SessionDisplay::~SessionDisplay()
{
    // The thread was given a reference to the compositor, so it must go first; the explicit reset
    // keeps that true whatever the order of the members.
    thread.reset();
}

CompositorThread* compositorThreadOf(const Session& session)
{
    return session.display.thread.get();
}

XrResult startCompositor(Session& session, const char* title)
{
    // Both pointers stay null, which submitFrame and xrWaitFrame take as a session without a
    // compositor.
    if (session.headless)
        return XR_SUCCESS;
    try {
        session.display.compositor =
            std::make_unique<Compositor>(session.hmd, glXlibBinding(session.graphics), title);
        // Built from the session's pacing, which must therefore have its grid origin and period
        // before this call.
        session.display.thread = std::make_unique<CompositorThread>(
            *session.display.compositor, session.frames.pacing.gridOrigin(), session.frames.pacing.period());
    } catch (const GraphicsError& error) {
        logGraphicsProblem(error.what());
        return error.result;
    }
    return XR_SUCCESS;
}

XrResult checkSwapchainSubImage(const XrSwapchainSubImage& image)
{
    const Swapchain* swapchain = lookup<Swapchain>(image.swapchain);
    if (!swapchain)
        return XR_ERROR_HANDLE_INVALID;
    // Tested before the rectangle and array index, so a swapchain with nothing released gives
    // XR_ERROR_LAYER_INVALID even when those are wrong too.
    if (!hasReleasedImage(*swapchain))
        return XR_ERROR_LAYER_INVALID;
    if (!rectFits(*swapchain, image.imageRect))
        return XR_ERROR_SWAPCHAIN_RECT_INVALID;
    if (!arrayIndexFits(*swapchain, image.imageArrayIndex))
        return XR_ERROR_VALIDATION_FAILURE;
    return XR_SUCCESS;
}

XrResult submitFrame(Session& session, const XrFrameEndInfo& frame)
{
    CompositorThread* thread = compositorThreadOf(session);
    // Frames of a headless session succeed and their layers are dropped.
    if (!thread)
        return XR_SUCCESS;
    FrameLayers layers;
    // Layers keep the application's order, which OpenXR defines as back to front.
    for (uint32_t i = 0; i < frame.layerCount; ++i) {
        const XrCompositionLayerBaseHeader* layer = frame.layers[i];
        if (layer->type == XR_TYPE_COMPOSITION_LAYER_PROJECTION) {
            if (auto projection =
                    projectionOf(*reinterpret_cast<const XrCompositionLayerProjection*>(layer), frame.displayTime))
                layers.push_back(*projection);
        } else if (layer->type == XR_TYPE_COMPOSITION_LAYER_QUAD) {
            if (auto quad = quadOf(*reinterpret_cast<const XrCompositionLayerQuad*>(layer), frame.displayTime))
                layers.push_back(*quad);
        }
    }
    // An empty list is submitted too, whether the frame had no layers or none could be placed. An
    // error from here leaves the frame begun in xrEndFrame.
    return thread->submit(std::move(layers), session.frames.pacing.refreshFor(frame.displayTime));
}

} // namespace LVR::OpenXR
