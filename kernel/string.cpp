/*
 * Builds, shares and releases the bodies behind String. Bodies come from makeBody with one
 * reference; copying adds a reference, moving transfers the pointer, and releaseBody frees the
 * body with the last reference. An empty string has a null body and allocates nothing.
 */
#include "kernel/string.h"

#include "kernel/allocator.h"

#include <cstring>
#include <new>
#include <utility>

namespace LVR {

String::Body* String::makeBody(const char* a, size_t aSize, const char* b, size_t bSize)
{
    const size_t total = aSize + bSize;
    if (total == 0)
        return nullptr;
    // Header, text and terminator share one block. Where text sits at offset 16, "ab" + "cde"
    // takes 16 + 5 + 1 = 22 bytes.
    void* memory = memAlloc(offsetof(Body, text) + total + 1);
    if (!memory)
        throw std::bad_alloc();
    Body* body = new (memory) Body;
    body->references.store(1, std::memory_order_relaxed);
    body->size = total;
    if (aSize)
        std::memcpy(body->text, a, aSize);
    if (bSize)
        std::memcpy(body->text + aSize, b, bSize);
    body->text[total] = '\0';
    return body;
}

String::String(const char* text) : String(text, text ? std::strlen(text) : 0) {}

String::String(const char* data, size_t size) : body(makeBody(data, size, nullptr, 0)) {}

String::String(const String& other) : body(other.body)
{
    if (body)
        body->references.fetch_add(1, std::memory_order_relaxed);
}

String::String(String&& other) noexcept : body(std::exchange(other.body, nullptr)) {}

String& String::operator=(const String& other)
{
    // Taking the new reference before dropping the old one keeps the body alive on
    // self-assignment.
    String copy(other);
    std::swap(body, copy.body);
    return *this;
}

String& String::operator=(String&& other) noexcept
{
    std::swap(body, other.body);
    return *this;
}

String::~String() { releaseBody(); }

void String::releaseBody()
{
    if (body && (body->references.load(std::memory_order_acquire) == 1 ||
                 body->references.fetch_sub(1, std::memory_order_acq_rel) == 1)) {
        body->~Body();
        memFree(body);
    }
    body = nullptr;
}

String String::operator+(std::string_view tail) const
{
    String result;
    result.body = makeBody(c_str(), size(), tail.data(), tail.size());
    return result;
}

bool String::equalsIgnoreCase(std::string_view other) const
{
    if (other.size() != size())
        return false;
    const char* mine = c_str();
    for (size_t i = 0; i < other.size(); ++i) {
        unsigned char a = static_cast<unsigned char>(mine[i]);
        unsigned char b = static_cast<unsigned char>(other[i]);
        // Only A to Z are folded: 'Q' is 81 - 65 + 97 = 113, 'q'. Bytes of multi-byte UTF-8
        // characters must match exactly.
        if (a >= 'A' && a <= 'Z')
            a = static_cast<unsigned char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z')
            b = static_cast<unsigned char>(b - 'A' + 'a');
        if (a != b)
            return false;
    }
    return true;
}

} // namespace LVR
