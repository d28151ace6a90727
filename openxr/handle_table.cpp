/*
 * Finds objects by handle number, follows their parent handles to what they own, and takes down a
 * whole tree with the children gone before their parent.
 */
#include "openxr/handle_table.h"

#include <algorithm>

namespace LVR::OpenXR {

Object* HandleTable::findAny(uint64_t handle) const
{
    auto it = objects.find(handle);
    return it == objects.end() ? nullptr : it->second.get();
}

uint64_t HandleTable::instanceOf(uint64_t handle) const
{
    Object* object = findAny(handle);
    return object ? object->instance : 0;
}

std::vector<Object*> HandleTable::childrenOf(uint64_t parentHandle) const
{
    std::vector<Object*> found;
    for (const auto& [handle, object] : objects)
        if (object->parent == parentHandle)
            found.push_back(object.get());
    // The map has no order; handles count upwards, so sorting by them gives the order of creation.
    std::sort(found.begin(), found.end(), [](Object* a, Object* b) { return a->handle < b->handle; });
    return found;
}

void HandleTable::destroy(uint64_t handle)
{
    std::vector<Object*> owned = childrenOf(handle);
    // The children were collected beforehand, so erasing entries does not disturb this loop.
    for (auto it = owned.rbegin(); it != owned.rend(); ++it)
        destroy((*it)->handle);
    objects.erase(handle);
}

HandleTable& handles()
{
    static HandleTable table;
    return table;
}

} // namespace LVR::OpenXR
