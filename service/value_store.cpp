#include "service/value_store.h"

#include "kernel/log.h"
#include "profile/json.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace LVR::Service {

namespace {

constexpr std::string_view ServerPrefix = "server:";
constexpr const char* FileName = "/tracking-service-values.json";

// Creates every missing folder of the path (owner only).
bool makeFolders(const String& folder)
{
    const std::string_view all = folder.view();
    for (size_t i = 1; i <= all.size(); ++i) {
        if (i < all.size() && all[i] != '/')
            continue;
        const String part(all.substr(0, i));
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    struct stat status;
    return stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

String folderOf(const String& filePath)
{
    const std::string_view all = filePath.view();
    const size_t slash = all.rfind('/');
    return slash == std::string_view::npos ? String(".") : String(all.substr(0, slash));
}

String systemError(const char* what, const String& path)
{
    char text[1024];
    std::snprintf(text, sizeof text, "%s %s: %s", what, path.c_str(), std::strerror(errno));
    return String(text);
}

bool writeAll(int fd, const char* bytes, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

// A JSON string: quotes, backslashes and control characters escaped; other
// bytes as they are.
void appendJsonString(std::vector<char, StdAllocator<char>>& out, std::string_view text)
{
    out.push_back('"');
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(c);
        } else if (uint8_t(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(uint8_t(c)));
            out.insert(out.end(), escape, escape + 6);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

void appendText(std::vector<char, StdAllocator<char>>& out, const char* text)
{
    out.insert(out.end(), text, text + std::strlen(text));
}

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

bool ValueStore::isServerKey(std::string_view key) { return key.substr(0, ServerPrefix.size()) == ServerPrefix; }

ValueStore::ValueStore(String filePath) : path(std::move(filePath)) {}

bool ValueStore::load(String& error)
{
    std::lock_guard<std::mutex> guard(lock);
    serverValues.clear();
    if (path.empty())
        return true;
    struct stat status;
    if (stat(path.c_str(), &status) != 0) {
        if (errno == ENOENT)
            return true;
        error = systemError("cannot read", path);
        return false;
    }
    if (status.st_size == 0)
        return true;
    const char* message = nullptr;
    JSON* root = JSON::readFile(path.c_str(), &message);
    if (!root) {
        error = String("cannot read ") + path.view() + ": " + (message ? message : "unreadable");
        return false;
    }
    JSON* values = root->type == JSON_Object ? root->memberNamed("values") : nullptr;
    bool ok = values && values->type == JSON_Object;
    for (JSON* entry = ok ? values->firstChild() : nullptr; entry; entry = entry->nextSibling()) {
        if (entry->type != JSON_Array || !isServerKey(entry->name.view()) || entry->name.size() > MaxKeyBytes ||
            serverValues.size() >= MaxKeys) {
            ok = false;
            continue;
        }
        Numbers numbers;
        for (JSON* n = entry->firstChild(); n && numbers.size() < MaxValuesPerKey; n = n->nextSibling()) {
            if (n->type == JSON_Number && std::isfinite(n->number))
                numbers.push_back(n->number);
            else
                ok = false;
        }
        serverValues[entry->name] = std::move(numbers);
    }
    root->release();
    if (!ok)
        error = String("ignored malformed entries in ") + path.view();
    return ok;
}

bool ValueStore::save(String& error)
{
    std::lock_guard<std::mutex> guard(lock);
    return saveLocked(error);
}

bool ValueStore::saveLocked(String& error)
{
    if (path.empty())
        return true;
    std::vector<char, StdAllocator<char>> text;
    appendText(text, "{\n  \"values\": {");
    bool first = true;
    for (const auto& [key, numbers] : serverValues) {
        appendText(text, first ? "\n    " : ",\n    ");
        first = false;
        appendJsonString(text, key.view());
        appendText(text, ": [");
        for (size_t i = 0; i < numbers.size(); ++i) {
            char number[40];
            std::snprintf(number, sizeof number, i ? ", %.17g" : "%.17g", numbers[i]);
            appendText(text, number);
        }
        appendText(text, "]");
    }
    appendText(text, "\n  }\n}\n");

    const String folder = folderOf(path);
    if (!makeFolders(folder)) {
        error = systemError("cannot create folder", folder);
        return false;
    }
    String temporary = path + ".XXXXXX";
    std::vector<char, StdAllocator<char>> name(temporary.c_str(), temporary.c_str() + temporary.size() + 1);
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error = systemError("cannot create a file in", folder);
        return false;
    }
    temporary = String(name.data());
    const bool written = writeAll(fd, text.data(), text.size()) && fsync(fd) == 0;
    if (close(fd) != 0 || !written || rename(temporary.c_str(), path.c_str()) != 0) {
        error = systemError("cannot write", path);
        unlink(temporary.c_str());
        return false;
    }
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

bool ValueStore::read(int32_t hmdId, std::string_view key, double& value)
{
    std::lock_guard<std::mutex> guard(lock);
    const Numbers* found = nullptr;
    if (isServerKey(key)) {
        const auto at = serverValues.find(key);
        if (at != serverValues.end())
            found = &at->second;
    } else {
        const auto at = hmdValues.find({hmdId, String(key)});
        if (at != hmdValues.end())
            found = &at->second;
    }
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
    if (at->second == numbers)
        return true;
    at->second = std::move(numbers);
    String error;
    if (!saveLocked(error))
        logFailure("[Values] %s", error.c_str());
    return true;
}

void ValueStore::forgetHmd(int32_t hmdId)
{
    std::lock_guard<std::mutex> guard(lock);
    for (auto it = hmdValues.begin(); it != hmdValues.end();) {
        if (it->first.first == hmdId)
            it = hmdValues.erase(it);
        else
            ++it;
    }
}

} // namespace LVR::Service
