// Runtime lifetime and the process-wide singletons.
#pragma once

#include "kernel/allocator.h"
#include "kernel/log.h"
#include "kernel/section_lock.h"

#include <new>

namespace LVR {

class RuntimeSystem {
public:
    // Does nothing if an allocator is already installed.
    static void init(Log* log, Allocator* allocator);
    // Does nothing if no allocator is installed. Stops every singleton's
    // threads, waits for every started thread, destroys the singletons newest
    // first, detaches the allocator and reinstalls the default log.
    static void destroy();
    static bool isInitialized();

    // The display layer's part of the runtime's lifetime, which the kernel
    // reaches only through these two functions: `start` runs last in init,
    // once the allocator is installed; `shutdown` runs first in destroy,
    // before any singleton stops its threads. Either may be null.
    static void setDisplayHooks(void (*start)(), void (*shutdown)());
};

// Base of every runtime singleton: a link in the shutdown list.
class SystemSingletonInternal {
public:
    // Destroys the singleton and frees its memory through the allocator.
    virtual void destroyAtShutdown() = 0;
    // Asks the singleton's own threads to stop.
    virtual void stopThreadsAtShutdown() {}

    // Pushes this singleton at the head of the shutdown list.
    void registerForShutdown();

protected:
    virtual ~SystemSingletonInternal() = default;

private:
    friend class RuntimeSystem;
    SystemSingletonInternal* next = nullptr;
};

// Holds the single instance of T, created on the first instance() call. T
// derives from NewOverrideBase and registers itself in its constructor.
template <class T>
class SystemSingletonBase : public SystemSingletonInternal {
public:
    static T* instance()
    {
        static SectionLock creationLock;
        SectionLock::Scoped guard(creationLock);
        if (!single) {
            try {
                single = new T();
            } catch (const std::bad_alloc&) {
                single = nullptr;
            }
        }
        return single;
    }

    // The instance if it exists, without creating it.
    static T* existing() { return single; }

    void destroyAtShutdown() override { delete static_cast<T*>(this); }

protected:
    SystemSingletonBase() = default;
    ~SystemSingletonBase()
    {
        if (single && static_cast<SystemSingletonBase*>(single) == this)
            single = nullptr;
    }

private:
    static inline T* single = nullptr;
};

} // namespace LVR
