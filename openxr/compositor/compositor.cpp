/*
 * Turns a frame's layers into the picture on the headset's panel. A refresh starts the frame
 * timing, waits for the application's images and resolves them, predicts the head poses, composes
 * the layers into an image per eye, and draws those through the distortion maps before swapping
 * the window. A frame that is a single projection layer skips the eye images and is drawn straight
 * from the application's textures. The OpenGL objects are usable only while the compositor's own
 * context is current, so the public calls either switch to it and back or expect the caller to
 * have made it current. A refresh is to be followed by endRefresh, as present does.
 */
#include "openxr/compositor/compositor.h"

#include "openxr/compositor/compositor_eye.h"
#include "openxr/compositor/compositor_math.h"
#include "openxr/compositor/compositor_resolve.h"
#include "openxr/compositor/compositor_shaders.h"
#include "openxr/compositor/compositor_window.h"
#include "openxr/compositor/gl_program.h"

#include <cmath>
#include <optional>

namespace LVR::OpenXR {

namespace {

using CompositorShaders::SourceKind;
namespace Math = CompositorMath;

// A program that reads one layer image, with the places of its uniforms
// (-1 where it has none).
struct LayerProgram {
    // The uniform locations are read from the program in the initialiser list, which works because
    // program is the first member and so is built before them.
    LayerProgram(const std::string& name, const std::string& vertex, const std::string& fragment,
                 const std::vector<std::string>& attributes = {})
        : program(name, vertex, fragment, attributes), eyeUvScaleOffset(program.uniform("eyeUvScaleOffset")),
          sourceRect(program.uniform("sourceRect")), sourceSize(program.uniform("sourceSize")),
          sourceLayer(program.uniform("sourceLayer")), alphaMode(program.uniform("alphaMode")),
          eyeToImage(program.uniform("eyeToImage")),
          quadToEye(program.uniform("quadToEye")), quadSize(program.uniform("quadSize")),
          warpStart(program.uniform("warpStart")), warpEnd(program.uniform("warpEnd")),
          mapOrigin(program.uniform("mapOrigin")), sourceBounds(program.uniform("sourceBounds")),
          sampleBounds(program.uniform("sampleBounds"))
    {
        // glUniform acts on the current program, so it is bound for a moment. Texture units are
        // fixed here once: 0 for the layer image, 1 and 2 for the distortion maps. A program
        // without the maps yields location -1, which glUniform1i ignores.
        gl().glUseProgram(program.id());
        gl().glUniform1i(program.uniform("source"), 0);
        gl().glUniform1i(program.uniform("redGreenMap"), 1);
        gl().glUniform1i(program.uniform("blueWeightVignetteMap"), 2);
        gl().glUseProgram(0);
    }
    GlProgram program;
    GLint eyeUvScaleOffset, sourceRect, sourceSize, sourceLayer, alphaMode;
    GLint eyeToImage;
    GLint quadToEye, quadSize;
    GLint warpStart, warpEnd, mapOrigin;
    GLint sourceBounds, sampleBounds;
};

// GLSL has different sampler types for plain and array textures, so one program cannot read both
// and a variant is built for each kind.
LayerProgram distortionProgram(SourceKind kind)
{
    return {kind == SourceKind::TextureArray ? "distortion (array)" : "distortion",
            CompositorShaders::distortionVertex(), CompositorShaders::distortionFragment(kind)};
}

// A field of view as the shaders take it: tangents left, right, down, up (signed).
using Tangents = float[4];

// The angles are signed already, so their tangents are too: an angleLeft of -45 degrees gives -1.
void tangentsOf(const XrFovf& fov, Tangents& out)
{
    out[0] = std::tan(fov.angleLeft);
    out[1] = std::tan(fov.angleRight);
    out[2] = std::tan(fov.angleDown);
    out[3] = std::tan(fov.angleUp);
}

// Here left and down are counted as positive going outwards, so they are negated to match the
// signed order: left 1.2 and right 1.0 become -1.2 and 1.0.
void tangentsOf(const FovTangents& fov, Tangents& out)
{
    out[0] = -fov.left;
    out[1] = fov.right;
    out[2] = -fov.down;
    out[3] = fov.up;
}

void setVec4(GLint location, const float (&v)[4])
{
    gl().glUniform4f(location, v[0], v[1], v[2], v[3]);
}

// The image's texture coordinates for directions of the field of view `tangents`.
Math::TextureMapping textureMappingOf(const LayerImage& image, const Tangents& tangents)
{
    // The extent may be negative, which reads the image backwards along that axis; drawPanel uses
    // this for the eye images.
    const float origin[2] = {float(image.rect.offset.x), float(image.rect.offset.y)};
    const float extent[2] = {float(image.rect.extent.width), float(image.rect.extent.height)};
    const float size[2] = {float(image.size.width), float(image.size.height)};
    return Math::textureMapping(tangents, origin, extent, size);
}

// 0 means the source alpha flag is absent, 1 that the colour is already multiplied by alpha, 2
// that it is not. The unpremultiplied flag on its own has no effect and still gives 0.
int alphaModeOf(XrCompositionLayerFlags flags)
{
    if (!(flags & XR_COMPOSITION_LAYER_BLEND_TEXTURE_SOURCE_ALPHA_BIT))
        return 0;
    return (flags & XR_COMPOSITION_LAYER_UNPREMULTIPLIED_ALPHA_BIT) ? 2 : 1;
}

// A visibility outside the three known values matches neither eye, so such a quad is not drawn.
bool seenBy(XrEyeVisibility visibility, EyeIndex eye)
{
    return visibility == XR_EYE_VISIBILITY_BOTH || (visibility == XR_EYE_VISIBILITY_LEFT && eye == 0) ||
           (visibility == XR_EYE_VISIBILITY_RIGHT && eye == 1);
}

XrPosef toXr(const RigidPose& p)
{
    return {{p.orientation.x, p.orientation.y, p.orientation.z, p.orientation.w},
            {p.position.x, p.position.y, p.position.z}};
}

RigidPose toRigid(const XrPosef& p)
{
    return {{p.orientation.x, p.orientation.y, p.orientation.z, p.orientation.w},
            {p.position.x, p.position.y, p.position.z}};
}

// Where the eye is when the head is at `head`.
XrPosef eyePoseOf(const XrPosef& head, const XrVector3f& eyeInHead)
{
    // The eye keeps the head's orientation; its offset is turned with the head by the composition.
    return compose(head, {{0, 0, 0, 1}, eyeInHead});
}

} // namespace

// The OpenGL objects, made and destroyed while the compositor's context is current.
struct GlParts {
    // The program pairs hold the plain texture variant first and the array variant second.
    // prepareLayer picks by that index, so the order must not change.
    GlParts(HmdDescriptor* hmd)
        : eyes{EyeImage(hmd, 0), EyeImage(hmd, 1)}, maps{DistortionMap(hmd, 0), DistortionMap(hmd, 1)},
          projection{{"projection", CompositorShaders::projectionVertex(),
                      CompositorShaders::projectionFragment(SourceKind::Texture2D)},
                     {"projection (array)", CompositorShaders::projectionVertex(),
                      CompositorShaders::projectionFragment(SourceKind::TextureArray)}},
          quad{{"quad", CompositorShaders::quadVertex(), CompositorShaders::quadFragment(SourceKind::Texture2D)},
               {"quad (array)", CompositorShaders::quadVertex(),
                CompositorShaders::quadFragment(SourceKind::TextureArray)}},
          distortion{distortionProgram(SourceKind::Texture2D), distortionProgram(SourceKind::TextureArray)}
    {
        gl().glGenVertexArrays(1, &noAttributes);
        // A bound sampler object overrides the texture's own filter and wrap settings, so the
        // application's textures are read the same way whatever settings they carry, and those
        // settings are left alone.
        gl().glGenSamplers(1, &layerSampler);
        gl().glSamplerParameteri(layerSampler, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        gl().glSamplerParameteri(layerSampler, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        gl().glSamplerParameteri(layerSampler, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        gl().glSamplerParameteri(layerSampler, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // eyeOffset points the opposite way from the eye's position in the head, hence the signs:
        // an offset x of 0.03 puts the eye at -0.03.
        for (EyeIndex eye = 0; eye < 2; ++eye) {
            const Vec3f offset = visorEyeRenderParams(hmd, eye, hmd->recommendedFov[eye]).eyeOffset;
            eyeInHead[eye] = {-offset.x, -offset.y, -offset.z};
        }
    }
    ~GlParts()
    {
        gl().glDeleteSamplers(1, &layerSampler);
        gl().glDeleteVertexArrays(1, &noAttributes);
    }

    EyeImage eyes[2];
    DistortionMap maps[2];
    LayerProgram projection[2];
    LayerProgram quad[2];
    LayerProgram distortion[2];
    MultisampleResolver resolver;
    // The draws here take no vertex attributes, but a core profile context still requires a bound
    // vertex array object.
    GLuint noAttributes = 0;
    GLuint layerSampler = 0;
    XrVector3f eyeInHead[2];
};

struct Compositor::Resources {
    Resources(HmdDescriptor* hmd, const GlXlibBinding& binding, const char* title)
        : context(binding), window(binding.display, binding.config, hmd->desktopPosition, hmd->resolution, title)
    {
    }
    SharedGlContext context;
    PanelWindow window;
    // Empty until the compositor's constructor has made the context current, because building
    // these objects issues OpenGL calls. For the same reason it is reset by hand rather than left
    // to this struct's destructor.
    std::unique_ptr<GlParts> parts;

    // The frame's layers with their images ready to be sampled: the
    // application's rendering done, multisample images resolved.
    FrameLayers sampleable(const FrameLayers& layers);
    // Binds the layer's image (with the compositor's sampling) to unit 0 and
    // sets the uniforms common to every layer program; the program to use.
    const LayerProgram& prepareLayer(const LayerProgram (&programs)[2], const LayerImage& image,
                                     XrCompositionLayerFlags flags, const EyeImage& eye);
    void composeEye(EyeIndex eye, const FrameLayers& layers, const XrPosef& eyePose);
    // Each eye through its distortion map: the eye image, or straight from
    // the application's images when one projection layer is all the frame
    // shows (`direct`), which saves composing eye images.
    void drawPanel(HmdDescriptor* hmd, const XrPosef eyePoses[2], const ProjectionLayer* direct);
};

FrameLayers Compositor::Resources::sampleable(const FrameLayers& layers)
{
    // Works on a copy, so the caller's layers keep their own images while the copy's may be
    // swapped for resolved ones.
    FrameLayers ready = layers;
    parts->resolver.beginFrame();
    forEachImage(ready, [this](LayerImage& image) {
        // glWaitSync queues the wait on the GPU and does not block this thread. It must precede
        // the resolve below, which would otherwise read an image still being rendered.
        if (image.fence)
            gl().glWaitSync(image.fence, 0, GL_TIMEOUT_IGNORED);
        // The optional callback gets its subject back as argument, and it too has to finish before
        // the image is resolved.
        if (image.written.wait)
            image.written.wait(image.written.subject);
        image = parts->resolver.sampleable(image);
    });
    return ready;
}

// Leaves the chosen program in use when it returns, so the caller can set its remaining uniforms
// and draw at once. The reference points into the given array.
const LayerProgram& Compositor::Resources::prepareLayer(const LayerProgram (&programs)[2], const LayerImage& image,
                                                        XrCompositionLayerFlags flags, const EyeImage& eye)
{
    const bool array = image.target == GL_TEXTURE_2D_ARRAY;
    const LayerProgram& p = programs[array ? 1 : 0];
    gl().glUseProgram(p.program.id());
    gl().glActiveTexture(GL_TEXTURE0);
    glBindTexture(image.target, image.texture);
    gl().glBindSampler(0, parts->layerSampler);
    const UvScaleOffset& m = eye.mapping();
    gl().glUniform4f(p.eyeUvScaleOffset, m.scale.x, m.scale.y, m.offset.x, m.offset.y);
    gl().glUniform4f(p.sourceRect, float(image.rect.offset.x), float(image.rect.offset.y),
                     float(image.rect.extent.width), float(image.rect.extent.height));
    gl().glUniform2f(p.sourceSize, float(image.size.width), float(image.size.height));
    // An array texture takes its layer as a floating-point coordinate, hence the conversion.
    gl().glUniform1f(p.sourceLayer, float(image.arrayIndex));
    gl().glUniform1i(p.alphaMode, alphaModeOf(flags));
    return p;
}

// Draws the layers in list order with depth testing off, so later ones cover earlier ones. The
// target starts fully transparent, and with no layers it stays that way.
void Compositor::Resources::composeEye(EyeIndex eye, const FrameLayers& layers, const XrPosef& eyePose)
{
    const EyeImage& target = parts->eyes[eye];
    gl().glBindFramebuffer(GL_FRAMEBUFFER, target.framebuffer());
    glViewport(0, 0, target.size().width, target.size().height);
    glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // The source colour is added whole and what is there is scaled by one minus the source alpha:
    // 0.3 at alpha 0.5 over 0.4 gives 0.3 + 0.4 * 0.5 = 0.5. Alpha is combined by the same rule.
    glEnable(GL_BLEND);
    // Premultiplied colour over what is there.
    gl().glBlendFuncSeparate(GL_ONE, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gl().glBindVertexArray(parts->noAttributes);
    const XrPosef eyeInHead = {{0, 0, 0, 1}, parts->eyeInHead[eye]};

    for (const CompositionLayer& layer : layers) {
        if (const auto* projection = std::get_if<ProjectionLayer>(&layer)) {
            const ProjectionView& view = projection->views[eye];
            const LayerProgram& p = prepareLayer(parts->projection, view.image, projection->flags, target);
            Tangents tangents;
            tangentsOf(view.fov, tangents);
            const Math::TextureMapping mapping = textureMappingOf(view.image, tangents);
            setVec4(p.sourceBounds, mapping.bounds);
            setVec4(p.sampleBounds, mapping.sampleBounds);
            // The eye image's directions (tangents, y down) into the view's frame, then its texture.
            const float noWarp[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
            // Only orientations enter: a difference in position between the eye and the rendered
            // view is not corrected. The warp is the identity here because drawPanel applies the
            // time warp later; doing it in both places would turn the image twice.
            const Math::Mat3 toSource = Math::rotationBetween(eyePose.orientation, view.pose.orientation);
            const Math::Mat3 toImage = Math::toTextureCoordinates(Math::warpedInto(toSource, noWarp), mapping);
            // GL_TRUE transposes on upload: the matrices are stored by rows, while OpenGL expects
            // columns.
            gl().glUniformMatrix3fv(p.eyeToImage, 1, GL_TRUE, &toImage.m[0][0]);
            glDrawArrays(GL_TRIANGLES, 0, 3);
        } else if (const auto* quad = std::get_if<QuadLayer>(&layer)) {
            // Projection layers have a view per eye and need no such test; a quad may be meant for
            // one eye.
            if (!seenBy(quad->eyeVisibility, eye))
                continue;
            const LayerProgram& p = prepareLayer(parts->quad, quad->image, quad->flags, target);
            // A head-locked quad's pose is relative to the head, so it is viewed from the eye's
            // place in the head and the head pose drops out. Other quads are viewed from the
            // predicted eye pose.
            const Math::Mat4 toEye = Math::relativeTransform(quad->headLocked ? eyeInHead : eyePose, quad->pose);
            gl().glUniformMatrix4fv(p.quadToEye, 1, GL_TRUE, &toEye.m[0][0]);
            gl().glUniform2f(p.quadSize, quad->size.width, quad->size.height);
            glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        }
    }
    // A sampler left on unit 0 would go on overriding texture settings there. Blending goes off so
    // that drawPanel's output replaces what is on the panel.
    gl().glBindSampler(0, 0);
    glDisable(GL_BLEND);
}

void Compositor::Resources::drawPanel(HmdDescriptor* hmd, const XrPosef eyePoses[2], const ProjectionLayer* direct)
{
    gl().glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glViewport(0, 0, hmd->resolution.width, hmd->resolution.height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    gl().glBindVertexArray(parts->noAttributes);
    for (EyeIndex eye : hmd->eyeDrawOrder) {
        // Entries of the draw order other than 0 and 1 are skipped, since the value indexes
        // two-element arrays.
        if (eye != 0 && eye != 1)
            continue;
        const EyeImage& eyeImage = parts->eyes[eye];
        const LayerProgram* p = nullptr;
        // Stays the identity for a composed eye image, which was drawn for this same eye pose. The
        // direct path replaces it with the turn into the view's own orientation.
        Math::Mat3 toSource = Math::identity();
        Math::TextureMapping mapping{};
        Tangents tangents;
        if (direct) {
            const ProjectionView& view = direct->views[eye];
            p = &prepareLayer(parts->distortion, view.image, direct->flags, eyeImage);
            toSource = Math::rotationBetween(eyePoses[eye].orientation, view.pose.orientation);
            tangentsOf(view.fov, tangents);
            mapping = textureMappingOf(view.image, tangents);
        } else {
            // The eye image's row 0 is its top: read upside down.
            LayerImage image;
            image.texture = eyeImage.texture();
            image.format = GL_RGBA16F;
            image.size = {eyeImage.size().width, eyeImage.size().height};
            // The rectangle starts at the far edge and runs back: for a height of 1000 the offset
            // is 1000 and the extent -1000, so rows are read from 1000 down to 0.
            image.rect = {{0, eyeImage.size().height}, {eyeImage.size().width, -eyeImage.size().height}};
            // Flags of 0 select alpha mode 0: the layers' alpha was already dealt with while
            // composing.
            p = &prepareLayer(parts->distortion, image, 0, eyeImage);
            // The eye image covers the recommended field of view, so that takes the place of a
            // layer's own.
            tangentsOf(hmd->recommendedFov[eye], tangents);
            mapping = textureMappingOf(image, tangents);
        }
        setVec4(p->sourceBounds, mapping.bounds);
        setVec4(p->sampleBounds, mapping.sampleBounds);
        Mat4f rotations[2] = {};
        // The visor gets the pose the picture is drawn for and fills in two rotations, one for
        // each end of the warp.
        visorEyeTimewarpMatrices(hmd, eye, toRigid(eyePoses[eye]), rotations);
        // The warp, the turn into the source's orientation and the mapping to texture coordinates
        // are folded into one matrix for each end.
        const Math::Mat3 start = Math::toTextureCoordinates(Math::warpedInto(toSource, rotations[0].m), mapping);
        const Math::Mat3 end = Math::toTextureCoordinates(Math::warpedInto(toSource, rotations[1].m), mapping);
        gl().glUniformMatrix3fv(p->warpStart, 1, GL_TRUE, &start.m[0][0]);
        gl().glUniformMatrix3fv(p->warpEnd, 1, GL_TRUE, &end.m[0][0]);
        const DistortionMap& map = parts->maps[eye];
        // The viewport is narrowed to the part of the panel this map covers, so the triangle does
        // not spill into the other areas. The shader is told the same origin.
        const PixelRect area = map.bounds();
        gl().glUniform2f(p->mapOrigin, float(area.origin.x), float(area.origin.y));
        map.bind();
        glViewport(area.origin.x, area.origin.y, area.size.width, area.size.height);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    gl().glBindVertexArray(0);
    gl().glBindSampler(0, 0);
    gl().glUseProgram(0);
}

Compositor::Compositor(HmdDescriptor* hmd, const GlXlibBinding& binding, const char* windowTitle) : hmd(hmd)
{
    // Must precede the resources, whose construction reads the panel's position and resolution
    // from the HMD.
    if (!hmd)
        throw GraphicsError(XR_ERROR_RUNTIME_FAILURE, "the compositor has no HMD");
    resources = std::make_unique<Resources>(hmd, binding, windowTitle);
    CurrentContextKeeper keeper(binding.display);
    resources->context.makeCurrent(resources->window.window());
    // Empties the error queue, so that the check after set-up reports errors raised by the set-up.
    while (glGetError() != GL_NO_ERROR) {
    }
    resources->parts = std::make_unique<GlParts>(hmd);
    // These switches belong to the compositor's own context and stay as set for its lifetime; the
    // application's are not touched. With sRGB conversion off, the shaders' output is written as
    // it is.
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_CULL_FACE);
    glDisable(GL_FRAMEBUFFER_SRGB);
    if (const GLenum error = glGetError(); error != GL_NO_ERROR) {
        // When a constructor throws, its destructor does not run, and the keeper hands the context
        // back before the members are destroyed. The OpenGL objects must therefore go now, while
        // their context is current.
        resources->parts.reset();
        throw GraphicsError(XR_ERROR_RUNTIME_FAILURE,
                            std::string("the compositor's OpenGL set-up failed: ") + glErrorName(error));
    }
    // Done last, so the HMD is given the window once the OpenGL set-up has succeeded.
    if (!visorBindWindow(hmd, resources->window.window(), nullptr, nullptr)) {
        resources->parts.reset();
        throw GraphicsError(XR_ERROR_RUNTIME_FAILURE, "the HMD does not take the panel window");
    }
}

Compositor::~Compositor()
{
    CurrentContextKeeper keeper(resources->context.display());
    resources->context.makeCurrent(resources->window.window());
    // Released explicitly: the resources member is destroyed after this body, when the keeper has
    // already put the previous context back.
    resources->parts.reset();
}

// Switches to the compositor's context for the deletion and back again, so the caller need not
// have it current. An empty list passes a count of zero, which deletes nothing.
void Compositor::deleteTextures(const std::vector<GLuint>& textures)
{
    CurrentContextKeeper keeper(resources->context.display());
    resources->context.makeCurrent(resources->window.window());
    glDeleteTextures(GLsizei(textures.size()), textures.data());
}

Window Compositor::panelWindow() const
{
    return resources->window.window();
}

PixelSize Compositor::eyeImageSize(EyeIndex eye) const
{
    // A value other than 1 is read as eye 0, which keeps the index in range.
    return resources->parts->eyes[eye == 1 ? 1 : 0].size();
}

// Unlike present, this restores nothing: the context stays current on the calling thread until
// releaseCurrent or another switch.
void Compositor::makeCurrent()
{
    resources->context.makeCurrent(resources->window.window());
}

// A GLX context can be current on one thread at a time, so it has to be let go here before another
// thread can take it.
void Compositor::releaseCurrent()
{
    glXMakeContextCurrent(resources->context.display(), None, None, nullptr);
}

// Needs the compositor's context current, from makeCurrent, and is to be followed by endRefresh.
// Errors left from earlier calls are dropped first, so that the check at the end concerns this
// frame.
FrameTimes Compositor::refresh(const FrameLayers& layers)
{
    while (glGetError() != GL_NO_ERROR) {
    }
    // Timing begins before the poses are predicted below. The index counts up from 0, one per
    // refresh.
    const FrameTimes times = visorFrameTimingBegin(hmd, frameIndex++);
    FrameLayers ready = resources->sampleable(layers);
    XrPosef headPoses[2], eyePoses[2];
    // The visor's prediction is taken as a head pose, asked for separately per eye; the eye's
    // offset in the head is added here.
    for (EyeIndex eye = 0; eye < 2; ++eye) {
        headPoses[eye] = toXr(visorPredictedEyePose(hmd, eye));
        eyePoses[eye] = eyePoseOf(headPoses[eye], resources->parts->eyeInHead[eye]);
    }
    // A head-locked projection is where the head is now: it stays put on
    // the panel however the head has moved since it was rendered.
    for (CompositionLayer& layer : ready)
        if (auto* projection = std::get_if<ProjectionLayer>(&layer); projection && projection->headLocked)
            for (EyeIndex eye = 0; eye < 2; ++eye)
                projection->views[eye].pose = compose(headPoses[eye], projection->views[eye].pose);
    // Chosen after the head-locked poses are adjusted, and points into ready, which lives until
    // the end of this call. An empty frame has no direct layer, so it goes through cleared eye
    // images.
    const ProjectionLayer* direct = ready.size() == 1 ? std::get_if<ProjectionLayer>(&ready.front()) : nullptr;
    if (!direct)
        for (EyeIndex eye = 0; eye < 2; ++eye)
            resources->composeEye(eye, ready, eyePoses[eye]);
    resources->drawPanel(hmd, eyePoses, direct);
    glXSwapBuffers(resources->context.display(), resources->window.window());

    // Checked after the swap, so one test covers the OpenGL calls of the whole frame; when it
    // throws, the swap has already been requested.
    if (const GLenum error = glGetError(); error != GL_NO_ERROR)
        throw GraphicsError(XR_ERROR_RUNTIME_FAILURE,
                            std::string("composing the frame failed with ") + glErrorName(error));
    return times;
}

void Compositor::endRefresh()
{
    visorFrameTimingEnd(hmd);
}

// Runs a full refresh with its closing endRefresh on the caller's thread and discards the frame
// times. The keeper is created before the switch, since it has to note the application's context
// first.
void Compositor::present(const FrameLayers& layers)
{
    CurrentContextKeeper keeper(resources->context.display());
    makeCurrent();
    refresh(layers);
    endRefresh();
}

} // namespace LVR::OpenXR
