// How every entry point runs: under the runtime's one lock, with exceptions
// turned into OpenXR results (none may cross into the application).
#pragma once

#include <exception>
#include <mutex>
#include <new>

#include "openxr/xr_headers.h"

namespace LVR::OpenXR {

std::mutex& runtimeLock();

template <class Body>
XrResult runtimeCall(Body&& body) noexcept
{
    try {
        std::unique_lock<std::mutex> guard(runtimeLock());
        return body();
    } catch (const std::bad_alloc&) {
        return XR_ERROR_OUT_OF_MEMORY;
    } catch (...) {
        return XR_ERROR_RUNTIME_FAILURE;
    }
}

// Lets other calls run while this one waits (xrWaitFrame's sleep); the lock
// is taken again when the scope ends. Objects looked up before must be
// looked up again afterwards: another thread may have destroyed them.
class RuntimeUnlock {
public:
    RuntimeUnlock() { runtimeLock().unlock(); }
    ~RuntimeUnlock() { runtimeLock().lock(); }
    RuntimeUnlock(const RuntimeUnlock&) = delete;
    RuntimeUnlock& operator=(const RuntimeUnlock&) = delete;
};

} // namespace LVR::OpenXR
