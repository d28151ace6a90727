// Reference-counted objects: a virtual destructor plus a 32-bit count that
// starts at 1. The object is deleted, and its memory returned to the
// allocator, when the last reference is released.
#pragma once

#include "kernel/allocator.h"

#include <atomic>
#include <cstdint>
#include <utility>

namespace LVR {

class RefCountImplCore {
public:
    RefCountImplCore() = default;
    RefCountImplCore(const RefCountImplCore&) = delete;
    RefCountImplCore& operator=(const RefCountImplCore&) = delete;
    virtual ~RefCountImplCore() = default;

    int32_t refCount() const { return count.load(std::memory_order_acquire); }

protected:
    void addRefCore() { count.fetch_add(1, std::memory_order_relaxed); }
    // The holder of the only reference needs no atomic decrement: nobody else
    // can add one.
    bool releaseCore()
    {
        return count.load(std::memory_order_acquire) == 1 || count.fetch_sub(1, std::memory_order_acq_rel) == 1;
    }

private:
    std::atomic<int32_t> count{1};
};

class RefCountImpl : public RefCountImplCore {
public:
    void addRef() { addRefCore(); }
    void release()
    {
        if (releaseCore())
            delete this;
    }
};

// For classes that use virtual inheritance.
class RefCountVImpl : virtual public RefCountImplCore {
public:
    void addRef() { addRefCore(); }
    void release()
    {
        if (releaseCore())
            delete this;
    }
};

// Adds allocator-backed memory to a counting base.
template <class Base>
class RefCountBaseStatImpl : public Base {
public:
    static void* operator new(size_t size) { return NewOverrideBase::operator new(size); }
    static void operator delete(void* block) noexcept { NewOverrideBase::operator delete(block); }
    static void* operator new(size_t, void* where) noexcept { return where; }
    static void operator delete(void*, void*) noexcept {}
};

template <class T>
class RefCountBase : public RefCountBaseStatImpl<RefCountImpl> {};

template <class T>
class RefCountBaseV : public RefCountBaseStatImpl<RefCountVImpl> {};

// Owning pointer that holds one reference.
template <class T>
class Ptr {
public:
    Ptr() = default;
    // Takes over a reference the caller already owns (a new object, or one a
    // function handed over).
    static Ptr adopt(T* object)
    {
        Ptr p;
        p.object = object;
        return p;
    }
    // Takes a reference of its own.
    explicit Ptr(T* shared) : object(shared)
    {
        if (object)
            object->addRef();
    }
    Ptr(const Ptr& other) : Ptr(other.object) {}
    Ptr(Ptr&& other) noexcept : object(std::exchange(other.object, nullptr)) {}
    Ptr& operator=(Ptr other) noexcept
    {
        std::swap(object, other.object);
        return *this;
    }
    ~Ptr()
    {
        if (object)
            object->release();
    }

    T* get() const { return object; }
    T* operator->() const { return object; }
    T& operator*() const { return *object; }
    explicit operator bool() const { return object != nullptr; }
    // Hands the reference to the caller.
    T* detach() { return std::exchange(object, nullptr); }

private:
    T* object = nullptr;
};

} // namespace LVR
