// The named values clients read and write. Keys beginning with "server:" are
// the service's own (the health-and-safety notice's last-shown times): they
// are shared by every HMD and kept across restarts in one JSON file of the
// user who runs the service. Other keys belong to one HMD and live as long as
// it does. A key is only ever text inside the file, never part of a path.
#pragma once

#include "kernel/allocator.h"
#include "kernel/string.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

namespace LVR {
class JSON;
}

namespace LVR::Service {

class ValueStore {
public:
    using Numbers = std::vector<double, StdAllocator<double>>;

    static constexpr size_t MaxKeyBytes = 1024;
    static constexpr size_t MaxValuesPerKey = 64;
    static constexpr size_t MaxKeys = 4096; // in each of the two tables

    // "$XDG_STATE_HOME/Lentis/tracking-service-values.json", with
    // "$HOME/.local/state" when XDG_STATE_HOME is unset or not absolute; empty
    // when neither gives a folder.
    static String defaultFilePath();
    static bool isServerKey(std::string_view key);

    // `filePath` empty: nothing is read or written.
    explicit ValueStore(String filePath);

    // Reads the file; a missing or empty file is an empty store. False, with
    // the reason, when the file does not load as a whole:
    // - something that cannot be read (no permission, not a regular file, a
    //   link loop) is left as it is and every save of this run is refused, so
    //   that it is never overwritten;
    // - a file that does not parse, or holds malformed entries, is moved aside
    //   whole to "<file>.corrupt-<UTC time>" (the reason names it) and the
    //   store keeps the entries it could read.
    bool load(String& error);
    // Writes every server value to a new file beside the old one and renames
    // it over the old one, so a crash leaves one or the other whole. Symbolic
    // links at the file's name are followed: the file they lead to is
    // replaced and the links stay. Numbers are written so that they read back
    // as the very same doubles.
    bool save(String& error);

    // The first value stored under the key, if any.
    bool read(int32_t hmdId, std::string_view key, double& value);
    // Replaces the key's values. Server keys are saved at once. Refused
    // (false): an empty, over-long or NUL-holding key, too many values, a
    // value that is not finite, or a full table.
    bool write(int32_t hmdId, std::string_view key, const double* values, size_t count);
    // Drops the HMD's own values.
    void forgetHmd(int32_t hmdId);
    const String& filePath() const { return path; }

private:
    struct ViewLess {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const { return a < b; }
    };
    struct HmdKeyLess {
        bool operator()(const std::pair<int32_t, String>& a, const std::pair<int32_t, String>& b) const
        {
            return a.first != b.first ? a.first < b.first : a.second.view() < b.second.view();
        }
    };
    template <class K, class Less>
    using Table = std::map<K, Numbers, Less, StdAllocator<std::pair<const K, Numbers>>>;

    bool saveLocked(String& error);
    // Takes every well-formed server entry of the file's tree; false when
    // the tree is not a values file or some entry was malformed.
    bool takeServerValues(const JSON* root);

    String path;
    // Why this run may not save (the file could not be read); empty when it may.
    String saveRefusal;
    std::mutex lock;
    Table<String, ViewLess> serverValues;
    Table<std::pair<int32_t, String>, HmdKeyLess> hmdValues;
};

} // namespace LVR::Service
