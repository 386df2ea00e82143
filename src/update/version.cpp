#include "update/version.h"

#include <limits>
#include <vector>

namespace ov {

namespace {

std::optional<uint64_t> parse_piece(std::string_view piece) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  uint64_t value = 0;
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  for (char c : piece) {
    if (c < '0' || c > '9') return std::nullopt;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

std::optional<VersionTriple> parse_version_triple(std::string_view text) {
  std::vector<uint64_t> numbers;
  while (true) {
    size_t dot = text.find('.');
    auto number = parse_piece(text.substr(0, dot));
    if (!number) return std::nullopt;
    numbers.push_back(*number);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  if (numbers.size() != 3) return std::nullopt;
  return VersionTriple{numbers[0], numbers[1], numbers[2]};
}

}  // namespace ov
