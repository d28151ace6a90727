// The HMD's description, a watch sample and the display list as JSON.
#pragma once

#include "tools/visor_info/bit_names.h"
#include "tools/visor_info/hmd_facts.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace LVR::VisorInfo {

// Objects keep their keys in the order written.
using Json = nlohmann::ordered_json;

Json jsonReport(const HmdFacts& facts, const std::vector<std::string>& meshImages);

// A capability or status word: its value, hex text, the names of its set bits
// and the set bits without a name.
Json jsonBits(uint32_t value, std::span<const NamedBits> names);

// Text for the document; invalid UTF-8 in names from the service is replaced
// rather than failing the dump.
std::string jsonText(const Json& document, int indent);

} // namespace LVR::VisorInfo
