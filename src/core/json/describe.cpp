// How error texts name the value that was met, in the reference reader's wording.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "core/json/escaped_chars.h"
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

bool escaped_char(std::uint32_t cp) {
  const auto* end = std::end(kEscapedChars);
  const auto* it = std::upper_bound(std::begin(kEscapedChars), end, cp,
                                    [](std::uint32_t c, const CharRange& r) { return c < r.lo; });
  return it != std::begin(kEscapedChars) && cp <= (it - 1)->hi;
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
        if (cp < 0x20 || cp == 0x7F || escaped_char(cp)) {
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
