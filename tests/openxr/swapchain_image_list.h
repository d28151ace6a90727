// A swapchain's images as the application's graphics API names them, by
// OpenXR's two-call idiom. `Record` is the binding's image record
// (XrSwapchainImageOpenGLKHR, XrSwapchainImageVulkanKHR), `type` its
// structure type.
#pragma once

#include <gtest/gtest.h>

#include <openxr/openxr.h>

#include <vector>

namespace LVR::Test {

template <typename Record>
std::vector<decltype(Record::image)> swapchainImageList(XrSwapchain chain, XrStructureType type)
{
    uint32_t count = 0;
    EXPECT_EQ(xrEnumerateSwapchainImages(chain, 0, &count, nullptr), XR_SUCCESS);
    std::vector<Record> images(count, Record{type});
    EXPECT_EQ(xrEnumerateSwapchainImages(chain, count, &count,
                                         reinterpret_cast<XrSwapchainImageBaseHeader*>(images.data())),
              XR_SUCCESS);
    std::vector<decltype(Record::image)> names;
    for (const Record& image : images)
        names.push_back(image.image);
    return names;
}

} // namespace LVR::Test
