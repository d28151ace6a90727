/*
 * Turns a text file into option settings by handing each line to the command line's own parser as
 * if it had been typed there. applyOptionsFile reads and cleans the lines, applyLine rebuilds each
 * one as an argument list for parseOptions, and lineError puts the place in front of a reason.
 * Reading stops at the first bad line, and what earlier lines set in the options stays set.
 */
#include "service/options_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace LVR::Service {

namespace {

std::string_view trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

String lineError(const char* path, int line, std::string_view reason)
{
    char text[768];
    if (line > 0)
        std::snprintf(text, sizeof text, "%s:%d: %.*s", path, line, int(reason.size()), reason.data());
    else
        std::snprintf(text, sizeof text, "%s: %.*s", path, int(reason.size()), reason.data());
    return String(text);
}

// One line as the command line's "--name" and, when given, its value.
bool applyLine(const char* path, int line, std::string_view text, ServiceOptions& options, String& error)
{
    // "model = hx1" splits at the blank after "model"; the rest trims to "= hx1", loses its '='
    // and trims again to "hx1". "name =" still counts as having a value, an empty one.
    const size_t split = text.find_first_of(" \t=");
    const std::string_view name = text.substr(0, split);
    std::string_view value;
    bool hasValue = false;
    if (split != std::string_view::npos) {
        value = trimmed(text.substr(split));
        if (!value.empty() && value[0] == '=')
            value = trimmed(value.substr(1));
        hasValue = true;
    }
    // The dashes are added below, so a name that brings its own is refused; an empty name comes
    // from a line such as "= 5".
    if (name.empty() || name[0] == '-' || name == "help") {
        error = lineError(path, line, "not an option name: '" + std::string(name) + "'");
        return false;
    }
    const std::string option = "--" + std::string(name);
    const std::string valueText(value);
    const char* argv[] = {"tracking-service", option.c_str(), valueText.c_str()};
    String reason;
    if (!parseOptions(hasValue ? 3 : 2, argv, options, reason)) {
        error = lineError(path, line, reason.view());
        return false;
    }
    return true;
}

} // namespace

String defaultOptionsFilePath()
{
    static constexpr std::string_view FileName = "/Lentis/tracking-service.conf";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    if (config && config[0] == '/')
        return String(config) + FileName;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return String(home) + "/.config" + FileName;
    return String();
}

bool applyOptionsFile(const char* path, ServiceOptions& options, String& error)
{
    std::FILE* file = std::fopen(path, "r");
    if (!file) {
        if (errno == ENOENT)
            return true;
        error = lineError(path, 0, std::strerror(errno));
        return false;
    }
    char buffer[1024];
    int line = 0;
    bool ok = true;
    while (ok && std::fgets(buffer, sizeof buffer, file)) {
        ++line;
        std::string_view text(buffer);
        // fgets keeps the newline, so 1022 characters, a newline and the terminator just fill the
        // buffer. The last line may lack a newline, which the end-of-file test allows.
        if (!text.empty() && text.back() != '\n' && !std::feof(file)) {
            error = lineError(path, line, "line longer than 1022 characters");
            ok = false;
            break;
        }
        text = trimmed(text.substr(0, text.find_first_of("#\n")));
        if (!text.empty())
            ok = applyLine(path, line, text, options, error);
    }
    // fgets returns null on a failure as well as at the end; a directory, for one, opens but
    // cannot be read.
    if (ok && std::ferror(file)) {
        error = lineError(path, line, std::strerror(errno));
        ok = false;
    }
    std::fclose(file);
    return ok;
}

} // namespace LVR::Service
