// ASCII-only text helpers: letter case and surrounding space, for names and keys that are
// compared the way the system and its peers compare them (no locale, no Unicode folding).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ov {

// The text with A to Z turned into a to z; every other byte unchanged.
std::string ascii_lower(std::string_view text);

// Equal when A to Z and a to z count as the same letters; no other bytes fold.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The text without spaces, tabs, carriage returns and line feeds at either end.
std::string trim_ascii_space(std::string_view text);

// True when the text is one or more of the ASCII digits 0 to 9 and nothing else.
bool all_ascii_digits(std::string_view text);

// The number the text spells in ASCII digits, only in its one canonical spelling: no sign, no
// space, no leading zero, within 64 bits. nullopt for anything else, the empty text included.
std::optional<uint64_t> canonical_decimal(std::string_view text);

}  // namespace ov
