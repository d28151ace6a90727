// An OpenGL application's session for the tests: a private Xvfb (its screen
// as large as the HX2's panel), the application's window and context
// (GlTestApp), an instance with XR_KHR_opengl_enable whose graphics
// requirements were asked for, and a session on the Xlib binding.
#pragma once

// GoogleTest before the X headers, whose macros (None, Bool) it would trip over.
#include <gtest/gtest.h>

#include "openxr/gl_test_app.h"
#include "openxr/session_fixture.h"
#include "support/x_server.h"

#define XR_USE_PLATFORM_XLIB
#define XR_USE_GRAPHICS_API_OPENGL
#include <openxr/openxr_platform.h>

#include <memory>

namespace LVR::Test {

class GlSessionFixture : public OpenXRSessionFixture {
protected:
    void SetUp() override
    {
        OpenXRSessionFixture::SetUp();
        ASSERT_TRUE(x.ok());
        app = std::make_unique<GlTestApp>(x.display());
        ASSERT_TRUE(app->ok());
        ASSERT_NO_FATAL_FAILURE(makeInstance(extensions));
        auto query = function<PFN_xrGetOpenGLGraphicsRequirementsKHR>(instance, "xrGetOpenGLGraphicsRequirementsKHR");
        ASSERT_NE(query, nullptr);
        XrGraphicsRequirementsOpenGLKHR requirements{XR_TYPE_GRAPHICS_REQUIREMENTS_OPENGL_KHR};
        ASSERT_EQ(query(instance, system, &requirements), XR_SUCCESS);
        binding.xDisplay = app->display();
        binding.visualid = 0;
        binding.glxFBConfig = app->config();
        binding.glxDrawable = app->window();
        binding.glxContext = app->glContext();
        ASSERT_EQ(createSession(&binding), XR_SUCCESS);
    }
    void TearDown() override
    {
        // The session goes before the application's context.
        if (instance != XR_NULL_HANDLE)
            dropInstance();
        app.reset();
        OpenXRSessionFixture::TearDown();
    }

    // The instance's extensions; a test's fixture may add to them in its
    // constructor.
    std::vector<const char*> extensions{"XR_KHR_opengl_enable"};
    XServer x{home.path().string(), {"-screen", "0", "1920x1080x24"}};
    std::unique_ptr<GlTestApp> app;
    XrGraphicsBindingOpenGLXlibKHR binding{XR_TYPE_GRAPHICS_BINDING_OPENGL_XLIB_KHR};
};

} // namespace LVR::Test
