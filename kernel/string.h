// The runtime's string: an immutable, reference-counted UTF-8 byte string
// whose body comes from the installed allocator. Copies share the body.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace LVR {

class String {
public:
    String() = default;
    String(const char* text);
    String(const char* data, size_t size);
    explicit String(std::string_view text) : String(text.data(), text.size()) {}
    String(const String& other);
    String(String&& other) noexcept;
    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    ~String();

    const char* c_str() const { return body ? body->text : ""; }
    size_t size() const { return body ? body->size : 0; }
    bool empty() const { return size() == 0; }
    std::string_view view() const { return {c_str(), size()}; }
    operator std::string_view() const { return view(); }

    String operator+(std::string_view tail) const;
    String& operator+=(std::string_view tail) { return *this = *this + tail; }
    bool operator==(const String& other) const { return view() == other.view(); }
    bool operator==(const char* other) const { return view() == std::string_view(other ? other : ""); }
    // Byte-wise comparison that ignores ASCII letter case.
    bool equalsIgnoreCase(std::string_view other) const;

private:
    struct Body {
        std::atomic<int32_t> references;
        size_t size;
        char text[1];
    };
    static Body* makeBody(const char* a, size_t aSize, const char* b, size_t bSize);
    void releaseBody();

    Body* body = nullptr;
};

} // namespace LVR
