// Swapchains through the real loader in an OpenGL application on a private
// Xvfb: the formats (none for a headless session), creation against
// OpenXR's rules with the textures each kind of swapchain has, the images'
// enumeration, and the acquire / wait / release order with every error
// OpenXR names for it, a lost session included.
#include "openxr/gl_session_fixture.h"
#include "openxr/swapchain_image_list.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace LVR::Test {
namespace {

using SwapchainTest = GlSessionFixture;

// Exercises the OpenXR swapchain functions on a live session and compares result codes, image
// counts and the OpenGL textures behind the images with fixed expectations. Tests that create a
// swapchain start from the valid create info built here, 96 by 64 with one sample, layer and
// level, and change just the fields they are about. The swapchain's images are then read back as
// texture names, which plain OpenGL calls can examine. Creation rules and call order are tables of
// cases, and each case gets a swapchain of its own because images, indices and acquire state
// belong to the swapchain.
XrSwapchainCreateInfo colourInfo(int64_t format = GL_SRGB8_ALPHA8)
{
    XrSwapchainCreateInfo info{XR_TYPE_SWAPCHAIN_CREATE_INFO};
    info.usageFlags = XR_SWAPCHAIN_USAGE_COLOR_ATTACHMENT_BIT | XR_SWAPCHAIN_USAGE_SAMPLED_BIT;
    info.format = format;
    info.sampleCount = 1;
    info.width = 96;
    info.height = 64;
    info.faceCount = 1;
    info.arraySize = 1;
    info.mipCount = 1;
    return info;
}

// Names come back in image index order, so position i is the texture that an acquire giving index
// i refers to. The helper's checks are EXPECTs: a failed enumeration marks the test as failed but
// still returns, possibly with an empty list, so a caller that depends on the number of names has
// to check the size itself.
std::vector<uint32_t> textureNames(XrSwapchain swapchain)
{
    return swapchainImageList<XrSwapchainImageOpenGLKHR>(swapchain, XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR);
}

TEST_F(SwapchainTest, FormatsAreListedInOrderOfPreferenceColourFirst)
{
    // Compared as a whole vector further down, so the order counts as well as the contents: four
    // colour formats with sRGB first, then five depth formats. A format added to the runtime's
    // list has to be added here at the same position.
    const std::vector<int64_t> expected = {GL_SRGB8_ALPHA8,      GL_RGBA8,           GL_RGBA16F,
                                           GL_RGB10_A2,          GL_DEPTH_COMPONENT16, GL_DEPTH_COMPONENT24,
                                           GL_DEPTH_COMPONENT32F, GL_DEPTH24_STENCIL8, GL_DEPTH32F_STENCIL8};
    uint32_t count = 0;
    ASSERT_EQ(xrEnumerateSwapchainFormats(session, 0, &count, nullptr), XR_SUCCESS);
    ASSERT_EQ(count, expected.size());
    std::vector<int64_t> formats(count);
    // A buffer one short, 8 places for 9 formats, is refused, yet the count must still be written
    // as 9, so that an application can learn the size it needs from the failed call.
    EXPECT_EQ(xrEnumerateSwapchainFormats(session, count - 1, &count, formats.data()), XR_ERROR_SIZE_INSUFFICIENT);
    EXPECT_EQ(count, expected.size());
    ASSERT_EQ(xrEnumerateSwapchainFormats(session, count, &count, formats.data()), XR_SUCCESS);
    EXPECT_EQ(formats, expected);
    // The count is the one output this call cannot do without, so a null pointer for it is refused
    // even when no formats are asked for.
    EXPECT_EQ(xrEnumerateSwapchainFormats(session, 0, nullptr, nullptr), XR_ERROR_VALIDATION_FAILURE);
    EXPECT_EQ(xrEnumerateSwapchainFormats(XR_NULL_HANDLE, 0, &count, nullptr), XR_ERROR_HANDLE_INVALID);
}

// A headless session shows nothing: no formats, so no swapchain.
TEST_F(SwapchainTest, AHeadlessSessionHasNoFormatsAndNoSwapchains)
{
    // Extensions are chosen when an instance is created, so a headless session needs a new
    // instance and cannot be made from the one already there.
    dropInstance();
    ASSERT_NO_FATAL_FAILURE(makeInstance({"XR_MND_headless"}));
    ASSERT_EQ(createSession(), XR_SUCCESS);
    // Starting at 99 makes the zero below prove that the runtime wrote the count; a variable that
    // began at 0 would pass even if it were left alone.
    uint32_t count = 99;
    EXPECT_EQ(xrEnumerateSwapchainFormats(session, 0, &count, nullptr), XR_SUCCESS);
    EXPECT_EQ(count, 0u);
    // The same create info succeeds in the OpenGL session of the other tests. Here its format is
    // refused because the list of offered formats is empty.
    const XrSwapchainCreateInfo info = colourInfo();
    XrSwapchain swapchain = XR_NULL_HANDLE;
    EXPECT_EQ(xrCreateSwapchain(session, &info, &swapchain), XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED);
}

// Each create info OpenXR refuses, with its result; and each kind of
// swapchain the runtime makes, with the OpenGL textures it has.
TEST_F(SwapchainTest, CreationFollowsOpenXRsRulesAndMakesTheTexturesAsked)
{
    // Refused cases leave out the last two members, which aggregate initialisation sets to zero;
    // they are read only after a creation that succeeded. The change is a plain function pointer,
    // so the lambdas in the table cannot capture anything.
    struct Case {
        const char* what;
        void (*change)(XrSwapchainCreateInfo&);
        XrResult expected;
        GLenum target;      // for a swapchain made
        uint32_t images;
    };
    // Nearly every refused row spoils one field of a valid create info, so its result can be put
    // down to that field. Limits are tested just past the edge: 4097 against 4096, and 8 levels
    // where a width of 96 has 7 (96, 48, 24, 12, 6, 3, 1). The row with 7 levels shows that the
    // full chain itself is accepted.
    const Case cases[] = {
        {"wrong structure type", [](XrSwapchainCreateInfo& i) { i.type = XR_TYPE_SESSION_CREATE_INFO; },
         XR_ERROR_VALIDATION_FAILURE},
        {"a format not offered", [](XrSwapchainCreateInfo& i) { i.format = GL_RGB8; },
         XR_ERROR_SWAPCHAIN_FORMAT_UNSUPPORTED},
        {"zero width", [](XrSwapchainCreateInfo& i) { i.width = 0; }, XR_ERROR_VALIDATION_FAILURE},
        {"zero height", [](XrSwapchainCreateInfo& i) { i.height = 0; }, XR_ERROR_VALIDATION_FAILURE},
        {"zero samples", [](XrSwapchainCreateInfo& i) { i.sampleCount = 0; }, XR_ERROR_VALIDATION_FAILURE},
        {"zero array size", [](XrSwapchainCreateInfo& i) { i.arraySize = 0; }, XR_ERROR_VALIDATION_FAILURE},
        {"zero levels", [](XrSwapchainCreateInfo& i) { i.mipCount = 0; }, XR_ERROR_VALIDATION_FAILURE},
        {"two faces", [](XrSwapchainCreateInfo& i) { i.faceCount = 2; }, XR_ERROR_VALIDATION_FAILURE},
        {"wider than OpenGL allows", [](XrSwapchainCreateInfo& i) { i.width = 1u << 20; },
         XR_ERROR_VALIDATION_FAILURE},
        {"wider than the system's 4096", [](XrSwapchainCreateInfo& i) { i.width = 4097; },
         XR_ERROR_VALIDATION_FAILURE},
        {"taller than the system's 4096", [](XrSwapchainCreateInfo& i) { i.height = 4097; },
         XR_ERROR_VALIDATION_FAILURE},
        {"more levels than the size has", [](XrSwapchainCreateInfo& i) { i.mipCount = 8; },
         XR_ERROR_VALIDATION_FAILURE},
        {"more samples than OpenGL allows", [](XrSwapchainCreateInfo& i) { i.sampleCount = 1024; },
         XR_ERROR_VALIDATION_FAILURE},
        {"an unknown creation bit", [](XrSwapchainCreateInfo& i) { i.createFlags = 0x100; },
         XR_ERROR_VALIDATION_FAILURE},
        {"a usage bit of an extension not offered", [](XrSwapchainCreateInfo& i) { i.usageFlags |= 0x80; },
         XR_ERROR_VALIDATION_FAILURE},
        {"a cube map", [](XrSwapchainCreateInfo& i) { i.faceCount = 6; }, XR_ERROR_FEATURE_UNSUPPORTED},
        {"protected content",
         [](XrSwapchainCreateInfo& i) { i.createFlags = XR_SWAPCHAIN_CREATE_PROTECTED_CONTENT_BIT; },
         XR_ERROR_FEATURE_UNSUPPORTED},
        {"levels of a multisample image",
         [](XrSwapchainCreateInfo& i) {
             // Four samples are accepted in a later row, and so are several levels; it is the two
             // together that are refused, and as an unsupported feature, not as invalid input.
             i.sampleCount = 4;
             i.mipCount = 2;
         },
         XR_ERROR_FEATURE_UNSUPPORTED},
        {"2D", [](XrSwapchainCreateInfo&) {}, XR_SUCCESS, GL_TEXTURE_2D, 3},
        {"2D with every level", [](XrSwapchainCreateInfo& i) { i.mipCount = 7; }, XR_SUCCESS, GL_TEXTURE_2D, 3},
        {"2D array", [](XrSwapchainCreateInfo& i) { i.arraySize = 2; }, XR_SUCCESS, GL_TEXTURE_2D_ARRAY, 3},
        {"4 samples", [](XrSwapchainCreateInfo& i) { i.sampleCount = 4; }, XR_SUCCESS, GL_TEXTURE_2D_MULTISAMPLE,
         3},
        {"4 samples, 2 layers",
         [](XrSwapchainCreateInfo& i) {
             i.sampleCount = 4;
             i.arraySize = 2;
         },
         XR_SUCCESS, GL_TEXTURE_2D_MULTISAMPLE_ARRAY, 3},
        {"static", [](XrSwapchainCreateInfo& i) { i.createFlags = XR_SWAPCHAIN_CREATE_STATIC_IMAGE_BIT; },
         XR_SUCCESS, GL_TEXTURE_2D, 1},
        {"depth",
         [](XrSwapchainCreateInfo& i) {
             // The usage is assigned, not added to, because the colour attachment bit of the base
             // create info does not suit a depth format.
             i.format = GL_DEPTH24_STENCIL8;
             i.usageFlags = XR_SWAPCHAIN_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
         },
         XR_SUCCESS, GL_TEXTURE_2D, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XrSwapchainCreateInfo info = colourInfo();
        c.change(info);
        XrSwapchain swapchain = XR_NULL_HANDLE;
        // An ASSERT here ends the whole test, not just this case, so the rows after a failing one
        // are not tried. A refused creation gives no swapchain, which is why such a case can move
        // on with nothing to destroy.
        ASSERT_EQ(xrCreateSwapchain(session, &info, &swapchain), c.expected);
        if (c.expected != XR_SUCCESS)
            continue;
        const std::vector<uint32_t> names = textureNames(swapchain);
        ASSERT_EQ(names.size(), c.images);
        // Finds the query that tells which texture is bound to this case's target. The last arm
        // catches whatever is left, which in this table is the multisample array, so a row with a
        // new kind of target needs an arm of its own.
        const GLenum bindingQuery = c.target == GL_TEXTURE_2D                 ? GL_TEXTURE_BINDING_2D
                                    : c.target == GL_TEXTURE_2D_ARRAY         ? GL_TEXTURE_BINDING_2D_ARRAY
                                    : c.target == GL_TEXTURE_2D_MULTISAMPLE   ? GL_TEXTURE_BINDING_2D_MULTISAMPLE
                                                                              : GL_TEXTURE_BINDING_2D_MULTISAMPLE_ARRAY;
        // The context belongs to the application side of the test, so its binding is remembered
        // here and put back after the loop.
        GLint before = 0;
        glGetIntegerv(bindingQuery, &before);
        for (uint32_t name : names) {
            // OpenGL fixes a texture's target once, and binding the name to another target raises
            // GL_INVALID_OPERATION. A bind without an error therefore shows that the runtime made
            // the kind of texture the case expects.
            glBindTexture(c.target, name);
            ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << "texture " << name << " is not a " << c.target;
            GLint width = 0, height = 0, depth = 0, samples = 0, format = 0, levels = 0;
            glGetTexLevelParameteriv(c.target, 0, GL_TEXTURE_WIDTH, &width);
            glGetTexLevelParameteriv(c.target, 0, GL_TEXTURE_HEIGHT, &height);
            // OpenGL reports the layer count of an array texture as its depth, and 1 for a plain
            // 2D texture. The array size can be compared directly in both cases: 2 for two layers,
            // 1 otherwise.
            glGetTexLevelParameteriv(c.target, 0, GL_TEXTURE_DEPTH, &depth);
            // A texture that is not multisample reports 0 samples, where OpenXR counts 1 sample
            // for the same image. The check below therefore expects 0 for a sample count of 1 and
            // 4 for a sample count of 4.
            glGetTexLevelParameteriv(c.target, 0, GL_TEXTURE_SAMPLES, &samples);
            glGetTexLevelParameteriv(c.target, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
            EXPECT_EQ(width, int(info.width));
            EXPECT_EQ(height, int(info.height));
            EXPECT_EQ(depth, int(info.arraySize));
            EXPECT_EQ(samples, info.sampleCount > 1 ? int(info.sampleCount) : 0);
            EXPECT_EQ(format, int(info.format));
            // Multisample textures have a single level, so the level count is asked of the others.
            // The query gives 0 for a texture whose storage is not immutable, so the expected 1 or
            // 7 also shows that the runtime allocated fixed storage.
            if (info.sampleCount == 1) {
                glGetTexParameteriv(c.target, GL_TEXTURE_IMMUTABLE_LEVELS, &levels);
                EXPECT_EQ(levels, int(info.mipCount));
            }
        }
        // Put back before the swapchain is destroyed, so that its last image is not left bound by
        // this test while the runtime deletes it.
        glBindTexture(c.target, GLuint(before));
        EXPECT_EQ(xrDestroySwapchain(swapchain), XR_SUCCESS);
        // The names were copied out of the swapchain and can still be asked about after it is
        // gone. Destroying the swapchain must delete its textures at once, not at some later time.
        for (uint32_t name : names)
            EXPECT_FALSE(glIsTexture(name)) << "texture " << name << " outlived its swapchain";
    }
}

// An OpenGL error the application has not read yet stays its own: making
// a swapchain neither reads nor clears it.
TEST_F(SwapchainTest, MakingASwapchainLeavesTheApplicationsPendingErrorToIt)
{
    // Starts from a clean error state; an older error would make it impossible to tell whose error
    // is read after the creation.
    ASSERT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glEnable(0xFFFF); // no such capability: GL_INVALID_ENUM
    const XrSwapchainCreateInfo info = colourInfo();
    XrSwapchain swapchain = XR_NULL_HANDLE;
    ASSERT_EQ(xrCreateSwapchain(session, &info, &swapchain), XR_SUCCESS);
    // glGetError returns a recorded error and clears it. The first read must give the
    // application's own error, and the second must find nothing more.
    EXPECT_EQ(glGetError(), GLenum(GL_INVALID_ENUM));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    // A pending error must not mislead the runtime about its own OpenGL calls either: the textures
    // have to exist in spite of it.
    for (uint32_t name : textureNames(swapchain))
        EXPECT_TRUE(glIsTexture(name));
}

// The runtime makes and deletes textures in the application's context even
// when the application has no context current on the calling thread, and
// leaves the thread as it found it.
TEST_F(SwapchainTest, TexturesAreMadeInTheApplicationsContextWhetherCurrentOrNot)
{
    // Leaves this thread with no context at all, so the runtime has to make the application's
    // context current itself in order to create textures.
    ASSERT_TRUE(glXMakeCurrent(app->display(), None, nullptr));
    const XrSwapchainCreateInfo info = colourInfo();
    XrSwapchain swapchain = XR_NULL_HANDLE;
    ASSERT_EQ(xrCreateSwapchain(session, &info, &swapchain), XR_SUCCESS);
    // The runtime has to restore what it found, and here that was no context.
    EXPECT_EQ(glXGetCurrentContext(), nullptr);
    const std::vector<uint32_t> names = textureNames(swapchain);
    // glIsTexture needs a current context. Asking in the application's own one shows that the
    // names exist there and not just in some context private to the runtime.
    ASSERT_TRUE(glXMakeCurrent(app->display(), app->window(), app->glContext()));
    for (uint32_t name : names)
        EXPECT_TRUE(glIsTexture(name));
    EXPECT_EQ(xrDestroySwapchain(swapchain), XR_SUCCESS);
    // The destruction ran with the context current, the opposite case to the creation above. Both
    // the context and the drawable are compared, since putting back the context with another
    // drawable would send the application's rendering elsewhere.
    EXPECT_EQ(glXGetCurrentContext(), app->glContext());
    EXPECT_EQ(glXGetCurrentDrawable(), app->window());
}

TEST_F(SwapchainTest, ImagesFollowTheTwoCallIdiomAndCheckTheirType)
{
    const XrSwapchainCreateInfo info = colourInfo();
    XrSwapchain swapchain = XR_NULL_HANDLE;
    ASSERT_EQ(xrCreateSwapchain(session, &info, &swapchain), XR_SUCCESS);
    uint32_t count = 0;
    ASSERT_EQ(xrEnumerateSwapchainImages(swapchain, 0, &count, nullptr), XR_SUCCESS);
    ASSERT_EQ(count, 3u);
    // The type must be filled in before the call, because the runtime reads it from each record;
    // the remaining members start at zero.
    std::vector<XrSwapchainImageOpenGLKHR> images(count, {XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR});
    auto* base = reinterpret_cast<XrSwapchainImageBaseHeader*>(images.data());
    EXPECT_EQ(xrEnumerateSwapchainImages(swapchain, 2, &count, base), XR_ERROR_SIZE_INSUFFICIENT);
    // Spoils the middle record and leaves the first one right, so a runtime that looked only at
    // the first type would fail here. The type is put back afterwards for the call that must
    // succeed.
    images[1].type = XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO;
    EXPECT_EQ(xrEnumerateSwapchainImages(swapchain, 3, &count, base), XR_ERROR_VALIDATION_FAILURE);
    images[1].type = XR_TYPE_SWAPCHAIN_IMAGE_OPENGL_KHR;
    ASSERT_EQ(xrEnumerateSwapchainImages(swapchain, 3, &count, base), XR_SUCCESS);
    EXPECT_NE(images[0].image, images[1].image);
    EXPECT_NE(images[1].image, images[2].image);
    // A second enumeration must give the same names in the same order, since applications look up
    // an acquired index in a list they fetched once.
    EXPECT_EQ(textureNames(swapchain), (std::vector<uint32_t>{images[0].image, images[1].image, images[2].image}));
    EXPECT_EQ(xrDestroySwapchain(swapchain), XR_SUCCESS);
    EXPECT_EQ(xrEnumerateSwapchainImages(swapchain, 0, &count, nullptr), XR_ERROR_HANDLE_INVALID);
    EXPECT_EQ(xrDestroySwapchain(swapchain), XR_ERROR_HANDLE_INVALID);
}

// Sequences of acquire (a), wait (w) and release (r), each call's result and
// the index each acquire gives.
TEST_F(SwapchainTest, AcquireWaitAndReleaseKeepOpenXRsOrder)
{
    constexpr XrResult ok = XR_SUCCESS, order = XR_ERROR_CALL_ORDER_INVALID;
    struct Case {
        const char* what;
        bool isStatic;
        std::string calls;
        std::vector<XrResult> results;
        std::vector<uint32_t> indices; // of the acquires that succeed
    };
    // One letter is one call, and the results line up with the letters. In aaawraw, three acquires
    // take images 0, 1 and 2, the wait and release act on the oldest, image 0, the next acquire
    // gives 0 again, and the last wait is for image 1. A failed acquire adds a result but no
    // index, so aaaa has four results and three indices.
    const Case cases[] = {
        {"wait before any acquire", false, "w", {order}, {}},
        {"release before any acquire", false, "r", {order}, {}},
        {"release without wait", false, "ar", {ok, order}, {0}},
        {"a second wait before the release", false, "aww", {ok, ok, order}, {0}},
        {"a second release", false, "awrr", {ok, ok, ok, order}, {0}},
        {"all three images acquired, then a fourth", false, "aaaa", {ok, ok, ok, order}, {0, 1, 2}},
        {"two acquired, each waited and released in turn", false, "aawrwr", {ok, ok, ok, ok, ok, ok}, {0, 1}},
        {"images go round", false, "awrawrawrawr", std::vector<XrResult>(12, ok), {0, 1, 2, 0}},
        {"a freed image may be acquired again", false, "aaawraw", {ok, ok, ok, ok, ok, ok, ok}, {0, 1, 2, 0}},
        {"static: one acquire only", true, "awra", {ok, ok, ok, order}, {0}},
        {"static: acquired twice", true, "aa", {ok, order}, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        XrSwapchainCreateInfo info = colourInfo();
        if (c.isStatic)
            info.createFlags = XR_SWAPCHAIN_CREATE_STATIC_IMAGE_BIT;
        XrSwapchain swapchain = XR_NULL_HANDLE;
        ASSERT_EQ(xrCreateSwapchain(session, &info, &swapchain), XR_SUCCESS);
        std::vector<XrResult> results;
        std::vector<uint32_t> indices;
        for (char call : c.calls) {
            if (call == 'a') {
                // 99 is no index of a three-image swapchain, so a successful acquire that failed
                // to write its output shows up in the comparison.
                uint32_t index = 99;
                results.push_back(xrAcquireSwapchainImage(swapchain, nullptr, &index));
                if (results.back() == XR_SUCCESS)
                    indices.push_back(index);
            } else if (call == 'w') {
                XrSwapchainImageWaitInfo wait{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
                // With no time limit the wait cannot answer that its time ran out, which leaves
                // success or a call-order error as the results to expect.
                wait.timeout = XR_INFINITE_DURATION;
                results.push_back(xrWaitSwapchainImage(swapchain, &wait));
            } else {
                results.push_back(xrReleaseSwapchainImage(swapchain, nullptr));
            }
        }
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(indices, c.indices);
        // Some sequences end with images still acquired, as aaaa does with three. Destroying the
        // swapchain must succeed all the same.
        EXPECT_EQ(xrDestroySwapchain(swapchain), XR_SUCCESS);
    }
}

// The records the three calls take, and a destroyed swapchain.
TEST_F(SwapchainTest, AcquireWaitAndReleaseCheckTheirRecordsAndHandle)
{
    const XrSwapchainCreateInfo info = colourInfo();
    XrSwapchain swapchain = XR_NULL_HANDLE;
    ASSERT_EQ(xrCreateSwapchain(session, &info, &swapchain), XR_SUCCESS);
    uint32_t index = 0;
    XrSwapchainImageAcquireInfo wrongAcquire{XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO};
    EXPECT_EQ(xrAcquireSwapchainImage(swapchain, &wrongAcquire, &index), XR_ERROR_VALIDATION_FAILURE);
    // The acquire info may be null, as the calls in the order test show, but the index output may
    // not.
    EXPECT_EQ(xrAcquireSwapchainImage(swapchain, nullptr, nullptr), XR_ERROR_VALIDATION_FAILURE);
    XrSwapchainImageAcquireInfo acquire{XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO};
    ASSERT_EQ(xrAcquireSwapchainImage(swapchain, &acquire, &index), XR_SUCCESS);
    // The wait info is required, unlike the acquire and release infos, because it carries the
    // timeout. An image is already acquired at this point, so the refusal concerns the record and
    // not the order of calls.
    EXPECT_EQ(xrWaitSwapchainImage(swapchain, nullptr), XR_ERROR_VALIDATION_FAILURE);
    XrSwapchainImageWaitInfo wait{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
    // A zero timeout asks without blocking. XR_TIMEOUT_EXPIRED would fail the check below, so a
    // newly acquired image has to be ready at once.
    wait.timeout = 0;
    ASSERT_EQ(xrWaitSwapchainImage(swapchain, &wait), XR_SUCCESS);
    XrSwapchainImageReleaseInfo wrongRelease{XR_TYPE_SWAPCHAIN_IMAGE_ACQUIRE_INFO};
    // The refused release must leave the image acquired and waited for, otherwise the proper
    // release after it would be out of order.
    EXPECT_EQ(xrReleaseSwapchainImage(swapchain, &wrongRelease), XR_ERROR_VALIDATION_FAILURE);
    XrSwapchainImageReleaseInfo release{XR_TYPE_SWAPCHAIN_IMAGE_RELEASE_INFO};
    ASSERT_EQ(xrReleaseSwapchainImage(swapchain, &release), XR_SUCCESS);
    ASSERT_EQ(xrDestroySwapchain(swapchain), XR_SUCCESS);
    // The records passed from here on are valid or null where null is allowed, so the destroyed
    // handle is the one fault left to report.
    EXPECT_EQ(xrAcquireSwapchainImage(swapchain, nullptr, &index), XR_ERROR_HANDLE_INVALID);
    EXPECT_EQ(xrWaitSwapchainImage(swapchain, &wait), XR_ERROR_HANDLE_INVALID);
    EXPECT_EQ(xrReleaseSwapchainImage(swapchain, nullptr), XR_ERROR_HANDLE_INVALID);
    XrSwapchain other = XR_NULL_HANDLE;
    EXPECT_EQ(xrCreateSwapchain(XR_NULL_HANDLE, &info, &other), XR_ERROR_HANDLE_INVALID);
}

// Once the service is gone, every swapchain call on the lost session says
// so; the swapchain can still be destroyed.
TEST_F(SwapchainTest, ALostSessionsSwapchainCallsReportTheLoss)
{
    const XrSwapchainCreateInfo info = colourInfo();
    XrSwapchain swapchain = XR_NULL_HANDLE;
    ASSERT_EQ(xrCreateSwapchain(session, &info, &swapchain), XR_SUCCESS);
    uint32_t index = 0;
    // Acquired while the service still runs, so the later wait would be in order on a live session
    // and its error can come only from the loss.
    ASSERT_EQ(xrAcquireSwapchainImage(swapchain, nullptr, &index), XR_SUCCESS);
    stopService();

    uint32_t count = 0;
    XrResult formats = XR_SUCCESS;
    // The loss may reach the session some time after the service stops, so a call without side
    // effects is repeated every 10 milliseconds for up to 5 seconds. If the loss is not noticed by
    // then, the result is still XR_SUCCESS and the check after the loop fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (formats == XR_SUCCESS && std::chrono::steady_clock::now() < deadline) {
        formats = xrEnumerateSwapchainFormats(session, 0, &count, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(formats, XR_ERROR_SESSION_LOST);
    XrSwapchain other = XR_NULL_HANDLE;
    EXPECT_EQ(xrCreateSwapchain(session, &info, &other), XR_ERROR_SESSION_LOST);
    EXPECT_EQ(xrEnumerateSwapchainImages(swapchain, 0, &count, nullptr), XR_ERROR_SESSION_LOST);
    EXPECT_EQ(xrAcquireSwapchainImage(swapchain, nullptr, &index), XR_ERROR_SESSION_LOST);
    XrSwapchainImageWaitInfo wait{XR_TYPE_SWAPCHAIN_IMAGE_WAIT_INFO};
    wait.timeout = 0;
    EXPECT_EQ(xrWaitSwapchainImage(swapchain, &wait), XR_ERROR_SESSION_LOST);
    // The image was not successfully waited for, so on a live session this release would be a
    // call-order error. The loss has to be reported ahead of it.
    EXPECT_EQ(xrReleaseSwapchainImage(swapchain, nullptr), XR_ERROR_SESSION_LOST);
    EXPECT_EQ(xrDestroySwapchain(swapchain), XR_SUCCESS);
}

} // namespace
} // namespace LVR::Test
