// Named blocks of shared memory, opened or created by name and mapped into
// this process. The tracking service publishes each HMD's tracking record in
// such a block; the runtime maps it once and reads it without system calls.
#pragma once

#include "kernel/allocator.h"
#include "kernel/ref_count.h"
#include "kernel/system.h"

#include <cstdint>

namespace LVR {

enum SharedMemoryOpenMode : int32_t {
    SharedMemory_CreateOnly = 0,
    SharedMemory_OpenOnly = 1,
    SharedMemory_OpenOrCreate = 2,
};

struct SharedMemorySettings {
    // Required: at most MaxNameLength bytes, no '/'.
    const char* name = nullptr;
    // Size to create and size of the view to map; must be > 0.
    int32_t size = 0;
    int32_t openMode = SharedMemory_OpenOnly;
    // When creating: 1 = the owner's group may read and write (0660); any other
    // value = the group may only read (0640). Never accessible to others.
    int32_t sharing = 1;
    // 0 = map read-only; any other value = read-write.
    int32_t access = 1;
};

class SharedMemory : public RefCountBase<SharedMemory> {
public:
    // The platform side of one mapping; owned by the SharedMemory.
    struct Mapping;

    SharedMemory(int32_t size, void* data, Mapping* mapping) : size(size), data(data), mapping(mapping) {}
    // Unmaps the view, closes the object and, in the process that created the
    // name, removes the name.
    ~SharedMemory() override;

    int32_t getSize() const { return size; }
    void* getData() const { return data; }

private:
    int32_t size;
    void* data;
    Mapping* mapping;
};

class SharedMemoryFactory : public SystemSingletonBase<SharedMemoryFactory>, public NewOverrideBase {
public:
    static constexpr size_t MaxNameLength = 200;
    static constexpr int Attempts = 3;

    SharedMemoryFactory() { registerForShutdown(); }

    // A counted reference to the mapped block, or none: a missing, empty,
    // too long or '/'-holding name or a size <= 0 is refused before any system
    // call; an existing object smaller than the size asked for is not mapped.
    Ptr<SharedMemory> open(const SharedMemorySettings& settings);
};

} // namespace LVR
