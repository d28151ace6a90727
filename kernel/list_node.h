// Intrusive previous/next links for objects that sit in a list of siblings.
#pragma once

namespace LVR {

template <class T>
struct ListNode {
    T* previous = nullptr;
    T* next = nullptr;
};

} // namespace LVR
