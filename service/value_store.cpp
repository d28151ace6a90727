/*
 * Keeps lists of numbers under text keys in two tables behind one lock, and mirrors the server
 * table to a JSON file. load fills that table through takeServerValues, and write changes it and
 * rewrites the file through saveLocked, while the values of a single HMD stay in memory until
 * forgetHmd drops them. When load cannot read the file, or cannot move a damaged one aside, it
 * puts the reason in saveRefusal, and saveLocked then refuses to write over that file. load has to
 * run before the first save, or the file's old values would be overwritten.
 */
#include "service/value_store.h"

#include "kernel/log.h"
#include "profile/json.h"
#include "profile/json_writer.h"
#include "service/values_file.h"

#include <cmath>
#include <cstdlib>

namespace LVR::Service {

namespace {

constexpr std::string_view ServerPrefix = "server:";
constexpr const char* FileName = "/tracking-service-values.json";

} // namespace

String ValueStore::defaultFilePath()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/')
        return String(state) + "/Lentis" + FileName;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return String(home) + "/.local/state/Lentis" + FileName;
    return String();
}

// substr stops at the end of a short key, so "ser" simply compares unequal; the bare prefix counts
// as a server key.
bool ValueStore::isServerKey(std::string_view key) { return key.substr(0, ServerPrefix.size()) == ServerPrefix; }

ValueStore::ValueStore(String filePath) : path(std::move(filePath)) {}

bool ValueStore::load(String& error)
{
    std::lock_guard<std::mutex> guard(lock);
    serverValues.clear();
    saveRefusal = String();
    if (path.empty())
        return true;
    ValuesFile::Bytes bytes;
    switch (ValuesFile::read(path, bytes, error)) {
    case ValuesFile::ReadResult::Missing:
        return true;
    case ValuesFile::ReadResult::Unreadable:
        saveRefusal = error;
        error += "; it is left as it is and no server value will be saved this run";
        return false;
    case ValuesFile::ReadResult::Read:
        break;
    }
    if (bytes.empty())
        return true;
    // The parser gets a pointer without a length, so the text needs a NUL at its end.
    bytes.push_back('\0');
    const char* message = nullptr;
    JSON* root = JSON::parseText(bytes.data(), &message);
    const bool parsed = root != nullptr;
    // Must run before the release below, because it reads the tree; a null root comes back as
    // false.
    const bool ok = takeServerValues(root);
    if (root)
        root->release();
    if (ok)
        return true;

    // The file goes aside whole, so the next save cannot drop what this run
    // could not read; whatever did load is kept.
    error = parsed ? String("ignored malformed entries in ") + path.view()
                   : String("cannot parse ") + path.view() + " (" + (message ? message : "cannot read it whole") + ")";
    String movedTo, moveError;
    if (ValuesFile::moveAside(path, movedTo, moveError)) {
        error += String("; moved it aside to ") + movedTo.view() +
                 (parsed ? ", keeping its other values" : ", starting with no server values");
    } else {
        // The damaged file is still in place, so saving is barred for this run to keep from
        // overwriting it.
        saveRefusal = moveError;
        error += String("; ") + moveError.view() + ", so no server value will be saved this run";
    }
    return false;
}

bool ValueStore::takeServerValues(const JSON* root)
{
    const JSON* values = root && root->type == JSON_Object ? root->memberNamed("values") : nullptr;
    bool ok = values && values->type == JSON_Object;
    for (const JSON* entry = ok ? values->firstChild() : nullptr; entry; entry = entry->nextSibling()) {
        if (entry->type != JSON_Array || !isServerKey(entry->name.view()) || entry->name.size() > MaxKeyBytes ||
            serverValues.size() >= MaxKeys) {
            // One bad entry marks the file as damaged, but the entries after it are still taken,
            // so load can keep them.
            ok = false;
            continue;
        }
        Numbers numbers;
        for (const JSON* n = entry->firstChild(); n && numbers.size() < MaxValuesPerKey; n = n->nextSibling()) {
            // An array such as [1, "x", 2] loads as 1 and 2 and still marks the file as damaged.
            if (n->type == JSON_Number && std::isfinite(n->number))
                numbers.push_back(n->number);
            else
                ok = false;
        }
        serverValues[entry->name] = std::move(numbers);
    }
    return ok;
}

bool ValueStore::save(String& error)
{
    std::lock_guard<std::mutex> guard(lock);
    return saveLocked(error);
}

// Expects the caller to hold the lock: write calls it with the mutex already taken, and a
// std::mutex must not be locked twice by one thread.
bool ValueStore::saveLocked(String& error)
{
    if (path.empty())
        return true;
    if (!saveRefusal.empty()) {
        error = String("not saving server values: ") + saveRefusal.view();
        return false;
    }
    JsonText text;
    const auto appendText = [&text](std::string_view part) { text.insert(text.end(), part.begin(), part.end()); };
    appendText("{\n  \"values\": {");
    bool first = true;
    for (const auto& [key, numbers] : serverValues) {
        appendText(first ? "\n    " : ",\n    ");
        first = false;
        appendJsonString(text, key.view());
        appendText(": [");
        for (size_t i = 0; i < numbers.size(); ++i) {
            if (i)
                appendText(", ");
            appendJsonNumber(text, numbers[i]); // finite: write() refuses others
        }
        appendText("]");
    }
    appendText("\n  }\n}\n");
    return ValuesFile::replace(path, text.data(), text.size(), error);
}

bool ValueStore::read(int32_t hmdId, std::string_view key, double& value)
{
    std::lock_guard<std::mutex> guard(lock);
    const Numbers* found = nullptr;
    if (isServerKey(key)) {
        // ViewLess compares views, so this lookup builds no String; the pair key of the other
        // table needs one.
        const auto at = serverValues.find(key);
        if (at != serverValues.end())
            found = &at->second;
    } else {
        const auto at = hmdValues.find({hmdId, String(key)});
        if (at != hmdValues.end())
            found = &at->second;
    }
    // A key stored with an empty list reads as absent, and the caller's value is left untouched.
    if (!found || found->empty())
        return false;
    value = found->front();
    return true;
}

bool ValueStore::write(int32_t hmdId, std::string_view key, const double* values, size_t count)
{
    if (key.empty() || key.size() > MaxKeyBytes || key.find('\0') != std::string_view::npos ||
        count > MaxValuesPerKey)
        return false;
    for (size_t i = 0; i < count; ++i) {
        if (!std::isfinite(values[i]))
            return false;
    }
    Numbers numbers(values, values + count);
    std::lock_guard<std::mutex> guard(lock);
    if (!isServerKey(key)) {
        const std::pair<int32_t, String> slot{hmdId, String(key)};
        auto at = hmdValues.find(slot);
        // A full table turns away new keys only; a key it already holds can still change.
        if (at == hmdValues.end() && hmdValues.size() >= MaxKeys)
            return false;
        hmdValues[slot] = std::move(numbers);
        return true;
    }
    auto at = serverValues.find(key);
    if (at == serverValues.end()) {
        if (serverValues.size() >= MaxKeys)
            return false;
        at = serverValues.emplace(String(key), Numbers()).first;
    }
    // Unchanged values skip the save, which would rewrite the whole file.
    if (at->second == numbers)
        return true;
    at->second = std::move(numbers);
    String error;
    // A failed save is logged and the write still succeeds, since the value is held in memory for
    // this run.
    if (!saveLocked(error))
        logFailure("[Values] %s", error.c_str());
    return true;
}

void ValueStore::forgetHmd(int32_t hmdId)
{
    std::lock_guard<std::mutex> guard(lock);
    // erase hands back the next entry; stepping on from the erased iterator would be undefined.
    for (auto it = hmdValues.begin(); it != hmdValues.end();) {
        if (it->first.first == hmdId)
            it = hmdValues.erase(it);
        else
            ++it;
    }
}

} // namespace LVR::Service
