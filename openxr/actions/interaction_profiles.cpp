#include "openxr/actions/interaction_profiles.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "openxr/xr_headers.h"

namespace LVR::OpenXR {

namespace {

constexpr std::string_view TopLevelUserPaths[] = {"/user/head", "/user/hand/left", "/user/hand/right",
                                                  "/user/gamepad", "/user/treadmill"};
constexpr std::string_view SubactionPaths[] = {"/user/head", "/user/hand/left", "/user/hand/right",
                                               "/user/gamepad"};

// Khronos' own namespace: only the profiles OpenXR defines exist there.
constexpr std::string_view KhronosProfiles = "/interaction_profiles/khr/";

// An input or output of a profile, and the OpenXR version that brought it.
struct KnownSubpath {
    std::string_view path;
    XrVersion since = XR_MAKE_VERSION(1, 0, 0);
};

// A profile whose every binding is known: OpenXR requires a suggested
// binding outside that list to be refused.
struct KnownProfile {
    std::string_view path;
    std::initializer_list<std::string_view> userPaths;
    std::initializer_list<KnownSubpath> subpaths;
};

const KnownProfile KnownProfiles[] = {
    {"/interaction_profiles/khr/simple_controller",
     {"/user/hand/left", "/user/hand/right"},
     {{"/input/select/click"},
      {"/input/menu/click"},
      {"/input/grip/pose"},
      {"/input/aim/pose"},
      {"/input/grip_surface/pose", XR_MAKE_VERSION(1, 1, 0)},
      {"/output/haptic"}}},
};

template <class List>
bool contains(const List& list, std::string_view path)
{
    return std::find(std::begin(list), std::end(list), path) != std::end(list);
}

// The components of a well-formed path or subpath ("/a/b" -> a, b).
std::vector<std::string_view> components(std::string_view path)
{
    std::vector<std::string_view> found;
    while (!path.empty()) {
        path.remove_prefix(1);
        const size_t end = std::min(path.find('/'), path.size());
        found.push_back(path.substr(0, end));
        path.remove_prefix(end);
    }
    return found;
}

// /input/<identifier>[/<component>] or /output/<identifier>.
bool isInputOrOutputSubpath(std::string_view subpath)
{
    const std::vector<std::string_view> parts = components(subpath);
    if (parts.empty())
        return false;
    if (parts[0] == "input")
        return parts.size() == 2 || parts.size() == 3;
    return parts[0] == "output" && parts.size() == 2;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// Major and minor only: any patch of a version has what it has.
XrVersion majorMinor(XrVersion version)
{
    return XR_MAKE_VERSION(XR_VERSION_MAJOR(version), XR_VERSION_MINOR(version), 0);
}

// The input or output itself, or its parent ("/input/select" for
// "/input/select/click"), as the instance's OpenXR version has it.
bool namesKnownSubpath(const KnownProfile& profile, std::string_view subpath, XrVersion apiVersion)
{
    return std::any_of(profile.subpaths.begin(), profile.subpaths.end(), [&](const KnownSubpath& known) {
        const std::string_view path = known.path;
        return known.since <= majorMinor(apiVersion) &&
               (path == subpath || (startsWith(path, subpath) && path[subpath.size()] == '/'));
    });
}

} // namespace

bool isTopLevelUserPath(std::string_view path)
{
    return contains(TopLevelUserPaths, path);
}

bool isSubactionPath(std::string_view path)
{
    return contains(SubactionPaths, path);
}

bool isInteractionProfilePath(std::string_view path)
{
    const std::vector<std::string_view> parts = components(path);
    if (parts.size() != 3 || parts[0] != "interaction_profiles")
        return false;
    if (!startsWith(path, KhronosProfiles))
        return true;
    return std::any_of(std::begin(KnownProfiles), std::end(KnownProfiles),
                       [&](const KnownProfile& known) { return known.path == path; });
}

bool isSuggestibleBinding(std::string_view profile, std::string_view binding, XrVersion apiVersion)
{
    for (std::string_view user : TopLevelUserPaths) {
        if (!startsWith(binding, user) || binding.size() == user.size() || binding[user.size()] != '/')
            continue;
        const std::string_view subpath = binding.substr(user.size());
        if (!isInputOrOutputSubpath(subpath))
            return false;
        for (const KnownProfile& known : KnownProfiles)
            if (known.path == profile)
                return contains(known.userPaths, user) && namesKnownSubpath(known, subpath, apiVersion);
        return true;
    }
    return false;
}

} // namespace LVR::OpenXR
