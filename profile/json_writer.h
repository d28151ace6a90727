// Writing JSON text: numbers in the shortest form that reads back as the very
// same double, and strings escaped so that the reader gives back their bytes.
#pragma once

#include "kernel/allocator.h"

#include <string_view>
#include <vector>

namespace LVR {

using JsonText = std::vector<char, StdAllocator<char>>;

// Appends the shortest decimal text that reads back as exactly `x` ("-0" for
// negative zero). False, with nothing appended, for NaN and infinities, which
// JSON cannot hold.
bool appendJsonNumber(JsonText& out, double x);

// Appends the text in double quotes: quotes, backslashes and control
// characters escaped, every other byte as it is.
void appendJsonString(JsonText& out, std::string_view text);

} // namespace LVR
