// A line editor for INI text that makes one section hold a given list of key=value pairs.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ov {

using IniPairs = std::vector<std::pair<std::string, std::string>>;

// Appends "key=value\n" for each pair, in order.
void append_ini_pairs(const IniPairs& pairs, std::string& out);

// Drops the section's lines whose key matches a pair (ASCII case ignored) and writes all pairs
// at the end of the section; a missing section is appended at the end of the text. Other lines
// keep their text; every line end becomes a single line feed. A repeated header of the section
// is dropped and its lines join the first one, so every pair is written exactly once.
std::string set_ini_values(std::string_view text, std::string_view section, const IniPairs& pairs);

}  // namespace ov
