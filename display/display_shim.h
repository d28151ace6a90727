// The display shim: what the runtime knows of the headset's display for the
// direct-mode hooks, and whether they are wanted. The hooks themselves, which
// would present to a panel that the direct-mode driver keeps off the desktop,
// belong to the graphics-interface renderers; this runtime has none (the demo
// draws its own distortion), so initialize() records the decision and does
// nothing more.
#pragma once

#include <cstdint>

namespace LVR::Win32 {

class DisplayShim {
public:
    virtual ~DisplayShim() = default;

    // The one shim, built on first use and destroyed at process exit.
    static DisplayShim& instance();

    // The hooks are wanted only when no Visor was found on the desktop and
    // the runtime is not in extended mode (visorFound false). Always true.
    bool initialize(bool visorFound);
    // Nothing to undo. Always true.
    bool shutdown();
    // Takes the HMD description's five display-shim values: the four
    // settings in order, and the enabled flag from the fifth. Always true.
    bool update(const int32_t (&shimSettings)[5]);

    bool directModeHooks() const { return hooksWanted; }

    // The display settings in the order the HMD description gives them; the
    // second and third count only when neither is -1.
    int32_t settings[4] = {0, 1280, 800, 0};
    // The application's native window (an X11 Window id); 0 until bound.
    uint64_t window = 0;
    bool enabled = true;
    // Whether the last tracking snapshot saw the HMD; the window is reported
    // to the hooks only while it is set.
    bool hmdPresent = false;

private:
    bool hooksWanted = false;
};

// Starts the shim: visorFound = isVisorOnDesktop() or isExtendedMode(false),
// then DisplayShim::initialize(visorFound). Always true.
bool initialiseDisplayShim();

} // namespace LVR::Win32
