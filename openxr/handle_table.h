// The runtime's objects behind OpenXR handles. A handle is a number never
// given out before, so a destroyed handle stays invalid for good; looking it
// up finds nothing instead of reading freed memory.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace LVR::OpenXR {

enum class ObjectKind : uint8_t { Instance, Session, Space, Swapchain, ActionSet, Action };

struct Object {
    virtual ~Object() = default;
    ObjectKind kind{};
    uint64_t handle = 0;
    // The handle of the object this one belongs to (0 for an instance);
    // destroying that one destroys this one first.
    uint64_t parent = 0;
    // The instance the object belongs to (its own handle for an instance).
    uint64_t instance = 0;
};

class HandleTable {
public:
    template <class T>
    T* create(uint64_t parentHandle)
    {
        auto object = std::make_unique<T>();
        T* made = object.get();
        made->kind = T::Kind;
        made->handle = nextHandle++;
        made->parent = parentHandle;
        made->instance = parentHandle ? instanceOf(parentHandle) : made->handle;
        objects.emplace(made->handle, std::move(object));
        return made;
    }

    template <class T>
    T* find(uint64_t handle) const
    {
        Object* object = findAny(handle);
        return object && object->kind == T::Kind ? static_cast<T*>(object) : nullptr;
    }

    Object* findAny(uint64_t handle) const;
    // Destroys the object and everything that belongs to it, the newest
    // first (each object's destructor releases what it holds).
    void destroy(uint64_t handle);
    // The live objects of a kind that belong to `parentHandle`, oldest first.
    template <class T>
    std::vector<T*> children(uint64_t parentHandle) const
    {
        std::vector<T*> found;
        for (Object* o : childrenOf(parentHandle))
            if (o->kind == T::Kind)
                found.push_back(static_cast<T*>(o));
        return found;
    }

private:
    uint64_t instanceOf(uint64_t handle) const;
    std::vector<Object*> childrenOf(uint64_t parentHandle) const;

    std::unordered_map<uint64_t, std::unique_ptr<Object>> objects;
    // Far from small integers and from addresses, so a stray value is
    // unlikely to name a live object.
    uint64_t nextHandle = 0x4c56520000000001ull;
};

// The process's one table; every use happens under the runtime's lock.
HandleTable& handles();

template <class T, class XrHandle>
T* lookup(XrHandle handle)
{
    return handles().find<T>(reinterpret_cast<uint64_t>(handle));
}

template <class XrHandle>
XrHandle handleOf(const Object* object)
{
    return reinterpret_cast<XrHandle>(object->handle);
}

} // namespace LVR::OpenXR
