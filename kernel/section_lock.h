// The runtime's light lock: re-entrant for the owning thread.
#pragma once

#include <mutex>

namespace LVR {

class SectionLock {
public:
    void lock() { mutex.lock(); }
    void unlock() { mutex.unlock(); }

    class Scoped {
    public:
        explicit Scoped(SectionLock& l) : lock(l) { lock.lock(); }
        ~Scoped() { lock.unlock(); }
        Scoped(const Scoped&) = delete;
        Scoped& operator=(const Scoped&) = delete;

    private:
        SectionLock& lock;
    };

private:
    std::recursive_mutex mutex;
};

} // namespace LVR
