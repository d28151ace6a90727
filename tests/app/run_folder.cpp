/*
 * Builds a fresh run folder by copying the built one whole, deleting what earlier runs left in it,
 * then adding an empty shader cache and the default ogre.cfg.
 */
#include "app/run_folder.h"

#include <filesystem>

namespace E2E {

void copyRunFolder(const std::string& to)
{
    namespace fs = std::filesystem;
    fs::copy(TERVALEN_RUN_DIR, to, fs::copy_options::recursive);
    for (const char* stale : {"Tervalen.log", "Ogre.log", "tervalen-screenshot.png", "media/RTShaderCache"})
        fs::remove_all(fs::path(to) / stale);
    fs::create_directory(fs::path(to) / "media/RTShaderCache");
    fs::copy_file(TERVALEN_DEFAULT_OGRE_CFG, fs::path(to) / "ogre.cfg", fs::copy_options::overwrite_existing);
}

}  // namespace E2E
