// Which named values the tracking service answers rather than the local
// profile.
#pragma once

#include <cstdint>
#include <string_view>

namespace LVR::Service {

// True when the row (an access kind, 0 to 9) lists the key by its exact name,
// or when the key begins with "server:" (whatever the row).
bool isServiceKey(int32_t row, std::string_view key);

} // namespace LVR::Service
