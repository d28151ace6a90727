// The display shim: what the runtime knows of the headset's display for the
// direct-mode hooks, and whether they are wanted. The hooks themselves, which
// would present to a panel that the direct-mode driver keeps off the desktop,
// belong to the graphics-interface renderers; this runtime has none (the demo
// draws its own distortion), so initialize() records the decision and does
// nothing more.
//
// There is one shim for the process; every thread that opens an HMD updates
// it and the hooks read it from the application's threads, so each member is
// safe to use from several threads at once.
#pragma once

#include "kernel/section_lock.h"

#include <array>
#include <atomic>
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
    // settings in order, and the enabled flag from the fifth, as one change.
    // Always true.
    bool update(const int32_t (&shimSettings)[5]);

    // The display settings in the order the HMD description gives them, all
    // four from the same update; the second and third count only when
    // neither is -1.
    std::array<int32_t, 4> displaySettings() const;

    bool directModeHooks() const { return hooksWanted; }

    // The application's native window (an X11 Window id); 0 until bound.
    std::atomic<uint64_t> window{0};
    std::atomic<bool> enabled{true};
    // Whether the last tracking snapshot saw the HMD; the window is reported
    // to the hooks only while it is set.
    std::atomic<bool> hmdPresent{false};

private:
    mutable SectionLock settingsLock;
    std::array<int32_t, 4> settings = {0, 1280, 800, 0};
    std::atomic<bool> hooksWanted{false};
};

// Starts the shim: visorFound = isExtendedMode(false) or isVisorOnDesktop()
// (the desktop is asked only outside extended mode),
// then DisplayShim::initialize(visorFound). Always true.
bool initialiseDisplayShim();

} // namespace LVR::Win32
