// The headset view's parts that need no window: the ground grid's vertices
// and material, the viewer's walk and turn, the eye cameras' placement and
// their off-centre frustum. Ogre runs without a render system here (buffers
// in system memory).

#include <cmath>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <OgreCamera.h>
#include <OgreDefaultHardwareBufferManager.h>
#include <OgreLogManager.h>
#include <OgreManualObject.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreRoot.h>
#include <OgreSceneManager.h>
#include <OgreTechnique.h>

#include "app/body_motion.h"
#include "app/eye_view.h"
#include "app/grid_object.h"

namespace {

// Ogre's managers are singletons, so one set is made for the whole suite and shared through the
// static members. Tests stay apart by making their own scene managers, but materials live in the
// shared material manager and carry over from one test to the next.
class OgreWithoutRenderSystem : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The log manager has to exist before the root, which would otherwise create its own with
        // a default log. The flags make this the default log, without debugger output and without
        // a file on disk.
        logs = new Ogre::LogManager();
        logs->createLog("view_parts_test.log", true, false, true);
        root = new Ogre::Root("", "", "");
        // A render system would normally supply the buffer manager. Without one, a manual object
        // has nowhere to get its vertex buffers from, so this must exist before the first grid is
        // built.
        buffers = new Ogre::DefaultHardwareBufferManager();
        // What initialising the root with a render system does: the default
        // material settings new materials start from.
        Ogre::MaterialManager::getSingleton().initialise();
    }
    static void TearDownTestSuite()
    {
        // Torn down in the reverse order of creation; the log manager goes last because the root
        // still writes to the log while it shuts down.
        delete buffers;
        delete root;
        delete logs;
    }

    // The root owns the scene manager returned. A test hands it back with destroySceneManager,
    // which also destroys the grids and cameras made in it.
    Ogre::SceneManager* newSceneManager()
    {
        return root->createSceneManager(Ogre::DefaultSceneManagerFactory::FACTORY_TYPE_NAME);
    }

    static Ogre::LogManager* logs;
    static Ogre::Root* root;
    static Ogre::DefaultHardwareBufferManager* buffers;
};

Ogre::LogManager* OgreWithoutRenderSystem::logs = nullptr;
Ogre::Root* OgreWithoutRenderSystem::root = nullptr;
Ogre::DefaultHardwareBufferManager* OgreWithoutRenderSystem::buffers = nullptr;

struct GridVertex {
    Ogre::Vector3 position;
    Ogre::ColourValue colour;
};

// Reads the vertices of the grid's first section back from its buffer, in drawing order. Offsets
// come from the vertex declaration rather than from an assumed layout, but position and colour
// must share one buffer, because only the position's source is locked. The grid must have at least
// one section.
std::vector<GridVertex> gridVertices(Ogre::ManualObject* grid)
{
    std::vector<GridVertex> out;
    const Ogre::RenderOperation* op = grid->getSections().front()->getRenderOperation();
    const Ogre::VertexData* data = op->vertexData;
    const Ogre::VertexElement* position = data->vertexDeclaration->findElementBySemantic(Ogre::VES_POSITION);
    const Ogre::VertexElement* colour = data->vertexDeclaration->findElementBySemantic(Ogre::VES_DIFFUSE);
    Ogre::HardwareVertexBufferSharedPtr buffer = data->vertexBufferBinding->getBuffer(position->getSource());
    const auto* base = static_cast<const unsigned char*>(buffer->lock(Ogre::HardwareBuffer::HBL_READ_ONLY));
    for (size_t i = 0; i < data->vertexCount; ++i) {
        const unsigned char* v = base + i * buffer->getVertexSize();
        float* p = nullptr;
        position->baseVertexPointerToElement(const_cast<unsigned char*>(v), &p);
        Ogre::RGBA* c = nullptr;
        colour->baseVertexPointerToElement(const_cast<unsigned char*>(v), &c);
        Ogre::ColourValue cv;
        // Colours are packed into 32 bits, and the element type tells in which order. Unpacking
        // with the wrong one would swap red and blue.
        if (colour->getType() == Ogre::VET_COLOUR_ARGB)
            cv.setAsARGB(*c);
        else
            cv.setAsABGR(*c);
        out.push_back({Ogre::Vector3(p[0], p[1], p[2]), cv});
    }
    buffer->unlock();
    return out;
}

Ogre::ColourValue bytes(int r, int g, int b)
{
    return Ogre::ColourValue(float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, 1.0f);
}

// The tolerance of 0.003 lies below one byte step (1/255 is about 0.0039), so rounding passes but
// a channel that is one step off fails.
bool sameColour(const Ogre::ColourValue& a, const Ogre::ColourValue& b)
{
    return std::abs(a.r - b.r) < 0.003f && std::abs(a.g - b.g) < 0.003f && std::abs(a.b - b.b) < 0.003f &&
           std::abs(a.a - b.a) < 0.003f;
}

TEST_F(OgreWithoutRenderSystem, GridHasColouredHalfAxesThenGreyLinesEveryStep)
{
    struct Case {
        float step, extent;
        int lines;  // grid line values v = step, 2 step, ... <= extent
    };
    // The last two cases are the edges: a step larger than the extent gives the axes alone, and an
    // extent of 3.5 with step 1 stops at the line for 3, though the lines themselves still reach
    // out to 3.5.
    const Case cases[] = {{1.0f, 100.0f, 100}, {0.5f, 2.0f, 4}, {2.0f, 1.0f, 0}, {1.0f, 3.5f, 3}};
    const Ogre::ColourValue grey = bytes(115, 115, 115);
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step << ", extent " << c.extent);
        Ogre::SceneManager* scene = newSceneManager();
        // Each case gets a new name, because the grid's material is found by name and outlives the
        // scene manager destroyed at the end of the round.
        Ogre::ManualObject* grid = buildGrid(scene, "grid" + std::to_string(n++), c.step, c.extent);
        ASSERT_EQ(grid->getSections().size(), 1u);
        EXPECT_EQ(grid->getSections().front()->getRenderOperation()->operationType, Ogre::RenderOperation::OT_LINE_LIST);
        std::vector<GridVertex> v = gridVertices(grid);
        // Five half axes take 10 vertices, and each line value adds four lines, so 8 more: step
        // 0.5 with extent 2 gives 10 + 8 * 4 = 42. The check is fatal because the loops below
        // index by this layout.
        ASSERT_EQ(v.size(), size_t(10 + 8 * c.lines));

        const float e = c.extent;
        // Listed in the order they are drawn. The y axis has only its upper half, and the negative
        // halves of x and z are grey like the grid lines.
        const struct {
            Ogre::Vector3 end;
            Ogre::ColourValue colour;
        } axes[] = {{{-e, 0, 0}, grey}, {{e, 0, 0}, bytes(255, 0, 0)}, {{0, e, 0}, bytes(0, 128, 0)},
                    {{0, 0, -e}, grey}, {{0, 0, e}, bytes(0, 0, 255)}};
        for (int a = 0; a < 5; ++a) {
            EXPECT_EQ(v[2 * a].position, Ogre::Vector3::ZERO) << "axis " << a;
            EXPECT_EQ(v[2 * a + 1].position, axes[a].end) << "axis " << a;
            EXPECT_TRUE(sameColour(v[2 * a].colour, axes[a].colour)) << "axis " << a;
            EXPECT_TRUE(sameColour(v[2 * a + 1].colour, axes[a].colour)) << "axis " << a;
        }
        for (int line = 0; line < c.lines; ++line) {
            const float at = c.step * float(line + 1);
            const Ogre::Vector3 expected[8] = {{at, 0, e}, {at, 0, -e}, {-at, 0, e}, {-at, 0, -e},
                                               {e, 0, at}, {-e, 0, at}, {e, 0, -at}, {-e, 0, -at}};
            for (int k = 0; k < 8; ++k) {
                const GridVertex& got = v[size_t(10 + 8 * line + k)];
                EXPECT_TRUE(got.position.positionEquals(expected[k], 1e-4f)) << "line " << line << " vertex " << k;
                EXPECT_TRUE(sameColour(got.colour, grey)) << "line " << line << " vertex " << k;
            }
        }
        // Nothing below the ground.
        for (const GridVertex& g : v)
            EXPECT_GE(g.position.y, 0.0f);
        root->destroySceneManager(scene);
    }
}

TEST_F(OgreWithoutRenderSystem, GridMaterialIsMadeOnceAndThenReusedUnchanged)
{
    Ogre::SceneManager* first = newSceneManager();
    buildGrid(first, "reused", 1.0f, 2.0f);
    Ogre::MaterialPtr material = Ogre::MaterialManager::getSingleton().getByName("reused/grid_mat");
    ASSERT_TRUE(material);
    Ogre::Pass* pass = material->getTechnique(0)->getPass(0);
    EXPECT_FALSE(pass->getLightingEnabled());
    EXPECT_EQ(pass->getVertexColourTracking(), Ogre::TrackVertexColourType(Ogre::TVC_AMBIENT));

    // Someone changes it; a second grid of that name leaves it so.
    pass->setLightingEnabled(true);
    // A second scene manager leaves the shared material manager as the only link between the two
    // grids, so the changed lighting flag can only be seen again if the material itself was
    // reused.
    Ogre::SceneManager* second = newSceneManager();
    Ogre::ManualObject* again = buildGrid(second, "reused", 1.0f, 2.0f);
    EXPECT_EQ(again->getSections().front()->getMaterialName(), "reused/grid_mat");
    EXPECT_TRUE(Ogre::MaterialManager::getSingleton().getByName("reused/grid_mat")->getTechnique(0)->getPass(0)
                    ->getLightingEnabled());
    root->destroySceneManager(first);
    root->destroySceneManager(second);
}

TEST(Walk, KeysGiveStepsOfATenthTurnedByTheHeading)
{
    const float pi = Ogre::Math::PI;
    // Read from the cases at heading 0, the four flags are forward (-z), back (+z), right (+x) and
    // left (-x). The heading is a counter-clockwise turn about +y, so at pi / 2 forward becomes
    // -x. Opposite keys cancel to a zero step.
    struct Case {
        WalkKeys keys;
        float yaw;
        Ogre::Vector3 expected;
    };
    // A diagonal step is not scaled back to 0.1: both components keep their full size, so its
    // length is 0.1 * sqrt(2), about 0.141.
    const float diagonal = 0.1f;
    const Case cases[] = {
        {{true, false, false, false}, 0.0f, {0, 0, -0.1f}},
        {{false, true, false, false}, 0.0f, {0, 0, 0.1f}},
        {{false, false, true, false}, 0.0f, {0.1f, 0, 0}},
        {{false, false, false, true}, 0.0f, {-0.1f, 0, 0}},
        {{true, true, false, false}, 0.0f, {0, 0, 0}},
        {{false, false, true, true}, 0.0f, {0, 0, 0}},
        {{true, false, true, false}, 0.0f, {diagonal, 0, -diagonal}},
        // The start heading pi: W walks towards +z, D towards -x.
        {{true, false, false, false}, pi, {0, 0, 0.1f}},
        {{false, false, true, false}, pi, {-0.1f, 0, 0}},
        {{true, false, false, false}, pi / 2, {-0.1f, 0, 0}},
    };
    for (const Case& c : cases) {
        // The comparison needs a tolerance because the sine of pi as a float is not exactly zero,
        // which leaves a tiny sideways part in the turned step.
        Ogre::Vector3 step = walkStep(c.keys, c.yaw);
        EXPECT_TRUE(step.positionEquals(c.expected, 1e-6f)) << step << " expected " << c.expected;
    }
    EXPECT_NEAR(walkStep({true, false, true, false}, 0.3f).length(), 0.1f * std::sqrt(2.0f), 1e-6f);
}

TEST(Walk, MouseTurnsByPiPerWindowWidthAndNotAtAllWithoutAWidth)
{
    const float pi = Ogre::Math::PI;
    // The yaw falls by pi * dx / width, so moving the mouse right turns the viewer right: a full
    // width takes pi to 0, and half a width to the left takes it to 1.5 pi. A width of zero or
    // less leaves the yaw alone instead of dividing by it.
    EXPECT_FLOAT_EQ(turnedYaw(pi, 1280, 1280), 0.0f);
    EXPECT_FLOAT_EQ(turnedYaw(pi, -640, 1280), pi * 1.5f);
    EXPECT_FLOAT_EQ(turnedYaw(1.0f, 0, 1280), 1.0f);
    EXPECT_FLOAT_EQ(turnedYaw(1.0f, 300, 0), 1.0f);
    EXPECT_FLOAT_EQ(turnedYaw(1.0f, 300, -5), 1.0f);
}

TEST(Walk, StepsNeedSeventeenWholeMillisecondsAndTimeAccumulates)
{
    using boost::posix_time::microseconds;
    using boost::posix_time::ptime;
    const ptime start(boost::gregorian::date(2024, 1, 1));
    struct Case {
        long frameMicroseconds;
        int frames;
        int steps;
    };
    // Frames 10 ms apart step on every second frame; 16 ms apart too (16 ms
    // is under a sixtieth); 17 ms apart on every frame; 16.999 ms is 16 whole
    // milliseconds.
    const Case cases[] = {{10000, 10, 5}, {16000, 10, 5}, {17000, 10, 10}, {16999, 10, 5}};
    for (const Case& c : cases) {
        ptime last = start;
        ptime now = start;
        int steps = 0;
        for (int f = 0; f < c.frames; ++f) {
            now += microseconds(c.frameMicroseconds);
            if (walkStepDue(last, now)) {
                ++steps;
                // The reference time moves only when a step is taken, so short frames add up. At
                // 16.999 ms per frame the first frame counts as 16 whole milliseconds and is too
                // early; the second counts as 33 and steps, which gives 5 steps in 10 frames.
                last = now;
            }
        }
        EXPECT_EQ(steps, c.steps) << c.frameMicroseconds << " us per frame";
    }
    // A last time that was never set counts as due, so the first step does not have to wait.
    EXPECT_TRUE(walkStepDue(ptime(boost::posix_time::not_a_date_time), start));
}

// The pose stores its quaternion as x, y, z, w, while Ogre's constructor takes w first. The casts
// are needed where Ogre::Real is double, because brace initialisation refuses to narrow.
RigidPose pose(const Ogre::Quaternion& q, const Ogre::Vector3& p)
{
    return {{float(q.x), float(q.y), float(q.z), float(q.w)}, {float(p.x), float(p.y), float(p.z)}};
}

TEST(EyeCamera, LeftEyeSitsLeftOfTheRightEyeWhateverTheHeadingAndHeadTurn)
{
    // The runtime's eye offsets: the left eye's view moves right, the right
    // eye's left.
    const Vec3f leftOffset = {0.032f, 0.0f, 0.0f}, rightOffset = {-0.032f, 0.0f, 0.0f};
    const Ogre::Vector3 body(0.0f, 1.6f, -5.0f);
    for (float yaw : {0.0f, Ogre::Math::PI, 1.0f}) {
        for (float headYaw : {0.0f, 0.7f, -1.2f}) {
            RigidPose head = pose(Ogre::Quaternion(Ogre::Radian(headYaw), Ogre::Vector3::UNIT_Y), Ogre::Vector3::ZERO);
            EyeCameraPlacement left = placeEyeCamera(yaw, body, head, leftOffset);
            EyeCameraPlacement right = placeEyeCamera(yaw, body, head, rightOffset);
            // Both eyes share one heading and head pose, so the left camera's right axis serves
            // for the pair. Along it the eyes must lie 0.032 + 0.032 = 0.064 apart, and with the
            // head at the origin their midpoint is the body position.
            const Ogre::Vector3 cameraRight = left.orientation * Ogre::Vector3::UNIT_X;
            EXPECT_NEAR((right.position - left.position).dotProduct(cameraRight), 0.064f, 1e-5f);
            EXPECT_NEAR(((left.position + right.position) * 0.5f - body).length(), 0.0f, 1e-5f);
        }
    }
}

TEST(EyeCamera, OrientationIsHeadingAfterHeadRotationAndKeepsRoll)
{
    const float roll = 0.3f, yaw = Ogre::Math::PI;
    RigidPose head = pose(Ogre::Quaternion(Ogre::Radian(roll), Ogre::Vector3::UNIT_Z), Ogre::Vector3::ZERO);
    EyeCameraPlacement placed = placeEyeCamera(yaw, Ogre::Vector3(0, 1.6f, -5), head, {0, 0, 0});
    const Ogre::Vector3 forward = placed.orientation * Ogre::Vector3::NEGATIVE_UNIT_Z;
    // The roll takes up to about (-0.296, 0.955, 0), and the heading of pi then flips x to +0.296.
    // Applied the other way round, x would stay negative, so the sign of up.x shows that the head
    // rotation comes first.
    const Ogre::Vector3 up = placed.orientation * Ogre::Vector3::UNIT_Y;
    // Looking towards +z (the heading), with the horizon tilted by the roll.
    EXPECT_TRUE(forward.positionEquals(Ogre::Vector3::UNIT_Z, 1e-5f)) << forward;
    // The arc cosine gives the size of the tilt but not its side, which the last check settles.
    EXPECT_NEAR(std::acos(up.dotProduct(Ogre::Vector3::UNIT_Y)), roll, 1e-5f);
    // Rolled counter-clockwise as the viewer sees it: up leans to the
    // viewer's left, which is +x when facing +z.
    EXPECT_GT(up.x, 0.0f);
}

TEST(EyeCamera, HeadPositionIsTurnedByTheHeadingOnly)
{
    // Head 0.1 forward (tracking space looks down -z), turned 90 degrees to
    // the left: the forward movement still follows the body's heading.
    RigidPose head = pose(Ogre::Quaternion(Ogre::Radian(Ogre::Math::HALF_PI), Ogre::Vector3::UNIT_Y),
                          Ogre::Vector3(0.0f, 0.05f, -0.1f));
    const Ogre::Vector3 body(1.0f, 1.6f, -5.0f);
    // The heading of pi turns the head position (0, 0.05, -0.1) into (0, 0.05, 0.1). If the head's
    // own quarter turn were applied too, the 0.1 would end up along x instead.
    EyeCameraPlacement placed = placeEyeCamera(Ogre::Math::PI, body, head, {0, 0, 0});
    EXPECT_TRUE(placed.position.positionEquals(body + Ogre::Vector3(0.0f, 0.05f, 0.1f), 1e-5f)) << placed.position;
}

TEST_F(OgreWithoutRenderSystem, EyeFrustumSpansTheFourTangents)
{
    Ogre::SceneManager* scene = newSceneManager();
    Ogre::Camera* camera = scene->createCamera("eye");
    const FovTangents fov = {1.2f, 0.8f, 0.9f, 1.1f};  // up, down, left, right
    setEyeFrustum(camera, fov);
    EXPECT_FLOAT_EQ(camera->getNearClipDistance(), 0.001f);
    EXPECT_FLOAT_EQ(camera->getFarClipDistance(), 100000.0f);

    // A direction at the tangents' corners lands on the corners of the
    // image; the eye's axis lands off-centre.
    const Ogre::Matrix4& projection = camera->getProjectionMatrix();
    // Projects a point at depth 1 in front of the eye, where its x and y equal the tangents of its
    // angles. Multiplying an Ogre matrix by a Vector3 also divides by w, so the result is already
    // in the -1 to 1 range of the image.
    auto project = [&](float tanX, float tanY) {
        Ogre::Vector3 ndc = projection * Ogre::Vector3(tanX, tanY, -1.0f);
        return Ogre::Vector2(ndc.x, ndc.y);
    };
    // All four tangents are positive sizes, so left and down are negated to become directions.
    EXPECT_TRUE(project(-fov.left, fov.up).positionEquals(Ogre::Vector2(-1, 1), 1e-5f));
    EXPECT_TRUE(project(fov.right, -fov.down).positionEquals(Ogre::Vector2(1, -1), 1e-5f));
    Ogre::Vector2 axis = project(0.0f, 0.0f);
    // With these tangents the axis lands at x = (0.9 - 1.1) / 2 = -0.1 and y = (0.8 - 1.2) / 2 =
    // -0.2: the wider side pushes it away from the centre.
    EXPECT_NEAR(axis.x, (fov.left - fov.right) / (fov.left + fov.right), 1e-5f);
    EXPECT_NEAR(axis.y, (fov.down - fov.up) / (fov.up + fov.down), 1e-5f);
    root->destroySceneManager(scene);
}

TEST(EyeCamera, RuntimeMatricesKeepTheirRowsAndColumns)
{
    Mat4f m = {};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.m[r][c] = float(r * 10 + c);
    // Each cell holds a different number, so a transposed copy would show: row 1, column 2 is 12,
    // while row 2, column 1 is 21.
    Ogre::Matrix4 o = toOgreMatrix(m);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(o[r][c], m.m[r][c]);
}

}  // namespace
