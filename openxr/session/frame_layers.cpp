/*
 * Validates what an application passes to xrEndFrame, without changing the session.
 * checkFrameLayers tests the frame as a whole, then sends each layer through checkLayer to the
 * check for its type, which goes down to the spaces, poses and sub-images; the first failure is
 * returned unchanged. submitFrame relies on the result: it casts layers by type and dereferences
 * their handles without testing them again.
 */
#include "openxr/session/frame_layers.h"

#include "openxr/spaces/pose_math.h"
#include "openxr/runtime_objects.h"
#include "openxr/instance/system.h"
#include "openxr/validation.h"

namespace LVR::OpenXR {

namespace {

constexpr XrCompositionLayerFlags KnownLayerFlags = XR_COMPOSITION_LAYER_CORRECT_CHROMATIC_ABERRATION_BIT |
                                                    XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT |
                                                    XR_COMPOSITION_LAYER_UNPREMULTIPLIED_ALPHA_BIT;
// Projection layers carry one view per eye of the stereo configuration.
constexpr uint32_t ProjectionViewCount = 2;

// A handle of the given kind made by this session.
bool isSessionObject(const Session& session, uint64_t handle, ObjectKind kind)
{
    // The search is by number alone, so kind and parent are compared afterwards: a space handle
    // passed as a swapchain fails on kind, another session's swapchain on parent.
    const Object* object = handles().findAny(handle);
    return object && object->kind == kind && object->parent == session.handle;
}

bool isSessionSpace(const Session& session, XrSpace space)
{
    return isSessionObject(session, reinterpret_cast<uint64_t>(space), ObjectKind::Space);
}

XrResult checkSubImage(const Session& session, const XrSwapchainSubImage& image)
{
    // Ownership is settled here because checkSwapchainSubImage looks the swapchain up without
    // knowing the session.
    if (!isSessionObject(session, reinterpret_cast<uint64_t>(image.swapchain), ObjectKind::Swapchain))
        return XR_ERROR_HANDLE_INVALID;
    return checkSwapchainSubImage(image);
}

XrResult checkDepth(const Session& session, const XrCompositionLayerDepthInfoKHR& depth)
{
    // OpenXR: depths within [0, 1], min below max; near and far distinct and
    // positive (either may be infinite).
    if (!(depth.minDepth >= 0.0f && depth.minDepth < depth.maxDepth && depth.maxDepth <= 1.0f))
        return XR_ERROR_VALIDATION_FAILURE;
    // Written as a negated condition so that NaN, for which every such comparison is false, is
    // refused. Near may exceed far: infinity and 0.1 pass, but two infinities are equal and fail.
    if (!(depth.nearZ > 0.0f && depth.farZ > 0.0f && depth.nearZ != depth.farZ))
        return XR_ERROR_VALIDATION_FAILURE;
    return checkSubImage(session, depth.subImage);
}

XrResult checkProjection(const Session& session, const XrCompositionLayerProjection& layer, bool depthEnabled)
{
    // Comes before the loop, which reads views up to viewCount.
    if (layer.viewCount != ProjectionViewCount || !layer.views)
        return XR_ERROR_VALIDATION_FAILURE;
    if (!isSessionSpace(session, layer.space))
        return XR_ERROR_HANDLE_INVALID;
    for (uint32_t i = 0; i < layer.viewCount; ++i) {
        const XrCompositionLayerProjectionView& view = layer.views[i];
        if (view.type != XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW)
            return XR_ERROR_VALIDATION_FAILURE;
        if (!isValidPose(view.pose))
            return XR_ERROR_POSE_INVALID;
        if (XrResult r = checkSubImage(session, view.subImage); XR_FAILED(r))
            return r;
        // Without the extension a chained depth structure is ignored, not refused, so even a
        // malformed one does no harm to the frame.
        if (!depthEnabled)
            continue;
        if (auto* depth = findInChain<XrCompositionLayerDepthInfoKHR>(view.next,
                                                                       XR_TYPE_COMPOSITION_LAYER_DEPTH_INFO_KHR))
            if (XrResult r = checkDepth(session, *depth); XR_FAILED(r))
                return r;
    }
    return XR_SUCCESS;
}

XrResult checkQuad(const Session& session, const XrCompositionLayerQuad& layer)
{
    if (layer.eyeVisibility != XR_EYE_VISIBILITY_BOTH && layer.eyeVisibility != XR_EYE_VISIBILITY_LEFT &&
        layer.eyeVisibility != XR_EYE_VISIBILITY_RIGHT)
        return XR_ERROR_VALIDATION_FAILURE;
    if (!isSessionSpace(session, layer.space))
        return XR_ERROR_HANDLE_INVALID;
    if (!isValidPose(layer.pose))
        return XR_ERROR_POSE_INVALID;
    return checkSubImage(session, layer.subImage);
}

XrResult checkLayer(const Session& session, const XrCompositionLayerBaseHeader* layer, bool depthEnabled)
{
    // The array may hold null entries, so this must come before the type is read.
    if (!layer)
        return XR_ERROR_LAYER_INVALID;
    // The casts below and in submitFrame depend on these being the only two types let through.
    if (layer->type != XR_TYPE_COMPOSITION_LAYER_PROJECTION && layer->type != XR_TYPE_COMPOSITION_LAYER_QUAD)
        return XR_ERROR_LAYER_INVALID;
    // Any bit outside the mask is refused: the known bits make 0x7, so flags of 0x9 leave 0x8 and
    // fail, while 0x3 leaves 0 and passes.
    if (layer->layerFlags & ~KnownLayerFlags)
        return XR_ERROR_VALIDATION_FAILURE;
    if (layer->type == XR_TYPE_COMPOSITION_LAYER_PROJECTION)
        return checkProjection(session, *reinterpret_cast<const XrCompositionLayerProjection*>(layer), depthEnabled);
    return checkQuad(session, *reinterpret_cast<const XrCompositionLayerQuad*>(layer));
}

} // namespace

XrResult checkFrameLayers(const Session& session, const XrFrameEndInfo& frame)
{
    // OpenXR counts only positive times as valid, so 0 from an unfilled structure is refused as
    // well.
    if (frame.displayTime <= 0)
        return XR_ERROR_TIME_INVALID;
    // The panel shows only what the application draws: OPAQUE is the one
    // mode xrEnumerateEnvironmentBlendModes lists.
    if (frame.environmentBlendMode != XR_ENVIRONMENT_BLEND_MODE_OPAQUE)
        return XR_ERROR_ENVIRONMENT_BLEND_MODE_UNSUPPORTED;
    // Bounds the count before the array is walked.
    if (frame.layerCount > MaxLayerCount)
        return XR_ERROR_LAYER_LIMIT_EXCEEDED;
    // A null array is fine with a count of 0: such a frame has no layers and passes.
    if (frame.layerCount > 0 && !frame.layers)
        return XR_ERROR_VALIDATION_FAILURE;
    // Extensions are enabled per instance, so the depth setting is read once here and handed down
    // to each layer.
    const Instance* instance = handles().find<Instance>(session.instance);
    const bool depthEnabled = instance->extensions.has(Extension::CompositionLayerDepth);
    // Layers are checked in order: with faults in layers 1 and 2, the application gets the error
    // of layer 1.
    for (uint32_t i = 0; i < frame.layerCount; ++i)
        if (XrResult r = checkLayer(session, frame.layers[i], depthEnabled); XR_FAILED(r))
            return r;
    return XR_SUCCESS;
}

} // namespace LVR::OpenXR
