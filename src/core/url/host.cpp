#include "core/url/host.h"

#include <idn2.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/url/url.h"

namespace ov::url_detail {
namespace {

Error error(std::string_view text) {
  return fail(std::string(text));
}

bool is_ascii_digit(char c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
  if (is_ascii_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_forbidden_host_code_point(unsigned char c) {
  switch (c) {
    case 0x00:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_code_point(unsigned char c) {
  return is_forbidden_host_code_point(c) || c < 0x20 || c == '%' || c == 0x7f;
}

bool has_forbidden_domain_code_point(std::string_view s) {
  for (unsigned char c : s)
    if (is_forbidden_domain_code_point(c)) return true;
  return false;
}

bool is_ascii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::string percent_decode(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  for (size_t i = 0; i < input.size(); ++i) {
    if (input[i] == '%' && i + 2 < input.size() && is_ascii_hex(input[i + 1]) &&
        is_ascii_hex(input[i + 2])) {
      out += static_cast<char>(hex_value(input[i + 1]) * 16 + hex_value(input[i + 2]));
      i += 2;
    } else {
      out += input[i];
    }
  }
  return out;
}

// IPv6 address pieces, or nothing when the text is not an IPv6 address.
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<uint16_t, 8> address{};
  int piece_index = 0;
  std::optional<int> compress;
  size_t p = 0;
  const size_t n = input.size();
  auto at = [&](size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    ++piece_index;
    compress = piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<char>(at(p)))) {
      value = value * 0x10 + hex_value(static_cast<char>(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      p -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!ipv4_piece)
            ipv4_piece = number;
          else if (*ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        address[piece_index] = static_cast<uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[piece_index] = static_cast<uint16_t>(value);
    ++piece_index;
  }
  if (compress) {
    int swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best_len) {
      best_len = j - i;
      compress = i;
    }
    i = j;
  }
  static const char* hex = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (i == compress) {
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    uint16_t v = address[i];
    std::string piece;
    do {
      piece.insert(piece.begin(), hex[v & 0xf]);
      v >>= 4;
    } while (v != 0);
    out += piece;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// One part of a dotted IPv4 text: decimal, "0x" hex or "0" octal; values saturate far above
// anything an address can hold, so long digit runs cannot overflow.
std::optional<uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  if (input.empty()) return 0;
  constexpr uint64_t kCap = uint64_t{1} << 40;
  uint64_t value = 0;
  for (char c : input) {
    int digit;
    if (radix == 16) {
      if (!is_ascii_hex(c)) return std::nullopt;
      digit = hex_value(c);
    } else {
      if (!is_ascii_digit(c) || c - '0' >= radix) return std::nullopt;
      digit = c - '0';
    }
    value = value * radix + digit;
    if (value > kCap) value = kCap;
  }
  return value;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

bool ends_in_a_number(std::string_view domain) {
  auto parts = split_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool digits = true;
    for (char c : last) digits = digits && is_ascii_digit(c);
    if (digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view input) {
  auto parts = split_dots(input);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return error(url_error::kInvalidIpv4);
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto number = parse_ipv4_number(part);
    if (!number) return error(url_error::kInvalidIpv4);
    numbers.push_back(*number);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return error(url_error::kInvalidIpv4);
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size()))))
    return error(url_error::kInvalidIpv4);
  uint64_t ipv4 = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    if (shift != 24) out += '.';
    out += std::to_string((ipv4 >> shift) & 0xff);
  }
  return out;
}

// Labels of a domain are separated by '.' and by the three other full stops that IDNA maps to it.
size_t separator_length(std::string_view s, size_t i) {
  if (s[i] == '.') return 1;
  if (i + 3 <= s.size()) {
    std::string_view three = s.substr(i, 3);
    if (three == "\xE3\x80\x82" || three == "\xEF\xBC\x8E" || three == "\xEF\xBD\xA1") return 3;
  }
  return 0;
}

Result<std::string> label_to_ascii(std::string_view label) {
  std::string lower;
  lower.reserve(label.size());
  for (char c : label) lower += ascii_lower(c);
  // Plain ASCII labels only need lower-casing; IDNA is for the rest and for "xn--" labels,
  // which must hold valid punycode.
  if (is_ascii(lower) && lower.rfind("xn--", 0) != 0) return lower;
  char* out = nullptr;
  int rc = idn2_to_ascii_8z(lower.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK) {
    idn2_free(out);
    return error(url_error::kIdna);
  }
  std::string result(out);
  idn2_free(out);
  // The library passes some code points (U+FFFD among them) through unchanged; a domain that
  // is not pure ASCII afterwards did not convert.
  if (!is_ascii(result)) return error(url_error::kIdna);
  return result;
}

Result<std::string> domain_to_ascii(std::string_view domain) {
  if (is_ascii(domain)) {
    bool any_punycode = false;
    for (auto label : split_dots(domain))
      if (label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
          label[2] == '-' && label[3] == '-')
        any_punycode = true;
    if (!any_punycode) {
      std::string lower;
      for (char c : domain) lower += ascii_lower(c);
      return lower;
    }
  }
  // A label is converted on its own so that the library's DNS length limits, which browsers
  // do not apply, only ever meet one label.
  std::string out;
  size_t start = 0;
  for (size_t i = 0;; ++i) {
    size_t sep = i < domain.size() ? separator_length(domain, i) : 0;
    if (i < domain.size() && sep == 0) continue;
    std::string_view label = domain.substr(start, i - start);
    if (!label.empty()) {
      if (label.find('\0') != std::string_view::npos)
        return error(url_error::kInvalidDomainCharacter);
      auto ascii = label_to_ascii(label);
      if (!ascii.ok()) return ascii;
      out += ascii.value();
    }
    if (i >= domain.size()) break;
    out += '.';
    i += sep - 1;
    start = i + 1;
  }
  return out;
}

}  // namespace

void append_percent_encoded(std::string& out, unsigned char b) {
  static const char* hex = "0123456789ABCDEF";
  out += '%';
  out += hex[b >> 4];
  out += hex[b & 0xf];
}

std::string to_well_formed_utf8(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  size_t i = 0;
  const size_t n = input.size();
  static const char* kReplacement = "\xEF\xBF\xBD";
  while (i < n) {
    unsigned char b = static_cast<unsigned char>(input[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    int needed = 0;
    unsigned char lower = 0x80, upper = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
      needed = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
      needed = 2;
      if (b == 0xE0) lower = 0xA0;
      if (b == 0xED) upper = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      needed = 3;
      if (b == 0xF0) lower = 0x90;
      if (b == 0xF4) upper = 0x8F;
    } else {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t j = i + 1;
    int seen = 0;
    bool bad = false;
    while (seen < needed) {
      if (j >= n) {
        bad = true;
        break;
      }
      unsigned char c = static_cast<unsigned char>(input[j]);
      if (c < lower || c > upper) {
        bad = true;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
      ++j;
      ++seen;
    }
    if (bad) {
      // The maximal well-formed prefix becomes one replacement character.
      out += kReplacement;
      i = j;
      continue;
    }
    out.append(input.substr(i, j - i));
    i = j;
  }
  return out;
}

Result<std::string> parse_host(std::string_view input, bool special) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return error(url_error::kInvalidIpv6);
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return error(url_error::kInvalidIpv6);
    return serialize_ipv6(*address);
  }
  if (!special) {
    std::string out;
    for (unsigned char c : input) {
      if (is_forbidden_host_code_point(c)) return error(url_error::kInvalidDomainCharacter);
      if (c < 0x20 || c > 0x7e)
        append_percent_encoded(out, c);
      else
        out += static_cast<char>(c);
    }
    return out;
  }
  std::string domain = to_well_formed_utf8(percent_decode(input));
  // A forbidden ASCII character survives IDNA unchanged, so it is reported as such up front.
  if (has_forbidden_domain_code_point(domain)) return error(url_error::kInvalidDomainCharacter);
  auto ascii = domain_to_ascii(domain);
  if (!ascii.ok()) return ascii;
  const std::string& result = ascii.value();
  if (result.empty()) return error(url_error::kEmptyHost);
  if (has_forbidden_domain_code_point(result)) return error(url_error::kInvalidDomainCharacter);
  if (ends_in_a_number(result)) return parse_ipv4(result);
  return result;
}

}  // namespace ov::url_detail
