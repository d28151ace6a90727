/*
 * Keeps named values as JSON nodes in two linked containers: a vector that owns one reference to
 * each node in order of arrival, and a hash index that leads from a name to the newest node
 * bearing it. Getters look a name up in the index and fall back to a default. Setters change a
 * node in place or build one and hand it to addValue, which keeps both containers in step.
 * Database entries and device sections arrive through takeValue, so the order in which they are
 * applied decides which value counts. No lock is taken here.
 */
#include "profile/profile.h"

#include <cmath>
#include <climits>
#include <cstring>
#include <new>

namespace LVR {

namespace {

// Names a new node; null (the node released) when it or its name could not
// be allocated.
JSON* namedNode(const char* name, JSON* node)
{
    if (!node)
        return nullptr;
    try {
        node->name = String(name);
    } catch (const std::bad_alloc&) {
        // The node's one reference was handed in, so it is dropped here; the caller gets only
        // null.
        node->release();
        return nullptr;
    }
    return node;
}

} // namespace

JSON* readProfileFile(const String& directory, const char* fileName)
{
    if (directory.empty())
        return nullptr;
    try {
        return JSON::readFile((directory + fileName).c_str());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

long long leadingIntegerOf(const char* text)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    long long value = 0;
    while (*text >= '0' && *text <= '9') {
        // Digits stop counting once 13 significant ones are in, so the value stays below 10^13 and
        // can't overflow: "12345678901234" gives 1234567890123. The remaining digits are still
        // skipped.
        if (value < 1000000000000LL)
            value = value * 10 + (*text - '0');
        ++text;
    }
    return negative ? -value : value;
}

size_t Profile::NameHash::operator()(std::string_view s) const
{
    // FNV-1a.
    size_t h = 14695981039346656037ull;
    for (char c : s) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

Profile::Profile(const String& directory) : profileDirectory(directory) {}

Profile::~Profile()
{
    // The keys view names inside the nodes, so the index is emptied before the nodes are released.
    index.clear();
    for (JSON* node : values)
        node->release();
}

JSON* Profile::find(const char* name) const
{
    if (!name)
        return nullptr;
    auto it = index.find(std::string_view(name));
    return it == index.end() ? nullptr : it->second;
}

const JSON* Profile::valueNamed(const char* name) const { return find(name); }

bool Profile::hasValue(const char* name) const { return find(name) != nullptr; }

void Profile::addValue(JSON* node)
{
    // The index keys view the nodes' names, which never change while the
    // profile holds the node.
    try {
        // The vector comes first: should the index then fail to grow, taking the last element off
        // again restores the earlier state.
        values.push_back(node);
    } catch (const std::bad_alloc&) {
        node->release();
        return;
    }
    try {
        // For a name already present the map keeps its old key and changes only the node it leads
        // to. That key views the earlier node's name, which stays alive because the earlier node
        // remains in values.
        index.insert_or_assign(node->name.view(), node);
    } catch (const std::bad_alloc&) {
        values.pop_back();
        node->release();
    }
}

// ----------------------------------------------------------------------------
// Getters

bool Profile::boolValue(const char* name, bool defaultValue) const
{
    const JSON* node = find(name);
    if (!node || node->type != JSON_Bool)
        return defaultValue;
    return node->number != 0; // NaN counts as true
}

float Profile::floatValue(const char* name, float defaultValue) const
{
    const JSON* node = find(name);
    if (!node || node->type != JSON_Number)
        return defaultValue;
    return static_cast<float>(node->number);
}

int Profile::intValue(const char* name, int defaultValue) const
{
    const JSON* node = find(name);
    if (!node || node->type != JSON_Number)
        return defaultValue;
    // Truncated towards zero; values outside the int range saturate and NaN
    // (which has no integer) gives the default.
    const double x = node->number;
    if (std::isnan(x))
        return defaultValue;
    // Both limits are tested before the cast, since converting a double outside the int range is
    // undefined. 2.9 gives 2, -2.9 gives -2 and 3e9 gives INT_MAX.
    if (x >= 2147483647.0)
        return INT_MAX;
    if (x <= -2147483648.0)
        return INT_MIN;
    return static_cast<int>(x);
}

int Profile::floatValues(const char* name, float* out, int capacity) const
{
    const JSON* node = find(name);
    if (!node || node->type != JSON_Array || !out)
        return 0;
    int count = 0;
    for (const JSON* e = node->firstChild(); e && count < capacity; e = e->nextSibling()) {
        if (e->type != JSON_Number)
            break;
        out[count++] = static_cast<float>(e->number);
    }
    return count;
}

const char* Profile::textValue(const char* name)
{
    const JSON* node = find(name);
    if (!node)
        return nullptr;
    scratch = node->value;
    return scratch.c_str();
}

char* Profile::copyTextValue(const char* name, char* buffer, size_t size) const
{
    if (!buffer)
        return nullptr;
    const JSON* node = find(name);
    if (!node) {
        if (size > 0)
            buffer[0] = '\0';
        return nullptr;
    }
    // With size 0, size - 1 would wrap to the largest size_t, so nothing is written then. With
    // size 4, "Unknown" is stored as "Unk" and the terminator.
    if (size > 0) {
        // A text longer than the buffer is cut to fit.
        const size_t n = node->value.size() < size - 1 ? node->value.size() : size - 1;
        std::memcpy(buffer, node->value.c_str(), n);
        buffer[n] = '\0';
    }
    return buffer;
}

// ----------------------------------------------------------------------------
// Setters

void Profile::setBool(const char* name, bool flag)
{
    if (!name)
        return;
    if (JSON* node = find(name)) {
        node->number = flag ? 1.0 : 0.0;
        return;
    }
    if (JSON* node = namedNode(name, JSON::newBool(flag)))
        addValue(node);
}

void Profile::setFloat(const char* name, float x)
{
    if (!name)
        return;
    if (JSON* node = find(name)) {
        node->number = x;
        return;
    }
    if (JSON* node = namedNode(name, JSON::newNumber(x)))
        addValue(node);
}

void Profile::setText(const char* name, const char* text)
{
    if (!name || !text)
        return;
    try {
        if (JSON* node = find(name)) {
            node->value = String(text);
            return;
        }
    } catch (const std::bad_alloc&) {
        return;
    }
    if (JSON* node = namedNode(name, JSON::newString(text)))
        addValue(node);
}

void Profile::setFloats(const char* name, const float* numbers, int count)
{
    if (!name || count < 0 || (count > 0 && !numbers))
        return;
    JSON* node = find(name);
    if (node) {
        if (node->type != JSON_Array)
            return;
        // Numbers are rewritten in place: [1, 2, 3] set to {7, 8} first loses its 3, and [1] set
        // to {7, 8} has its 1 rewritten and 8 appended.
        while (node->elementCount() > count)
            node->dropLastElement();
        int i = 0;
        for (JSON* e = node->firstChild(); e && i < count; e = e->nextSibling())
            if (e->type == JSON_Number)
                e->number = numbers[i++];
        for (; i < count; ++i)
            node->pushElement(JSON::newNumber(numbers[i]));
        return;
    }
    node = namedNode(name, JSON::newArray());
    if (!node)
        return;
    for (int i = 0; i < count; ++i)
        node->pushElement(JSON::newNumber(numbers[i]));
    addValue(node);
}

void Profile::takeValue(const JSON* node)
{
    if (!node)
        return;
    const char* name = node->name.c_str();
    switch (node->type) {
    case JSON_Bool:
        setBool(name, node->number != 0);
        break;
    case JSON_Number:
        // Numbers pass through float, so 0.1 in a file is kept as about 0.1000000015.
        setFloat(name, static_cast<float>(node->number));
        break;
    case JSON_String:
        setText(name, node->value.c_str());
        break;
    case JSON_Array:
        // Arrays are added as a new node instead of being merged into an existing one: the index
        // moves on to the copy, while the earlier array stays in values.
        if (JSON* copy = node->clone())
            addValue(copy);
        break;
    default:
        break; // null and object values are not profile values
    }
}

// ----------------------------------------------------------------------------
// Filling from the database and the device file

JSON* findTaggedEntry(const JSON* taggedData, const char* const* names, const char* const* values, int count)
{
    if (!taggedData || taggedData->type != JSON_Array || !(taggedData->name == "TaggedData"))
        return nullptr;
    for (JSON* entry = taggedData->firstChild(); entry; entry = entry->nextSibling()) {
        const JSON* tags = entry->memberNamed("tags");
        // Equal counts rule out entries with extra tags: a search for Product and Serial passes
        // over an entry that also names a User.
        if (!tags || tags->type != JSON_Array || tags->elementCount() != count)
            continue;
        bool matches = true;
        for (int i = 0; i < count && matches; ++i) {
            matches = false;
            for (const JSON* tag = tags->firstChild(); tag; tag = tag->nextSibling()) {
                // Each tag is an object whose first member holds its name and text, as in {"User":
                // "ann"}; the order of the tags doesn't matter.
                const JSON* member = tag->firstChild();
                if (member && member->name == names[i]) {
                    matches = member->value == values[i];
                    break;
                }
            }
        }
        if (matches)
            return entry;
    }
    return nullptr;
}

JSON* findTaggedValues(const JSON* taggedData, const char* const* names, const char* const* values, int count)
{
    const JSON* entry = findTaggedEntry(taggedData, names, values, count);
    return entry ? entry->memberNamed("vals") : nullptr;
}

bool Profile::applyUserTags(const JSON* database, const char* user, const char* product, const char* serial)
{
    if (!user || !database)
        return false;
    const JSON* taggedData = database->memberNamed("TaggedData");
    if (!taggedData)
        return false;

    const char* names[3];
    const char* tagValues[3];
    int c = 0;
    names[c] = "User";
    tagValues[c++] = user;
    if (product) {
        names[c] = "Product";
        tagValues[c++] = product;
    }
    if (serial) {
        names[c] = "Serial";
        tagValues[c++] = serial;
    }

    // Narrow windows first, so that more specific entries override: user;
    // product; serial; user+product; product+serial; user+product+serial.
    bool userFound = false;
    // A window is s neighbouring tags starting at k. With three tags, user and serial are not
    // neighbours, so that pair isn't tried; without a product they are, and it is.
    for (int s = 1; s <= c; ++s) {
        for (int k = 0; k + s <= c; ++k) {
            const JSON* vals = findTaggedValues(taggedData, names + k, tagValues + k, s);
            if (!vals)
                continue;
            for (const JSON* v = vals->firstChild(); v; v = v->nextSibling())
                takeValue(v);
            if (k == 0)
                userFound = true;
        }
    }
    // Set last, so that a "User" among the taken values can't replace it.
    if (userFound)
        setText("User", user);
    return userFound;
}

bool Profile::applyDeviceFile(int32_t productId, const char* serial)
{
    if (!serial || !*serial)
        return false;
    JSON* root = readProfileFile(profileDirectory, "/Devices.json");
    if (!root)
        return false;
    // The adopted reference frees the tree on each return below; takeValue copies, so the profile
    // keeps nothing that points into it.
    Ptr<JSON> hold = Ptr<JSON>::adopt(root);

    // The version has to be the first member. "1.5" reads as 1 and passes, "2" doesn't.
    const JSON* version = root->firstChild();
    if (!version || !(version->name == "Lentis Device Profile Version") || leadingIntegerOf(version->value.c_str()) > 1)
        return false;

    for (const JSON* device = version->nextSibling(); device; device = device->nextSibling()) {
        if (!(device->name == "Device"))
            continue;
        const JSON* id = device->memberNamed("ProductID");
        const JSON* deviceSerial = device->memberNamed("Serial");
        if (!id || !deviceSerial)
            continue;
        // The comparison is exact because a double holds each int32_t without rounding.
        if (id->number == static_cast<double>(productId) && deviceSerial->value == serial) {
            applyDeviceSection(device);
            return true;
        }
    }
    return false;
}

void Profile::applyDeviceSection(const JSON* node)
{
    if (!node)
        return;
    // Nested sections are flattened: their own names are dropped and their values join the profile
    // by bare name, in file order. The reader's depth limit also bounds this recursion.
    for (const JSON* m = node->firstChild(); m; m = m->nextSibling()) {
        if (m->type == JSON_Object)
            applyDeviceSection(m);
        else
            takeValue(m);
    }
}

} // namespace LVR
