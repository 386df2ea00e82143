// Version numbers as the update check compares them: three unsigned 64-bit numbers.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ov {

struct VersionTriple {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  auto operator<=>(const VersionTriple&) const = default;
};

// Exactly three "."-separated pieces, each an optional "+" and one or more ASCII digits that fit
// in 64 bits (leading zeros allowed); nothing for any other text.
std::optional<VersionTriple> parse_version_triple(std::string_view text);

}  // namespace ov
