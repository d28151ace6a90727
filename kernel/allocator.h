// The runtime's global allocator. Every runtime object, buffer and string body
// is allocated through the allocator installed by RuntimeSystem::init.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

namespace LVR {

class Allocator {
public:
    virtual void* allocate(size_t size) = 0;
    // Same as allocate; the source location is accepted for callers that have one.
    virtual void* allocateTracked(size_t size, const char* file, int line);
    virtual void* reallocate(void* block, size_t newSize) = 0;
    virtual void deallocate(void* block) = 0;
    // Alignment is a power of two; at least 8 bytes always precede the result
    // inside the raw block and hold the distance back to its start.
    virtual void* allocateAligned(size_t size, size_t alignment);
    virtual void deallocateAligned(void* block);
    virtual void detachAtShutdown() {}

    // The installed allocator, or null outside init ... destroy.
    static Allocator* current() { return installed.load(std::memory_order_acquire); }

protected:
    ~Allocator() = default;

private:
    friend class RuntimeSystem;
    // Read by every thread that allocates; written by init and destroy.
    static std::atomic<Allocator*> installed;
};

// Holds the single live instance of an allocator type built in place.
template <class T>
class Allocator_SingletonSupport : public Allocator {
public:
    void detachAtShutdown() override
    {
        liveInstance = nullptr;
        built = false;
    }
    bool isBuilt() const { return built; }

protected:
    T* liveInstance = nullptr;
    bool built = false;
};

// malloc / realloc / free.
class DefaultAllocator : public Allocator_SingletonSupport<DefaultAllocator> {
public:
    void* allocate(size_t size) override;
    void* reallocate(void* block, size_t newSize) override;
    void deallocate(void* block) override;

    // Builds the one static default allocator in place and returns it.
    static DefaultAllocator* initSingleton();
};

// Memory helpers over the installed allocator. With no allocator installed
// every allocation fails (null) and a release of null does nothing.
void* memAlloc(size_t size);
void* memRealloc(void* block, size_t newSize);
void memFree(void* block);

// Base of objects whose memory comes from the installed allocator. A failed
// allocation throws std::bad_alloc; a throwing constructor returns the memory
// before the exception propagates.
class NewOverrideBase {
public:
    static void* operator new(size_t size);
    static void operator delete(void* block) noexcept;
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}
};

// Standard-library allocator adaptor over the installed allocator.
template <class T>
struct StdAllocator {
    using value_type = T;
    StdAllocator() noexcept = default;
    template <class U>
    StdAllocator(const StdAllocator<U>&) noexcept {}
    T* allocate(size_t n)
    {
        void* p = memAlloc(n * sizeof(T));
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) noexcept { memFree(p); }
    template <class U>
    bool operator==(const StdAllocator<U>&) const noexcept { return true; }
};

} // namespace LVR
