// A profile: named values describing the wearer and the headset's adjustable
// optics. Values are JSON nodes owned by the profile alone.
#pragma once

#include "kernel/ref_count.h"
#include "kernel/string.h"
#include "profile/json.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace LVR {

class Profile : public RefCountBase<Profile> {
public:
    explicit Profile(const String& profileDirectory);
    ~Profile() override;

    // Getters, all by exact (case-sensitive) name. They never fail: a missing
    // value or one of another type yields the default.
    bool boolValue(const char* name, bool defaultValue) const;
    float floatValue(const char* name, float defaultValue) const;
    int intValue(const char* name, int defaultValue) const;
    // Copies an array's leading number elements (at most capacity); returns
    // how many were copied, 0 when the value is absent or not an array.
    int floatValues(const char* name, float* out, int capacity) const;
    // The value's text (any node type), valid until the next call on this
    // profile; null when absent.
    const char* textValue(const char* name);
    // Copies the value's text into buffer (cut to size - 1 bytes, always
    // terminated) and returns buffer; null with buffer emptied when absent.
    char* copyTextValue(const char* name, char* buffer, size_t size) const;
    // True when a value of that name exists.
    bool hasValue(const char* name) const;

    // Setters.
    void setBool(const char* name, bool flag);
    void setFloat(const char* name, float x);
    void setText(const char* name, const char* text);
    void setFloats(const char* name, const float* values, int count);
    // Copies one JSON node into the profile by its type (null and objects are
    // ignored).
    void takeValue(const JSON* node);

    // The values in the order they were added.
    int valueCount() const { return static_cast<int>(values.size()); }
    const JSON* valueAt(int index) const { return values[static_cast<size_t>(index)]; }
    // The node the index holds for a name, or null.
    const JSON* valueNamed(const char* name) const;

    const String& directory() const { return profileDirectory; }

    // Takes the values of the tagged entries that match the user and,
    // optionally, product and serial; true when an entry tagged with the user
    // was found.
    bool applyUserTags(const JSON* database, const char* user, const char* product, const char* serial);
    // Takes the values of the device entry of "/Devices.json" that matches.
    bool applyDeviceFile(int32_t productId, const char* serial);
    void applyDeviceSection(const JSON* node);

private:
    JSON* find(const char* name) const;
    void addValue(JSON* node); // takes the caller's reference

    struct NameHash {
        size_t operator()(std::string_view s) const;
    };
    using Index = std::unordered_map<std::string_view, JSON*, NameHash, std::equal_to<std::string_view>,
                                     StdAllocator<std::pair<const std::string_view, JSON*>>>;

    Index index;                                   // name -> node (keys view the nodes' names)
    std::vector<JSON*, StdAllocator<JSON*>> values; // one reference each
    String scratch;
    String profileDirectory;
};

// Finds the first entry of taggedData (a "TaggedData" array) whose tags are
// exactly the given ones; null when none matches.
JSON* findTaggedEntry(const JSON* taggedData, const char* const* names, const char* const* values, int count);
// The "vals" of that entry; null when none matches or the entry has none.
JSON* findTaggedValues(const JSON* taggedData, const char* const* names, const char* const* values, int count);

// Reads one file of the profile folder ("/Devices.json", ...) with its own
// reference for the caller; null when it cannot be read, and always without a
// profile folder (then there are no profile files).
JSON* readProfileFile(const String& directory, const char* fileName);

// Reads a text's leading decimal integer the way atoi does (optional blanks
// and sign, then digits; "2.0" reads as 2), saturating instead of
// overflowing.
long long leadingIntegerOf(const char* text);

} // namespace LVR
