// A Vulkan application's session for the tests: a private Xvfb (its screen
// as large as the HX2's panel) named by DISPLAY, where the runtime's
// compositor opens its own connection; an instance with XR_KHR_vulkan_enable
// (or enable2); the application's Vulkan device (VulkanTestApp), checked
// by Khronos' validation layer; and a session on it once the graphics
// requirements were asked for. Each error the layer reports, on the
// application's calls or the runtime's, fails the test.
#pragma once

// GoogleTest before the X headers, whose macros (None, Bool) it would trip over.
#include <gtest/gtest.h>

#include "openxr/session_fixture.h"
#include "openxr/vulkan_test_app.h"
#include "support/x_server.h"

#include <cstdlib>
#include <memory>

namespace LVR::Test {

class VulkanSessionFixture : public OpenXRSessionFixture {
protected:
    void SetUp() override
    {
        OpenXRSessionFixture::SetUp();
        ASSERT_TRUE(x.ok());
        setenv("DISPLAY", x.display().c_str(), 1);
        ASSERT_NO_FATAL_FAILURE(makeInstance(extensions));
        app = std::make_unique<VulkanTestApp>(instance, system, enable, &validation);
        ASSERT_TRUE(app->ok()) << app->error();
        binding = app->binding();
        if (!createsSession)
            return;
        ASSERT_EQ(queryRequirements(), XR_SUCCESS);
        ASSERT_EQ(createSession(&binding), XR_SUCCESS);
    }
    void TearDown() override
    {
        // The session goes before the application's device.
        if (instance != XR_NULL_HANDLE)
            dropInstance();
        app.reset();
        expectNoValidationErrors();
        OpenXRSessionFixture::TearDown();
    }

    // The validation layer reported no error since the last look.
    void expectNoValidationErrors()
    {
        std::string text;
        for (const std::string& message : validation.take())
            text += "\n  " + message;
        EXPECT_EQ(text, "") << "Khronos' validation layer reported errors";
    }

    XrResult queryRequirements()
    {
        auto query = function<PFN_xrGetVulkanGraphicsRequirementsKHR>(
            instance, enable == VulkanTestApp::Enable::One ? "xrGetVulkanGraphicsRequirementsKHR"
                                                           : "xrGetVulkanGraphicsRequirements2KHR");
        XrGraphicsRequirementsVulkanKHR requirements{XR_TYPE_GRAPHICS_REQUIREMENTS_VULKAN_KHR};
        return query ? query(instance, system, &requirements) : XR_ERROR_FUNCTION_UNSUPPORTED;
    }

    // Set in a test fixture's constructor: which extension, and whether
    // SetUp makes the session.
    VulkanTestApp::Enable enable = VulkanTestApp::Enable::One;
    std::vector<const char*> extensions{"XR_KHR_vulkan_enable"};
    bool createsSession = true;

    XServer x{home.path().string(), {"-screen", "0", "1920x1080x24"}};
    // Before the application, which reports into it until it goes.
    ValidationErrors validation;
    std::unique_ptr<VulkanTestApp> app;
    XrGraphicsBindingVulkanKHR binding{XR_TYPE_GRAPHICS_BINDING_VULKAN_KHR};
};

} // namespace LVR::Test
