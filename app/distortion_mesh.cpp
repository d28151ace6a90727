/*
 * Prepares what is needed to draw one eye's image through a distortion grid. One half copies the
 * grid into static hardware buffers of a manual mesh; the other finds the eye's material, adds a
 * texture unit for the image to be distorted and checks that the render system can run it.
 * Material failures are reported and returned as null.
 */
#include "app/distortion_mesh.h"

#include <OgreHardwareBufferManager.h>
#include <OgreMaterialManager.h>
#include <OgreMeshManager.h>
#include <OgrePass.h>
#include <OgreSubMesh.h>
#include <OgreTechnique.h>
#include <OgreTextureUnitState.h>

#include "app/application_base.h"

// Ten floats of 4 bytes: four for the position and two for each of three colours. Padding would
// break the raw copy and the stride.
static_assert(sizeof(DistortionGridVertex) == 40, "the grid's vertices go into the vertex buffer unchanged");

Ogre::MeshPtr meshFromGrid(const std::string& name, const DistortionGrid& grid)
{
    Ogre::MeshPtr mesh = Ogre::MeshManager::getSingleton().createManual(name, Ogre::RGN_DEFAULT);
    Ogre::HardwareBufferManager& buffers = Ogre::HardwareBufferManager::getSingleton();

    // The mesh takes ownership of this object and deletes it.
    mesh->sharedVertexData = new Ogre::VertexData();
    Ogre::VertexData* vertexData = mesh->sharedVertexData;
    vertexData->vertexCount = grid.vertexCount;
    Ogre::VertexDeclaration* declaration = vertexData->vertexDeclaration;
    // Offsets come from the struct itself, so the declaration follows its layout; the set numbers
    // 0, 1 and 2 must match what the vertex program reads.
    declaration->addElement(0, offsetof(DistortionGridVertex, screenPos), Ogre::VET_FLOAT4, Ogre::VES_POSITION, 0);
    declaration->addElement(0, offsetof(DistortionGridVertex, redDirection), Ogre::VET_FLOAT2,
                            Ogre::VES_TEXTURE_COORDINATES, 0);
    declaration->addElement(0, offsetof(DistortionGridVertex, greenDirection), Ogre::VET_FLOAT2,
                            Ogre::VES_TEXTURE_COORDINATES, 1);
    declaration->addElement(0, offsetof(DistortionGridVertex, blueDirection), Ogre::VET_FLOAT2,
                            Ogre::VES_TEXTURE_COORDINATES, 2);

    Ogre::SubMesh* subMesh = mesh->createSubMesh();
    subMesh->useSharedVertices = true;
    subMesh->operationType = Ogre::RenderOperation::OT_TRIANGLE_LIST;
    subMesh->indexData->indexStart = 0;
    subMesh->indexData->indexCount = grid.indexCount;

    // Ogre cannot make buffers of no elements: an empty grid keeps an empty
    // mesh without them.
    if (grid.vertexCount > 0 && grid.vertices) {
        Ogre::HardwareVertexBufferSharedPtr vertices = buffers.createVertexBuffer(
            sizeof(DistortionGridVertex), grid.vertexCount, Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY, false);
        vertices->writeData(0, vertices->getSizeInBytes(), grid.vertices, true);
        vertexData->vertexBufferBinding->setBinding(0, vertices);
    }
    if (grid.indexCount > 0 && grid.indices) {
        // Indices of 16 bits can address vertices 0 to 65535 only.
        Ogre::HardwareIndexBufferSharedPtr indices = buffers.createIndexBuffer(
            Ogre::HardwareIndexBuffer::IT_16BIT, grid.indexCount, Ogre::HardwareBuffer::HBU_STATIC_WRITE_ONLY, false);
        indices->writeData(0, indices->getSizeInBytes(), grid.indices, true);
        subMesh->indexData->indexBuffer = indices;
    } else {
        // Undoes the count set above, which could be nonzero with a null index pointer, so that
        // nothing is drawn from a buffer that does not exist.
        subMesh->indexData->indexCount = 0;
    }

    mesh->load();
    return mesh;
}

std::string distortionMaterialName(EyeIndex eye)
{
    return "LVR/DistortionMeshMaterial_" + std::to_string(eye);
}

Ogre::MaterialPtr prepareDistortionMaterial(EyeIndex eye, const std::string& textureName)
{
    const std::string name = distortionMaterialName(eye);
    Ogre::MaterialPtr material = Ogre::MaterialManager::getSingleton().getByName(name, Ogre::RGN_AUTODETECT);
    if (!material) {
        reportSetupFailure("The distortion material \"" + name + "\" is missing from ./media.");
        return nullptr;
    }
    // The counts are checked first because a material may have no technique, and a technique no
    // pass.
    Ogre::Technique* technique = material->getNumTechniques() > 0 ? material->getTechnique(0) : nullptr;
    Ogre::Pass* pass = technique && technique->getNumPasses() > 0 ? technique->getPass(0) : nullptr;
    if (!pass || !pass->hasVertexProgram()) {
        reportSetupFailure("The distortion material \"" + name + "\" has no vertex program in technique 0, pass 0.");
        return nullptr;
    }
    // Appends a unit on every call, so prepare each eye's material once.
    Ogre::TextureUnitState* unit = pass->createTextureUnitState(textureName);
    // Coordinates outside 0 to 1 repeat the edge texels instead of wrapping to the opposite side.
    unit->setTextureAddressingMode(Ogre::TextureUnitState::TAM_CLAMP);
    unit->setTextureFiltering(Ogre::TFO_BILINEAR);

    material->load();
    // Supported techniques are known only after loading, which compiles the programs.
    if (material->getSupportedTechniques().empty()) {
        reportSetupFailure("The distortion material \"" + name + "\" cannot be drawn by this render system: " +
                           material->getUnsupportedTechniquesExplanation());
        return nullptr;
    }
    return material;
}
