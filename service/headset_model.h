// The simulated headsets: what each model tells about itself (its hardware
// description), what it tracks and how its tracking camera sits.
#pragma once

#include "hmd/tracking_record.h"
#include "stereo/optics_layout.h"

#include <cstdint>

namespace LVR::Service {

enum class HeadsetKind { HX1, HX2 };

struct HeadsetModel {
    HeadsetKind kind = HeadsetKind::HX2;
    const char* optionName = "hx2"; // as --model spells it
    HmdHardwareInfo info;
    // Status flags of every published state.
    uint32_t statusFlags = 0;
    // Tracking capability bits the model can deliver.
    int32_t trackingCaps = 0;
    // Where the tracking camera sits (identity for a model without one).
    Posed cameraPose;
};

// The model with its panel's top-left corner at `panelAt` on the desktop.
HeadsetModel makeHeadsetModel(HeadsetKind kind, PixelPoint panelAt);

} // namespace LVR::Service
