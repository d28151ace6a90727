#pragma once

#include <string>

namespace E2E {

// A private copy of tervalen's run folder at `to`: the program and its
// media, the default ogre.cfg (whatever the build's run folder holds now),
// and nothing left from earlier runs (logs, screenshots, shader cache).
void copyRunFolder(const std::string& to);

}  // namespace E2E
