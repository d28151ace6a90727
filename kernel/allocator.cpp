/*
 * Routes runtime memory requests through the one installed allocator. The free helpers and the
 * class-level new and delete fetch it on each call and forward to its virtual methods, which end
 * in malloc, realloc and free for the default one. Aligned blocks are built on top of plain
 * allocate, so they must be released through deallocateAligned.
 */
#include "kernel/allocator.h"

#include <cstdlib>
#include <cstring>

namespace LVR {

std::atomic<Allocator*> Allocator::installed{nullptr};

void* Allocator::allocateTracked(size_t size, const char*, int) { return allocate(size); }

void* Allocator::allocateAligned(size_t size, size_t alignment)
{
    const size_t a = alignment > 8 ? alignment : 8;
    // The request grows by a bytes, so a size that would wrap around is refused first.
    if (size > SIZE_MAX - a)
        return nullptr;
    auto* raw = static_cast<unsigned char*>(allocate(size + a));
    if (!raw)
        return nullptr;
    const uintptr_t start = reinterpret_cast<uintptr_t>(raw);
    uintptr_t aligned = (start + a - 1) & ~(uintptr_t(a) - 1);
    // An already aligned start moves up a full step to make room for the stored distance: with a =
    // 16, 0x1010 becomes 0x1020 (distance 16), while 0x1008 becomes 0x1010 (distance 8).
    if (aligned == start)
        aligned = start + a;
    const uint64_t distance = aligned - start;
    std::memcpy(reinterpret_cast<void*>(aligned - sizeof(uint64_t)), &distance, sizeof distance);
    return reinterpret_cast<void*>(aligned);
}

void Allocator::deallocateAligned(void* block)
{
    if (!block)
        return;
    uint64_t distance;
    std::memcpy(&distance, static_cast<unsigned char*>(block) - sizeof(uint64_t), sizeof distance);
    deallocate(static_cast<unsigned char*>(block) - distance);
}

void* DefaultAllocator::allocate(size_t size) { return std::malloc(size); }
void* DefaultAllocator::reallocate(void* block, size_t newSize) { return std::realloc(block, newSize); }
void DefaultAllocator::deallocate(void* block) { std::free(block); }

DefaultAllocator* DefaultAllocator::initSingleton()
{
    static DefaultAllocator instance;
    instance.liveInstance = &instance;
    instance.built = true;
    return &instance;
}

void* memAlloc(size_t size)
{
    Allocator* a = Allocator::current();
    return a ? a->allocate(size) : nullptr;
}

void* memRealloc(void* block, size_t newSize)
{
    Allocator* a = Allocator::current();
    return a ? a->reallocate(block, newSize) : nullptr;
}

void memFree(void* block)
{
    Allocator* a = Allocator::current();
    if (a && block)
        a->deallocate(block);
}

void* NewOverrideBase::operator new(size_t size)
{
    void* p = memAlloc(size);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void NewOverrideBase::operator delete(void* block) noexcept { memFree(block); }

} // namespace LVR
