// An instance's semantic paths: each well-formed path string has one XrPath
// for the instance's lifetime and back.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "openxr/xr_headers.h"

namespace LVR::OpenXR {

// OpenXR's rules for a path string: "/" then components of a-z, 0-9, "-",
// "_" and ".", none empty and none of periods alone, shorter than
// XR_MAX_PATH_LENGTH.
bool isWellFormedPath(std::string_view text);

class PathTable {
public:
    // XR_NULL_PATH once the table is full.
    XrPath intern(std::string_view text);
    // Null for XR_NULL_PATH or a value this table never gave out.
    const std::string* text(XrPath path) const;

    // A generous bound: applications that suggest bindings for many
    // controllers use a few hundred paths.
    static constexpr size_t Capacity = 1u << 20;

private:
    std::vector<std::string> strings;
    std::unordered_map<std::string, XrPath> byText;
};

} // namespace LVR::OpenXR
