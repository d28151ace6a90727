// The HMDs opened through the interface and not yet closed. A visor call
// finds its HMD here by the descriptor's address alone (it never reads
// through a descriptor that is not open, whose memory may be freed), and
// holds it for the call: closing an HMD waits until no call holds it.
#pragma once

#include "lvr/visor.h"

#include <cstddef>

namespace LVR::CAPI {

class HMDState;

namespace OpenHmds {

void link(HMDState* state);
// Takes the HMD of this descriptor off the list once no call holds it, and
// hands it to the caller; null when it is not open.
HMDState* unlink(const HmdDescriptor* hmd);
// Takes every HMD off the list as unlink does; they stay linked to each
// other through their next pointers.
HMDState* unlinkAll();

// Destroys a state taken off the list and keeps its memory for the next
// RetiredLimit closes, so that a closed descriptor's address is not given
// straight to the next open (where it would name that HMD).
inline constexpr size_t RetiredLimit = 64;
void retire(HMDState* state);
// Gives the memory of every retired state back (at clean-up).
void freeRetired();

// One call's hold on an open HMD. Sets this thread's last result: invalid
// HMD when the descriptor is not open, HMD lost when its service connection
// is gone, otherwise ok.
class Use {
public:
    explicit Use(const HmdDescriptor* hmd);
    ~Use();
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

    HMDState* get() const { return state; }
    HMDState* operator->() const { return state; }
    HMDState& operator*() const { return *state; }
    explicit operator bool() const { return state != nullptr; }

private:
    HMDState* state;
};

} // namespace OpenHmds

} // namespace LVR::CAPI
