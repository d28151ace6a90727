/*
 * Opens or creates POSIX shared memory objects by name and maps them into the process. A request
 * is checked first; then openExisting or createNew obtains a descriptor and hands it to mapObject,
 * which owns it from there and builds the mapping record. The SharedMemory object takes over that
 * record, and its destructor passes it to releaseMapping. A step that fails gives back what it had
 * acquired and reports null, which the caller of open sees as an empty Ptr.
 */
#include "kernel/shared_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace LVR {

struct SharedMemory::Mapping {
    int descriptor;
    void* view;
    size_t viewSize;
    // The object's path ("/NAME") when this process created it, else null.
    char* createdPath;
};

namespace {

// Room for the leading '/', 200 name bytes and the terminator: 202.
constexpr size_t PathSize = SharedMemoryFactory::MaxNameLength + 2;

bool validName(const char* name)
{
    if (!name || !name[0])
        return false;
    // The scan stops after 201 bytes, which is enough to recognise a name that is too long.
    const size_t length = strnlen(name, SharedMemoryFactory::MaxNameLength + 1);
    if (length > SharedMemoryFactory::MaxNameLength)
        return false;
    return std::memchr(name, '/', length) == nullptr;
}

mode_t permissionsFor(int32_t sharing) { return sharing == 1 ? 0660 : 0640; }

// Maps the object and wraps it in a mapping record. On failure everything is
// undone: the view, the descriptor and, for a creator, the name.
SharedMemory::Mapping* mapObject(int descriptor, size_t size, bool readOnly, const char* createdPath)
{
    void* view = mmap(nullptr, size, readOnly ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
    if (view == MAP_FAILED)
        view = nullptr;

    SharedMemory::Mapping* mapping = nullptr;
    char* pathCopy = nullptr;
    if (view) {
        mapping = static_cast<SharedMemory::Mapping*>(memAlloc(sizeof(SharedMemory::Mapping)));
        if (createdPath) {
            const size_t length = std::strlen(createdPath) + 1;
            pathCopy = static_cast<char*>(memAlloc(length));
            if (pathCopy)
                std::memcpy(pathCopy, createdPath, length);
        }
    }
    if (!view || !mapping || (createdPath && !pathCopy)) {
        memFree(pathCopy);
        memFree(mapping);
        if (view)
            munmap(view, size);
        close(descriptor);
        if (createdPath)
            shm_unlink(createdPath);
        return nullptr;
    }
    mapping->descriptor = descriptor;
    mapping->view = view;
    mapping->viewSize = size;
    mapping->createdPath = pathCopy;
    return mapping;
}

SharedMemory::Mapping* openExisting(const char* path, size_t size, bool readOnly)
{
    const int descriptor = shm_open(path, readOnly ? O_RDONLY : O_RDWR, 0);
    if (descriptor < 0)
        return nullptr;
    // An object smaller than the view asked for does not fit.
    struct stat status;
    // Touching a mapped page wholly past the object's end would raise SIGBUS. A larger object
    // passes, and the view covers its start.
    if (fstat(descriptor, &status) != 0 || status.st_size < 0 || size_t(status.st_size) < size) {
        close(descriptor);
        return nullptr;
    }
    return mapObject(descriptor, size, readOnly, nullptr);
}

// Never attaches to an existing object: an existing name fails.
SharedMemory::Mapping* createNew(const char* path, size_t size, bool readOnly, int32_t sharing)
{
    const mode_t mode = permissionsFor(sharing);
    // Opened for writing even when the view will be read-only, because ftruncate needs a writable
    // descriptor.
    const int descriptor = shm_open(path, O_RDWR | O_CREAT | O_EXCL, mode);
    if (descriptor < 0)
        return nullptr;
    // The creation mode passes through the umask; set the bits exactly.
    if (fchmod(descriptor, mode) != 0 || ftruncate(descriptor, off_t(size)) != 0) {
        close(descriptor);
        shm_unlink(path);
        return nullptr;
    }
    return mapObject(descriptor, size, readOnly, path);
}

void releaseMapping(SharedMemory::Mapping* mapping)
{
    if (!mapping)
        return;
    munmap(mapping->view, mapping->viewSize);
    close(mapping->descriptor);
    if (mapping->createdPath) {
        // Only the name goes away here: views that other processes still hold stay valid, but the
        // name no longer leads to this object.
        shm_unlink(mapping->createdPath);
        memFree(mapping->createdPath);
    }
    memFree(mapping);
}

} // namespace

SharedMemory::~SharedMemory() { releaseMapping(mapping); }

Ptr<SharedMemory> SharedMemoryFactory::open(const SharedMemorySettings& settings)
{
    if (!validName(settings.name) || settings.size <= 0)
        return {};

    char path[PathSize];
    path[0] = '/';
    std::strcpy(path + 1, settings.name);
    const size_t size = size_t(settings.size);
    const bool readOnly = settings.access == 0;

    SharedMemory::Mapping* mapping = nullptr;
    // Processes can race for a name: it may appear after openExisting missed it, so that createNew
    // fails, or its creator may not have sized it yet. A later round can then open it. Rounds
    // follow each other without a pause.
    for (int attempt = 0; attempt < Attempts && !mapping; ++attempt) {
        if (settings.openMode != SharedMemory_CreateOnly)
            mapping = openExisting(path, size, readOnly);
        if (!mapping && settings.openMode != SharedMemory_OpenOnly)
            mapping = createNew(path, size, readOnly, settings.sharing);
    }
    if (!mapping)
        return {};

    SharedMemory* memory = nullptr;
    try {
        memory = new SharedMemory(settings.size, mapping->view, mapping);
    } catch (const std::bad_alloc&) {
        // No SharedMemory owns the record yet, so no destructor would release it.
        releaseMapping(mapping);
        return {};
    }
    // The count already starts at 1. The sharing constructor would raise it to 2, and the mapping
    // would outlive its last Ptr.
    return Ptr<SharedMemory>::adopt(memory);
}

} // namespace LVR
