// What our own OpenXR clients do the same way whatever they render with
// (OpenGL or Vulkan): make reference spaces and colour swapchains, paint a
// swapchain's next image, end a frame with a projection layer of both eyes
// and any other layers, and keep making frames until the panel shows what a
// test looks for.
#pragma once

#include "openxr/panel_checks.h"
#include "openxr/swapchain_image_list.h"

#include <gtest/gtest.h>

#include <openxr/openxr.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

namespace LVR::Test {

inline XrSpace referenceSpace(XrSession session, XrReferenceSpaceType type)
{
    XrReferenceSpaceCreateInfo info{XR_TYPE_REFERENCE_SPACE_CREATE_INFO};
    info.referenceSpaceType = type;
    info.poseInReferenceSpace = {{0, 0, 0, 1}, {0, 0, 0}};
    XrSpace made = XR_NULL_HANDLE;
    EXPECT_EQ(xrCreateReferenceSpace(session, &info, &made), XR_SUCCESS);
    return made;
}

// A swapchain of single-sample, single-layer 2D images.
inline XrSwapchain colourSwapchain(XrSession session, int64_t format, XrExtent2Di size, XrSwapchainUsageFlags usage,
                                   XrSwapchainCreateFlags flags)
{
    XrSwapchainCreateInfo info{XR_TYPE_SWAPCHAIN_CREATE_INFO};
    info.createFlags = flags;
    info.usageFlags = usage;
    info.format = format;
    info.sampleCount = 1;
    info.width = uint32_t(size.width);
    info.height = uint32_t(size.height);
    info.faceCount = 1;
    info.arraySize = 1;
    info.mipCount = 1;
    XrSwapchain made = XR_NULL_HANDLE;
    EXPECT_EQ(xrCreateSwapchain(session, &info, &made), XR_SUCCESS);
    return made;
}

// Acquires, waits for, paints and releases the swapchain's next image.
// `Record` is the binding's image record (XrSwapchainImageOpenGLKHR,
// XrSwapchainImageVulkanKHR), `type` its structure type.
template <typename Record>
void paintNextImage(XrSwapchain chain, XrStructureType type, const std::function<void(decltype(Record::image))>& paint)
{
    uint32_t index = 0;
    ASSERT_EQ(xrAcquireSwapchainImage(chain, nullptr, &index), XR_SUCCESS);
    XrSwapchainImageWaitInfo wait{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
    wait.timeout = XR_INFINITE_DURATION;
    ASSERT_EQ(xrWaitSwapchainImage(chain, &wait), XR_SUCCESS);
    const auto images = swapchainImageList<Record>(chain, type);
    ASSERT_LT(index, images.size());
    paint(images[index]);
    ASSERT_EQ(xrReleaseSwapchainImage(chain, nullptr), XR_SUCCESS);
}

// The waited frame's begin, the views located in `space`, each eye painted
// (`paintEye` paints that eye's swapchain), and its end with a projection
// layer of the whole images and the extra layers. `located`, when given,
// receives the views located.
inline XrResult beginPaintEnd(XrSession session, XrSpace space, const XrFrameState& state,
                              const XrSwapchain (&chains)[2], const XrExtent2Di (&sizes)[2],
                              const std::function<void(int eye)>& paintEye,
                              const std::vector<const XrCompositionLayerBaseHeader*>& extra, XrView* located = nullptr)
{
    EXPECT_EQ(xrBeginFrame(session, nullptr), XR_SUCCESS);
    XrViewLocateInfo locateInfo{XR_TYPE_VIEW_LOCATE_INFO};
    locateInfo.viewConfigurationType = XR_VIEW_CONFIGURATION_TYPE_PRIMARY_STEREO;
    locateInfo.displayTime = state.predictedDisplayTime;
    locateInfo.space = space;
    XrViewState viewState{XR_TYPE_VIEW_STATE};
    XrView views[2] = {{XR_TYPE_VIEW}, {XR_TYPE_VIEW}};
    uint32_t count = 0;
    EXPECT_EQ(xrLocateViews(session, &locateInfo, &viewState, 2, &count, views), XR_SUCCESS);
    if (located)
        std::copy(views, views + 2, located);
    XrCompositionLayerProjectionView projected[2] = {{XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW},
                                                     {XR_TYPE_COMPOSITION_LAYER_PROJECTION_VIEW}};
    for (int eye = 0; eye < 2; ++eye) {
        paintEye(eye);
        projected[eye].pose = views[eye].pose;
        projected[eye].fov = views[eye].fov;
        projected[eye].subImage.swapchain = chains[eye];
        projected[eye].subImage.imageRect = {{0, 0}, sizes[eye]};
    }
    XrCompositionLayerProjection layer{XR_TYPE_COMPOSITION_LAYER_PROJECTION};
    layer.space = space;
    layer.viewCount = 2;
    layer.views = projected;
    std::vector<const XrCompositionLayerBaseHeader*> layers = {
        reinterpret_cast<const XrCompositionLayerBaseHeader*>(&layer)};
    layers.insert(layers.end(), extra.begin(), extra.end());
    XrFrameEndInfo end{XR_TYPE_FRAME_END_INFO};
    end.displayTime = state.predictedDisplayTime;
    end.environmentBlendMode = XR_ENVIRONMENT_BLEND_MODE_OPAQUE;
    end.layerCount = uint32_t(layers.size());
    end.layers = layers.data();
    return xrEndFrame(session, &end);
}

// Frames, as an application keeps making them (`makeFrame`), until the
// panel's picture (`take`) shows what `shown` looks for (the compositor
// thread shows a frame from one of its next refreshes on), for at most the
// given time; the panel's last picture.
inline WindowShot framesUntilShown(const std::function<XrResult()>& makeFrame,
                                   const std::function<WindowShot()>& take,
                                   const std::function<bool(const WindowShot&)>& shown, std::chrono::seconds within)
{
    const auto until = std::chrono::steady_clock::now() + within;
    for (;;) {
        EXPECT_EQ(makeFrame(), XR_SUCCESS);
        WindowShot shot = take();
        if (shown(shot) || std::chrono::steady_clock::now() > until)
            return shot;
    }
}

} // namespace LVR::Test
