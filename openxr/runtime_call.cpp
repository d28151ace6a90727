/*
 * Provides the single mutex shared by runtimeCall and RuntimeUnlock, built on first use.
 */
#include "openxr/runtime_call.h"

namespace LVR::OpenXR {

std::mutex& runtimeLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace LVR::OpenXR
