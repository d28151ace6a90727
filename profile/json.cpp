/*
 * Reads JSON text into a tree of reference-counted nodes, and builds, searches, edits and copies
 * such trees. parseText makes the root and gives it to a JsonReader, whose parseValue chooses the
 * parse step from the first character; arrays and objects call it again for their contents, with
 * one shared cursor moving through the text. The text must end in a null, because that is what
 * stops the scans. A node is linked to its parent before it is filled, so after a failure
 * releasing the root frees the whole partial tree. Each parent owns one reference to each child in
 * its doubly linked list.
 */
#include "profile/json.h"

#include "kernel/allocator.h"
#include "kernel/file.h"
#include "kernel/utf.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>

namespace LVR {

namespace {

// String literals, so a message handed to a caller outlives the reader and must not be freed.
const char* const MsgOpenFailed = "Failed to open file";
const char* const MsgNoMemory = "Error: Failed to allocate memory";
const char* const MsgInvalidSyntax = "Syntax Error: Invalid syntax";
const char* const MsgMissingQuote = "Syntax Error: Missing quote";
const char* const MsgMissingOpeningBracket = "Syntax Error: Missing opening bracket";
const char* const MsgMissingEndingBracket = "Syntax Error: Missing ending bracket";
const char* const MsgMissingOpeningBrace = "Syntax Error: Missing opening brace";
const char* const MsgMissingColon = "Syntax Error: Missing colon";
const char* const MsgMissingClosingBrace = "Syntax Error: Missing closing brace";

// White space is every byte from 1 to 32.
inline bool isSpace(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c)) - 1u < 32u; }

// The text's final null is not white space (0 - 1 wraps to the largest unsigned value), so the
// loop ends there at the latest.
inline const char* skipSpace(const char* p)
{
    while (isSpace(*p))
        ++p;
    return p;
}

// One comparison checks both ends of the range: a character below '0' wraps round to a huge
// unsigned value.
inline bool isDigit(char c) { return static_cast<unsigned>(static_cast<unsigned char>(c)) - '0' < 10u; }

inline int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Up to four hexadecimal digits; stops at the first non-digit.
unsigned readHex4(const char*& p)
{
    // Without any digit the result is 0 and the cursor stays put; "41g" gives 0x41 and leaves the
    // cursor on the "g". The terminating null is no digit either, so a text cut short ends the
    // loop.
    unsigned u = 0;
    for (int i = 0; i < 4; ++i) {
        const int h = hexValue(*p);
        if (h < 0)
            break;
        u = (u << 4) | static_cast<unsigned>(h);
        ++p;
    }
    return u;
}

// What the reader found in a number's text.
struct NumberText {
    const char* start;     // the sign or first digit
    const char* end;       // after the last character consumed
    bool negative = false;
    bool hasDigits = false;
    int64_t digits = 0;    // of the integer part and the fraction, leading zeros not counted
    uint64_t mantissa = 0; // those digits as an integer while there are at most 19
    int64_t fractionDigits = 0;
    int64_t exponent = 0;  // after "e", saturated far beyond any double
    int64_t integerDigits = 0;
    int64_t zerosBeforeFirstSignificant = 0; // in the fraction, when the integer part is 0
};

// Powers of ten that a double holds exactly.
constexpr double ExactPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                  1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The double nearest to the number's decimal value (ties to even).
double valueOf(const NumberText& n)
{
    if (!n.hasDigits) // a lone "-", or "-" before an exponent
        return n.negative ? -0.0 : 0.0;
    // Short numbers: the digits and the power of ten are both exact doubles,
    // so one multiplication or division rounds correctly.
    const int64_t scale = n.exponent - n.fractionDigits;
    // "1.25e-3" has mantissa 125, two fraction digits and exponent -3, so scale is -5 and the
    // result 125 / 1e5. Up to 2^53 each integer is an exact double; a larger mantissa would be
    // rounded once in the cast and again in the division.
    if (n.digits <= 19 && n.mantissa <= (uint64_t(1) << 53) && scale >= -22 && scale <= 22) {
        const double m = static_cast<double>(n.mantissa);
        const double magnitude = scale >= 0 ? m * ExactPowers[scale] : m / ExactPowers[-scale];
        return n.negative ? -magnitude : magnitude;
    }
    // from_chars rounds correctly for long texts too and, unlike strtod, does not depend on the
    // locale's decimal point.
    double value = 0;
    const std::from_chars_result read = std::from_chars(n.start, n.end, value);
    if (read.ec == std::errc())
        return value;
    // Beyond the double range: the power of ten of the first significant
    // digit tells infinity from 0.
    const int64_t leading =
        n.exponent + (n.integerDigits > 0 ? n.integerDigits - 1 : -(n.zerosBeforeFirstSignificant + 1));
    // For "1e400" leading is 400, giving infinity. For "0.001e-400" two zeros precede the first
    // significant digit, so leading is -400 - 3 = -403, giving 0.
    const double magnitude = read.ec == std::errc::result_out_of_range && leading > 0 ? HUGE_VAL : 0.0;
    return n.negative ? -magnitude : magnitude;
}

// Turns the exception into a null result, since the parse steps and the node makers report failure
// by return value. The caller owns the new node's reference.
JSON* allocateNode(JsonNodeType type) noexcept
{
    try {
        return new JSON(type);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// The new String is built before the target is touched, so when building it fails the target keeps
// its old contents.
bool assign(String& target, const char* data, size_t size) noexcept
{
    try {
        target = String(data, size);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace

// The recursive-descent reader. Each parse step starts at `p` and leaves it
// after what it consumed.
class JsonReader {
public:
    JsonReader(const char* text, const char** error) : p(text), error(error) {}

    bool parseValue(JSON* node);
    const char* position() const { return p; }
    void skip() { p = skipSpace(p); }

private:
    // Returns false so that a parse step can report and leave in one statement. The caller may
    // have passed no place for the message.
    bool fail(const char* message)
    {
        if (error)
            *error = message;
        return false;
    }
    bool parseString(String& target);
    bool parseNumber(JSON* node);
    bool parseArray(JSON* node);
    bool parseObject(JSON* node);

    const char* p;
    // Short texts repeat throughout a document (member names, "true",
    // "false", enumerations); a small direct-mapped table lets the nodes of
    // one parse share a string body instead of allocating one each.
    static constexpr size_t SharedSlots = 128;
    static constexpr size_t SharedMaxSize = 32;
    bool assignShared(String& target, const char* data, size_t size);

    const char** error;
    int depth = 0;
    String shared[SharedSlots];
};

bool JsonReader::assignShared(String& target, const char* data, size_t size)
{
    if (size > SharedMaxSize || size == 0)
        return assign(target, data, size);
    // A 32-bit FNV-1a hash; the multiplication is meant to wrap.
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        h = (h ^ static_cast<unsigned char>(data[i])) * 16777619u;
    // The mask keeps the low 7 bits, so the upper half is folded in first. Masking works only
    // while SharedSlots is a power of two.
    String& slot = shared[(h ^ (h >> 16)) & (SharedSlots - 1)];
    // The whole text is compared, so two texts with the same slot are never confused: the newcomer
    // just replaces the older one, whose nodes keep their body. An unused slot cannot match,
    // because empty texts were dealt with above.
    if (slot.view() == std::string_view(data, size)) {
        target = slot; // shares the body
        return true;
    }
    if (!assign(target, data, size))
        return false;
    slot = target;
    return true;
}

bool JsonReader::parseValue(JSON* node)
{
    // Cleared again for each nested value. A failure returns straight up through all levels
    // without starting another value, so its message survives. Running out of memory for a string
    // returns false with no message, so callers must test the result and not the message.
    if (error)
        *error = nullptr;
    switch (*p) {
    case 'n':
        // strncmp stops at a null, so a text cut short, such as "nu", fails to match without being
        // read past its end.
        if (std::strncmp(p, "null", 4) == 0) {
            node->type = JSON_Null;
            p += 4;
            return true;
        }
        break;
    case 'f':
        if (std::strncmp(p, "false", 5) == 0) {
            node->type = JSON_Bool;
            // A boolean carries its value twice, as number and as text; newBool fills both in the
            // same way.
            node->number = 0.0;
            p += 5;
            return assignShared(node->value, "false", 5);
        }
        break;
    case 't':
        if (std::strncmp(p, "true", 4) == 0) {
            node->type = JSON_Bool;
            node->number = 1.0;
            p += 4;
            return assignShared(node->value, "true", 4);
        }
        break;
    case '"':
        node->type = JSON_String;
        return parseString(node->value);
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
        return parseNumber(node);
    case '[':
    case '{': {
        // Counts the arrays and objects open at this point. Each level uses stack here, and again
        // in the destructor and in clone, which recurse too, so the limit bounds the depth of all
        // three for a parsed tree.
        if (depth >= JSON::MaxDepth)
            return fail(MsgInvalidSyntax);
        ++depth;
        const bool ok = *p == '[' ? parseArray(node) : parseObject(node);
        --depth;
        return ok;
    }
    default:
        break;
    }
    return fail(MsgInvalidSyntax);
}

bool JsonReader::parseString(String& target)
{
    // parseValue comes here only on a quote, but parseObject calls this directly for member names.
    // So {a:1} fails here, and so does {"a":1,} at its closing brace.
    if (*p != '"')
        return fail(MsgMissingQuote);
    ++p;

    // Sizing pass: characters up to the closing quote or the end of the
    // text, an escape and the character after it counting as one.
    const char* start = p;
    const char* q = p;
    size_t count = 0;
    bool escaped = false;
    for (;;) {
        const char c = *q;
        if (c == '"' || c == '\0')
            break;
        if (c == '\\') {
            escaped = true;
            if (q[1] == '\0') {
                // A backslash just before the end: nothing follows it.
                ++q;
                break;
            }
            q += 2;
        } else {
            ++q;
        }
        ++count;
    }

    if (!escaped) {
        if (!assignShared(target, start, count))
            return false;
        // If the text ended before a closing quote, the cursor stays on the null, so that the
        // steps after this one stop there too.
        p = *q == '"' ? q + 1 : q;
        return true;
    }

    char* buffer = static_cast<char*>(memAlloc(count + 1));
    if (!buffer)
        return false;
    char* out = buffer;
    while (*p != '"' && *p != '\0') {
        if (*p != '\\') {
            *out++ = *p++;
            continue;
        }
        ++p; // the backslash
        const char e = *p;
        // Leaves the loop, not the switch: the text ends right after a backslash, and the cursor
        // must not pass the null.
        if (e == '\0')
            break;
        ++p;
        switch (e) {
        case 'b':
            *out++ = '\b';
            break;
        case 'f':
            *out++ = '\f';
            break;
        case 'n':
            *out++ = '\n';
            break;
        case 'r':
            *out++ = '\r';
            break;
        case 't':
            *out++ = '\t';
            break;
        case 'u': {
            unsigned u = readHex4(p);
            // Zero also stands for "no digits read". Dropping it keeps null characters out of the
            // string; a low surrogate without a preceding high one is no character.
            if (u == 0 || (u >= 0xDC00 && u <= 0xDFFF))
                break; // dropped
            if (u >= 0xD800 && u <= 0xDBFF) {
                // The second character is looked at only when the first is a backslash, so this
                // cannot read beyond the null.
                if (p[0] != '\\' || p[1] != 'u')
                    break; // no second half: the high surrogate is dropped
                p += 2;
                const unsigned v = readHex4(p);
                if (v < 0xDC00 || v > 0xDFFF)
                    break; // both halves are dropped
                u = 0x10000 + ((u & 0x3FF) << 10) + (v & 0x3FF);
            }
            out = encodeUtf8Char(out, u);
            break;
        }
        // Covers the quote, backslash and slash, which stand for themselves; so does any other
        // character, "\q" becoming "q".
        default:
            *out++ = e;
            break;
        }
    }
    *out = '\0';
    // The result is stored before the buffer is freed, and the buffer is freed whether or not
    // storing worked.
    const bool stored = assign(target, buffer, static_cast<size_t>(out - buffer));
    memFree(buffer);
    if (*p == '"')
        ++p;
    return stored;
}

// Takes the longest prefix it understands and never reports a syntax error itself. In [01] it
// reads "0" and leaves "1" to parseArray, which then misses its bracket.
bool JsonReader::parseNumber(JSON* node)
{
    node->type = JSON_Number;
    NumberText n;
    n.start = p;
    n.negative = *p == '-';
    if (n.negative)
        ++p;

    const auto takeDigit = [&n](char c) {
        // Nineteen digits always fit in 64 bits (9999999999999999999 is below 2^64); twenty might
        // not. Later digits are only counted, which sends valueOf to the full text.
        if (++n.digits <= 19)
            n.mantissa = n.mantissa * 10 + static_cast<uint64_t>(c - '0');
    };
    if (*p == '0') {
        ++p; // a leading zero ends the integer part
        n.hasDigits = true;
    } else if (*p >= '1' && *p <= '9') {
        while (isDigit(*p)) {
            takeDigit(*p++);
            ++n.integerDigits;
        }
        n.hasDigits = true;
    }

    // A point without a digit after it is not consumed: "1." gives 1 and leaves the point to the
    // caller.
    if (*p == '.' && isDigit(p[1])) {
        ++p;
        n.hasDigits = true;
        const bool leadingZerosCount = n.integerDigits == 0;
        // Keeps zeros from using up the 19 digits. "0.0012" skips two, then takes 1 and 2:
        // mantissa 12 with four fraction digits, or 12 / 1e4. The last zero of "0.00" is left for
        // the loop below.
        while (leadingZerosCount && *p == '0' && isDigit(p[1])) {
            ++p; // leaves the mantissa as it is
            ++n.fractionDigits;
            ++n.zerosBeforeFirstSignificant;
        }
        while (isDigit(*p)) {
            takeDigit(*p++);
            ++n.fractionDigits;
        }
    }

    if (*p == 'e' || *p == 'E') {
        ++p;
        bool negativeExponent = false;
        if (*p == '+' || *p == '-')
            negativeExponent = *p++ == '-';
        while (isDigit(*p)) {
            // Growth stops here so the exponent stays below 10^18 and cannot overflow, also when
            // fraction digits are subtracted later. The remaining digits must still be consumed as
            // part of the number.
            if (n.exponent < 100000000000000000)
                n.exponent = n.exponent * 10 + (*p - '0');
            ++p;
        }
        if (negativeExponent)
            n.exponent = -n.exponent;
    }

    n.end = p;
    node->number = valueOf(n);
    // The spelling in the text is kept beside the double, so "1.50" remains readable as written.
    return assign(node->value, n.start, static_cast<size_t>(p - n.start));
}

bool JsonReader::parseArray(JSON* node)
{
    if (*p != '[')
        return fail(MsgMissingOpeningBracket);
    node->type = JSON_Array;
    p = skipSpace(p + 1);
    if (*p == ']') {
        ++p;
        return true;
    }
    for (;;) {
        JSON* element = allocateNode(JSON_Null);
        if (!element)
            return fail(MsgNoMemory);
        // From here the parent owns the element, which is why the failure exits below release
        // nothing.
        node->appendChild(element);
        p = skipSpace(p);
        if (!parseValue(element))
            return false;
        p = skipSpace(p);
        if (*p == ',') {
            // No check for a closing bracket follows the comma, so [1,] fails in parseValue.
            p = skipSpace(p + 1);
        } else if (*p == ']') {
            ++p;
            return true;
        } else {
            return fail(MsgMissingEndingBracket);
        }
    }
}

bool JsonReader::parseObject(JSON* node)
{
    if (*p != '{')
        return fail(MsgMissingOpeningBrace);
    node->type = JSON_Object;
    p = skipSpace(p + 1);
    if (*p == '}') {
        ++p;
        return true;
    }
    for (;;) {
        JSON* member = allocateNode(JSON_Null);
        if (!member)
            return fail(MsgNoMemory);
        // Members are appended in the order of the text and names are not compared, so duplicates
        // all stay in the list.
        node->appendChild(member);
        p = skipSpace(p);
        if (!parseString(member->name))
            return false;
        p = skipSpace(p);
        if (*p != ':')
            return fail(MsgMissingColon);
        p = skipSpace(p + 1);
        if (!parseValue(member))
            return false;
        p = skipSpace(p);
        if (*p == ',') {
            ++p;
        } else if (*p == '}') {
            ++p;
            return true;
        } else {
            return fail(MsgMissingClosingBrace);
        }
    }
}

// ----------------------------------------------------------------------------

JSON::JSON(JsonNodeType t) : type(t), number(0) {}

// The next pointer is read first because release may destroy the child. The links are cleared for
// a child that someone else still holds, which would otherwise point at freed siblings.
JSON::~JSON()
{
    JSON* child = first;
    while (child) {
        JSON* following = child->next;
        child->previous = child->next = nullptr;
        child->release();
        child = following;
    }
}

JSON* JSON::parseText(const char* text, const char** errorOutput)
{
    // The type is provisional: parseValue sets it from the text, so the root may turn out to be an
    // array or a plain value.
    JSON* root = allocateNode(JSON_Object);
    if (!root) {
        if (errorOutput)
            *errorOutput = MsgNoMemory;
        return nullptr;
    }
    if (!text) {
        root->release();
        if (errorOutput)
            *errorOutput = MsgInvalidSyntax;
        return nullptr;
    }
    JsonReader reader(text, errorOutput);
    reader.skip();
    // Parsing ends with the first complete value; text after it is not examined.
    if (!reader.parseValue(root)) {
        root->release();
        return nullptr;
    }
    return root;
}

JSON* JSON::readFile(const char* path, const char** errorOutput)
{
    Ptr<SysFile> file;
    try {
        file = Ptr<SysFile>::adopt(new SysFile);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    bool opened = false;
    try {
        opened = file->open(path, File::Open_Read, 0444);
    } catch (const std::bad_alloc&) {
        opened = false;
    }
    if (!opened) {
        if (errorOutput)
            *errorOutput = MsgOpenFailed;
        return nullptr;
    }

    const int32_t size = file->length();
    // Covers an empty file as well as a length that is not positive. Of the exits before parsing,
    // only the failed open writes a message; the others leave errorOutput as it was.
    if (size <= 0) {
        file->close();
        return nullptr;
    }
    char* buffer = static_cast<char*>(memAlloc(static_cast<size_t>(size) + 1));
    if (!buffer) {
        file->close();
        return nullptr;
    }
    const int32_t got = file->read(buffer, size);
    file->close();
    if (got != size) {
        memFree(buffer);
        return nullptr;
    }
    // The reader finds the end by this null, for which the buffer has one extra byte.
    buffer[size] = '\0';
    JSON* root = parseText(buffer, errorOutput);
    // The nodes hold their own copies of the texts, so the buffer can go as soon as parsing is
    // over.
    memFree(buffer);
    return root;
}

JSON* JSON::newObject() { return allocateNode(JSON_Object); }

JSON* JSON::newArray() { return allocateNode(JSON_Array); }

JSON* JSON::newBool(bool flag)
{
    JSON* node = allocateNode(JSON_Bool);
    if (!node)
        return nullptr;
    node->number = flag ? 1.0 : 0.0;
    if (!assign(node->value, flag ? "true" : "false", flag ? 4 : 5)) {
        node->release();
        return nullptr;
    }
    return node;
}

// Sets the double alone; the text that a parsed number has in value stays empty here.
JSON* JSON::newNumber(double x)
{
    JSON* node = allocateNode(JSON_Number);
    if (node)
        node->number = x;
    return node;
}

JSON* JSON::newString(const char* text)
{
    JSON* node = allocateNode(JSON_String);
    if (!node)
        return nullptr;
    // A null text is allowed and gives a string node whose value is left as constructed.
    if (text && !assign(node->value, text, std::strlen(text))) {
        node->release();
        return nullptr;
    }
    return node;
}

// Takes over the caller's reference without adding one. The child must not be null or still be
// linked in a list, since its links are overwritten.
void JSON::appendChild(JSON* child)
{
    child->previous = last;
    child->next = nullptr;
    if (last)
        last->next = child;
    else
        first = child;
    last = child;
}

// The child's reference is consumed in each case, even when naming it throws, so the caller must
// not release it afterwards. An existing member of the same name is not replaced, and memberNamed
// goes on finding the earlier one.
void JSON::attach(const char* memberName, JSON* child)
{
    if (!child)
        return;
    try {
        child->name = String(memberName);
    } catch (...) {
        child->release(); // the reference was handed over
        throw;
    }
    appendChild(child);
}

void JSON::pushElement(JSON* child)
{
    if (child)
        appendChild(child);
}

// Inserting at 1 in [a, b, c] puts the child before b. An index of 0 or less puts it first, and
// one at or past the end appends it.
void JSON::insertElementAt(int index, JSON* child)
{
    if (!child)
        return;
    JSON* before = first;
    for (int i = 0; i < index && before; ++i)
        before = before->next;
    if (!before) {
        appendChild(child);
        return;
    }
    child->next = before;
    // The old predecessor must be read and relinked before the last line overwrites
    // before->previous.
    child->previous = before->previous;
    if (before->previous)
        before->previous->next = child;
    else
        first = child;
    before->previous = child;
}

void JSON::dropLastElement()
{
    JSON* child = last;
    if (!child)
        return;
    last = child->previous;
    if (last)
        last->next = nullptr;
    else
        first = nullptr;
    // Unlinked before the release, as another holder may keep the node alive.
    child->previous = child->next = nullptr;
    child->release();
}

// Walks the list in order, so the first of several equal names wins. The comparison is exact,
// including case. The result is still owned by this node: no reference is added for the caller.
JSON* JSON::memberNamed(const char* memberName) const
{
    if (!memberName)
        return nullptr;
    const std::string_view wanted(memberName);
    for (JSON* child = first; child; child = child->next)
        if (child->name.view() == wanted)
            return child;
    return nullptr;
}

JSON* JSON::nextSibling() const { return next; }

// Counts by walking the list on each call, so keep it out of loop conditions. Objects give 0 even
// when they have members.
int JSON::elementCount() const
{
    if (type != JSON_Array)
        return 0;
    int count = 0;
    for (JSON* child = first; child; child = child->next)
        ++count;
    return count;
}

// Copies the whole subtree recursively; the copy belongs to the caller and is not linked to this
// node's siblings. If a descendant cannot be allocated, releasing the copy frees the children
// already appended, so the result is complete or null.
JSON* JSON::clone() const
{
    JSON* copy = allocateNode(type);
    if (!copy)
        return nullptr;
    // String copies share their bodies and cannot fail.
    copy->name = name;
    copy->value = value;
    copy->number = number;
    for (JSON* child = first; child; child = child->next) {
        JSON* childCopy = child->clone();
        if (!childCopy) {
            copy->release();
            return nullptr;
        }
        copy->appendChild(childCopy);
    }
    return copy;
}

} // namespace LVR
