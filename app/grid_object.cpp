/*
 * Builds a line grid in the horizontal plane with coloured half-axes through the origin, as one
 * manual object whose colours sit in its vertices. The object is returned unattached; the caller
 * puts it on a node.
 */
#include "app/grid_object.h"

#include <OgreManualObject.h>
#include <OgreMaterialManager.h>
#include <OgrePass.h>
#include <OgreSceneManager.h>
#include <OgreTechnique.h>

#include <boost/format.hpp>

namespace {

Ogre::ColourValue colourFromBytes(int r, int g, int b, int a)
{
    return Ogre::ColourValue(float(r) / 255.0f, float(g) / 255.0f, float(b) / 255.0f, float(a) / 255.0f);
}

// Grid axis keys: an axis bit and a direction bit.
enum GridAxis : int {
    // An axis bit and a direction bit are combined into one key, so AxisX with PositiveX is 0x102.
    AxisX = 0x100,
    AxisY = 0x200,
    AxisZ = 0x400,
    NegativeX = 0x01,
    PositiveX = 0x02,
    NegativeY = 0x04,
    PositiveY = 0x08,
    NegativeZ = 0x10,
    PositiveZ = 0x20,
};

struct HalfAxis {
    int key;
    Ogre::Vector3 direction;  // times the extent: the end of the half-axis
    bool drawn;
    Ogre::ColourValue colour;
};

}  // namespace

Ogre::ManualObject* buildGrid(Ogre::SceneManager* sceneManager, const std::string& name, float step, float extent)
{
    const Ogre::ColourValue grey = colourFromBytes(115, 115, 115, 255);
    const Ogre::ColourValue red = colourFromBytes(255, 0, 0, 255);
    const Ogre::ColourValue green = colourFromBytes(0, 128, 0, 255);
    const Ogre::ColourValue blue = colourFromBytes(0, 0, 255, 255);
    // In ascending key order; the negative y half-axis has no colour.
    const HalfAxis axes[] = {
        {AxisX | NegativeX, Ogre::Vector3(-1, 0, 0), true, grey},
        {AxisX | PositiveX, Ogre::Vector3(1, 0, 0), true, red},
        {AxisY | NegativeY, Ogre::Vector3(0, -1, 0), false, Ogre::ColourValue::Black},
        {AxisY | PositiveY, Ogre::Vector3(0, 1, 0), true, green},
        {AxisZ | NegativeZ, Ogre::Vector3(0, 0, -1), true, grey},
        {AxisZ | PositiveZ, Ogre::Vector3(0, 0, 1), true, blue},
    };

    Ogre::ManualObject* grid = sceneManager->createManualObject(name);

    // For the name "grid" this gives "grid/grid_mat".
    const std::string materialName = (boost::format("%1%/grid_mat") % name).str();
    auto [resource, created] =
        Ogre::MaterialManager::getSingleton().createOrRetrieve(materialName, Ogre::RGN_DEFAULT);
    // A material that already exists under this name is reused as it is, without the settings
    // below.
    if (created) {
        Ogre::Pass* pass = static_cast<Ogre::Material*>(resource.get())->getTechnique(0)->getPass(0);
        // Without lighting the lines show their vertex colours, whatever lights the scene has.
        pass->setLightingEnabled(false);
        pass->setVertexColourTracking(Ogre::TVC_AMBIENT);
    }

    grid->begin(materialName, Ogre::RenderOperation::OT_LINE_LIST, Ogre::RGN_DEFAULT);
    for (const HalfAxis& axis : axes) {
        if (!axis.drawn)
            continue;
        // A line list joins vertices in pairs, and a colour applies to the position before it, so
        // each end needs its own.
        grid->position(Ogre::Vector3::ZERO);
        grid->colour(axis.colour);
        grid->position(axis.direction * extent);
        grid->colour(axis.colour);
    }
    // Starts at one step because the axes already cover zero. The step must be positive, or the
    // loop would not end. Step 1 and extent 100 give 100 rounds of four lines. A step that floats
    // cannot hold exactly adds up rounding errors, which may drop the outermost lines.
    for (float v = step; v <= extent; v += step) {
        // Four pairs: the lines at x = v and x = -v, which run along z, then those at z = v and z
        // = -v, which run along x.
        const Ogre::Vector3 ends[8] = {
            {v, 0, extent},  {v, 0, -extent},  {-v, 0, extent},      {-v, 0, -extent},
            {extent, 0, v},  {-extent, 0, v},  {extent, 0, -v},      {-extent, 0, -v},
        };
        for (const Ogre::Vector3& end : ends) {
            grid->position(end);
            grid->colour(grey);
        }
    }
    grid->end();
    return grid;
}
