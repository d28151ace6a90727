// Fuzzes the JSON reader with arbitrary text, then walks, copies and reads the
// tree the way the profile store does, and writes its numbers back out.
#include "kernel/allocator.h"
#include "kernel/log.h"
#include "kernel/system.h"
#include "profile/json.h"
#include "profile/json_writer.h"
#include "profile/profile.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

using namespace LVR;

void ensureRuntime()
{
    // The comma expression gives the static local a value, so the initialisation runs on the first
    // input and is not repeated for later ones in the same process.
    static const bool started = (RuntimeSystem::init(Log::defaultLog(), DefaultAllocator::initSingleton()), true);
    (void)started;
}

bool isKnownMessage(const char* m)
{
    static const char* const known[] = {
        "Error: Failed to allocate memory",      "Syntax Error: Invalid syntax",
        "Syntax Error: Missing quote",           "Syntax Error: Missing opening bracket",
        "Syntax Error: Missing ending bracket",  "Syntax Error: Missing opening brace",
        "Syntax Error: Missing colon",           "Syntax Error: Missing closing brace",
    };
    // A null message matches nothing, and neither does the caller's "unset", so a failed parse
    // that leaves its message alone is caught.
    for (const char* k : known)
        if (m == k || (m && std::strcmp(m, k) == 0))
            return true;
    return false;
}

void check(bool condition)
{
    // abort works in builds with NDEBUG too, where assert would test nothing.
    if (!condition)
        std::abort();
}

// A number is the correctly rounded value of its text (as the C library
// reads it), and its shortest written form reads back as the same double.
void checkNumber(const JSON* node)
{
    const std::string text(node->value.view());
    check(node->number == std::strtod(text.c_str(), nullptr));
    JsonText written;
    // Without a written form there is nothing to read back, so only the check against strtod
    // applies.
    if (!appendJsonNumber(written, node->number))
        return;
    // parseText takes a bare pointer, so the text needs its terminator before it is read again.
    written.push_back('\0');
    JSON* again = JSON::parseText(written.data());
    check(again && again->type == JSON_Number);
    // Comparing bytes tells -0.0 from 0.0, which == would treat as equal.
    check(std::memcmp(&again->number, &node->number, sizeof(double)) == 0);
    again->release();
}

// Checks the tree's links and the reader's guarantees; returns the node count.
size_t walk(const JSON* node, int depth)
{
    // The root has depth 0. This limit also bounds the recursion of walk itself.
    check(depth <= JSON::MaxDepth + 1);
    check(node->type >= JSON_Null && node->type <= JSON_Object);
    if (node->type == JSON_Number) {
        check(!node->value.empty());
        checkNumber(node);
    }
    if (node->type == JSON_Bool)
        check((node->number == 1.0 && node->value == "true") || (node->number == 0.0 && node->value == "false"));
    size_t count = 1;
    int elements = 0;
    const JSON* previous = nullptr;
    for (const JSON* c = node->firstChild(); c; c = c->nextSibling()) {
        check(c->previous == previous);
        check(node->type == JSON_Array || node->type == JSON_Object);
        // With duplicate names the lookup may return another member than c, so only a non-null
        // result is required.
        if (node->type == JSON_Object)
            check(node->memberNamed(c->name.c_str()) != nullptr);
        previous = c;
        ++elements;
        count += walk(c, depth + 1);
    }
    check(node->lastChild() == previous);
    // An object with three members must report 0 elements, an array with three must report 3.
    check(node->elementCount() == (node->type == JSON_Array ? elements : 0));
    return count;
}

bool sameTree(const JSON* a, const JSON* b)
{
    if (a->type != b->type || !(a->name == b->name) || !(a->value == b->value))
        return false;
    // NaN differs from itself, so a second test accepts two NaNs as equal.
    if (!(a->number == b->number) && !(a->number != a->number && b->number != b->number))
        return false;
    const JSON* x = a->firstChild();
    const JSON* y = b->firstChild();
    for (; x && y; x = x->nextSibling(), y = y->nextSibling())
        if (!sameTree(x, y))
            return false;
    // The loop stops at the end of the shorter list; both pointers are null only if the lists have
    // the same length.
    return !x && !y;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    ensureRuntime();
    std::string text(reinterpret_cast<const char*>(data), size); // NUL-terminated copy

    // The marker shows whether parseText wrote the message: success must replace it with null,
    // failure with a known text.
    const char* message = "unset";
    JSON* root = JSON::parseText(text.c_str(), &message);
    if (!root) {
        check(isKnownMessage(message));
        return 0;
    }
    check(message == nullptr);
    walk(root, 0);

    JSON* copy = root->clone();
    check(copy && sameTree(root, copy));
    copy->release();

    // Read it as the profile store reads its database and files.
    Profile* profile = new Profile(String("/nonexistent"));
    for (const JSON* m = root->firstChild(); m; m = m->nextSibling())
        profile->takeValue(m);
    profile->applyUserTags(root, "u", "VisorHX2", "S1");
    profile->applyDeviceSection(root);
    float values[4];
    char buffer[16];
    for (int i = 0; i < profile->valueCount(); ++i) {
        // name points into the stored value, so it is fetched anew each round and the write
        // through setFloats comes last.
        const char* name = profile->valueAt(i)->name.c_str();
        profile->boolValue(name, true);
        profile->floatValue(name, 0);
        profile->intValue(name, 0);
        check(profile->floatValues(name, values, 4) <= 4);
        // A true result must leave a terminated text, here at most 15 characters in 16 bytes.
        if (profile->copyTextValue(name, buffer, sizeof buffer))
            check(std::strlen(buffer) < sizeof buffer);
        profile->setFloats(name, values, 2);
    }
    profile->release();
    root->release();
    return 0;
}
