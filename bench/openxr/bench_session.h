// What the OpenXR benchmarks share: an instance and a running session made
// through Khronos' loader, its state events, eye swapchains, a frame ended
// with one projection layer, the clock and medians.
#pragma once

#include <openxr/openxr.h>

#include <vector>

namespace LVR::Bench {

// CLOCK_MONOTONIC, which XrTime is here.
XrTime monotonicNow();
// The middle value (the mean of the middle two for an even count); 0 for none.
double median(std::vector<double> values);

// Google Benchmark's set-up with the benchmarks' repetitions interleaved,
// so that the measured ones and their baseline meet the same load on a
// shared machine (a flag given later overrides); false for an unknown flag.
bool initializeInterleaved(int argc, char** argv);

// Waits (up to a few seconds) for the session to reach the state.
bool reachState(XrInstance instance, XrSessionState wanted);

// The calls below return nullptr when they succeed, else what failed.

// An OpenXR 1.0 instance with the extensions, and the head-mounted display's system.
const char* makeInstance(const char* applicationName, const std::vector<const char*>& extensions,
                         XrInstance* instance, XrSystemId* system);
// A session over the graphics binding (nullptr for none), begun with the
// stereo view configuration once it is ready, and a LOCAL space.
const char* beginSession(XrInstance instance, XrSystemId system, const void* binding, XrSession* session,
                         XrSpace* local);
// The views' recommended image sizes.
const char* recommendedEyeSizes(XrInstance instance, XrSystemId system, XrExtent2Di sizes[2]);
// A swapchain for colour images of the format (a GLenum or VkFormat) and size.
const char* makeEyeSwapchain(XrSession session, int64_t format, XrExtent2Di size, XrSwapchainUsageFlags usage,
                             XrSwapchain* swapchain);

// xrEndFrame with one projection layer in `local`: each eye's whole
// swapchain image as it was last released, seen from the located views.
XrResult endProjectionFrame(XrSession session, XrSpace local, XrTime displayTime, const XrView views[2],
                            const XrSwapchain swapchains[2], const XrExtent2Di sizes[2]);

} // namespace LVR::Bench
