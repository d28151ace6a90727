// The JSON document model: reference-counted nodes, a reader for files and
// texts, and the building, editing, navigation and copying operations the
// profile store uses. Numbers read back correctly rounded, so that the text
// profile/json_writer.h writes gives back the very same doubles.
#pragma once

#include "kernel/list_node.h"
#include "kernel/ref_count.h"
#include "kernel/string.h"

#include <cstdint>

namespace LVR {

enum JsonNodeType : int32_t {
    JSON_None = 0, // never produced by the reader
    JSON_Null = 1,
    JSON_Bool = 2,
    JSON_Number = 3,
    JSON_String = 4,
    JSON_Array = 5,
    JSON_Object = 6,
};

// One node. A parent holds one reference to each child; children keep their
// order of insertion. The sibling links come from ListNode; an object may hold
// several members of the same name (memberNamed finds the first).
class JSON : public RefCountBase<JSON>, public ListNode<JSON> {
public:
    // Deepest nesting of arrays and objects the reader accepts; deeper text
    // fails with "Syntax Error: Invalid syntax" instead of exhausting the stack.
    static constexpr int MaxDepth = 1000;

    explicit JSON(JsonNodeType type = JSON_Null);
    ~JSON() override;

    // Reading. The error output, when given, receives a static message text
    // on failure (see the reader's messages); the result carries one
    // reference for the caller, or is null.
    static JSON* readFile(const char* path, const char** errorOutput = nullptr);
    static JSON* parseText(const char* text, const char** errorOutput = nullptr);

    // Building: a new node with one reference, or null when allocation fails.
    static JSON* newObject();
    static JSON* newArray();
    static JSON* newBool(bool flag);
    static JSON* newNumber(double x);
    static JSON* newString(const char* text);

    // Editing: the parent takes over the caller's reference; a null child is
    // ignored.
    void attach(const char* name, JSON* child);
    void pushElement(JSON* child);
    void insertElementAt(int index, JSON* child);
    void dropLastElement();

    // Navigation.
    JSON* memberNamed(const char* name) const;
    JSON* firstChild() const { return first; }
    JSON* lastChild() const { return last; }
    JSON* nextSibling() const;
    // Children of an array; 0 for every other type.
    int elementCount() const;

    // A deep copy with one reference for the caller, or null.
    JSON* clone() const;

private:
    friend class JsonReader;
    void appendChild(JSON* child);

    // The node's own children: both null when it has none. The last child's
    // next link and the first child's previous link are null.
    JSON* last = nullptr;
    JSON* first = nullptr;

public:
    JsonNodeType type;
    String name;   // member name inside an object, else empty
    String value;  // string text, "true"/"false", or a number's text as parsed
    double number; // number value; 1.0 / 0.0 for a bool
};

} // namespace LVR
