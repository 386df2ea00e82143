// How error texts name the value that was met, in the reference reader's wording.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/json/json.h"
#include "core/json/utf8_check.h"

namespace ov::json {
namespace {

// When the value lies exactly halfway between two shortest candidates, the reference's
// formatter takes the upper one where to_chars takes the even one. digits/kk: the shortest
// digits and the decimal exponent after the first digit's place.
void round_exact_tie_up(double d, std::string& digits, int& kk) {
  char exact[1100];
  const int len = std::snprintf(exact, sizeof exact, "%.800e", d);
  if (len <= 0 || len >= static_cast<int>(sizeof exact)) return;
  std::string all;
  for (const char* p = exact; *p != 'e'; ++p) {
    if (*p != '.') all += *p;
  }
  const std::size_t n = digits.size();
  if (all.size() <= n || all.compare(0, n, digits) != 0 || all[n] != '5') return;
  if (all.find_first_not_of('0', n + 1) != std::string::npos) return;
  std::string up = digits;
  int up_kk = kk;
  std::size_t i = n;
  while (i > 0 && up[i - 1] == '9') up[--i] = '0';
  if (i == 0) {
    up.insert(up.begin(), '1');
    up.pop_back();
    ++up_kk;
  } else {
    ++up[i - 1];
  }
  const std::string candidate =
      up.substr(0, 1) + "." + up.substr(1) + "e" + std::to_string(up_kk - 1);
  if (std::strtod(candidate.c_str(), nullptr) == d) {
    digits = up;
    kk = up_kk;
  }
}

// A float in plain decimal notation with its shortest round-trip digits and no exponent:
// 1000, 1.5, 0.0000001, -0.
std::string plain_float(double d) {
  std::string out;
  if (std::signbit(d)) out += '-';
  d = std::fabs(d);
  if (d == 0) return out + "0";
  if (!std::isfinite(d)) return out + (std::isnan(d) ? "NaN" : "inf");
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int kk = std::stoi(std::string(text.substr(e + 1))) + 1;
  round_exact_tie_up(d, digits, kk);
  const int length = static_cast<int>(digits.size());
  if (kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (kk >= length) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  }
  return out;
}

struct Range {
  std::uint32_t lo, hi;
};

// Combining marks and other characters that extend the one before them; shown escaped so an
// error text never glues them to its own punctuation.
constexpr Range kExtending[] = {
    {0x0300, 0x036F}, {0x0483, 0x0489}, {0x0591, 0x05BD}, {0x0610, 0x061A}, {0x064B, 0x065F},
    {0x0E31, 0x0E31}, {0x0E34, 0x0E3A}, {0x0E47, 0x0E4E}, {0x1AB0, 0x1AFF}, {0x1DC0, 0x1DFF},
    {0x200C, 0x200C}, {0x20D0, 0x20FF}, {0xFE00, 0xFE0F}, {0xFE20, 0xFE2F}, {0xE0100, 0xE01EF},
};

// Characters with no visible form (controls, format characters, separators other than the
// space, private use, non-characters).
constexpr Range kInvisible[] = {
    {0x007F, 0x009F}, {0x00AD, 0x00AD},   {0x0600, 0x0605},    {0x061C, 0x061C}, {0x06DD, 0x06DD},
    {0x070F, 0x070F}, {0x180E, 0x180E},   {0x2000, 0x200F},    {0x2028, 0x202F}, {0x205F, 0x206F},
    {0x3000, 0x3000}, {0xD800, 0xF8FF},   {0xFDD0, 0xFDEF},    {0xFEFF, 0xFEFF}, {0xFFF0, 0xFFFB},
    {0xFFFE, 0xFFFF}, {0xE0000, 0xE007F}, {0xF0000, 0x10FFFF},
};

template <std::size_t N>
bool in(const Range (&table)[N], std::uint32_t cp) {
  for (const Range& r : table) {
    if (cp >= r.lo && cp <= r.hi) return true;
  }
  return false;
}

void append_unicode_escape(std::string& out, std::uint32_t cp) {
  char buf[16];
  const auto res = std::to_chars(buf, buf + sizeof buf, cp, 16);
  out += "\\u{";
  out.append(buf, res.ptr);
  out += '}';
}

// A text in double quotes with the escapes of the reference reader's messages.
std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size();) {
    std::uint32_t cp = 0;
    const std::size_t n = utf8_char_at(s, i, cp);
    if (n == 0) {  // not UTF-8: shown as the replacement character
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    switch (cp) {
      case 0:
        out += "\\0";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        if (cp < 0x20 || in(kExtending, cp) || in(kInvisible, cp)) {
          append_unicode_escape(out, cp);
        } else {
          out.append(s.substr(i, n));
        }
    }
    i += n;
  }
  out += '"';
  return out;
}

}  // namespace

std::string describe_found(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + plain_float(v.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + debug_quoted(v.get_ref<const std::string&>());
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    default:
      return "null";
  }
}

std::string invalid_type(const Json& found, std::string_view expected) {
  return "invalid type: " + describe_found(found) + ", expected " + std::string(expected);
}

}  // namespace ov::json
