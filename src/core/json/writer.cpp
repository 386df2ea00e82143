#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

#include "core/json/json.h"

namespace ov::json {
namespace {

// Marks a binary value as already written JSON text (see verbatim()); the reader never makes
// binary values, so no parsed input can carry it.
constexpr std::uint64_t kVerbatimSubtype = 0x4a;

// Shortest round-trip digits of a finite, non-zero value and the decimal exponent of the
// first digit (value = 0.d1d2d3... * 10^(exp10 + 1)).
template <class F>
void shortest_digits(F value, std::string& digits, int& exp10) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view text(buf, static_cast<std::size_t>(res.ptr - buf));
  const std::size_t e = text.find('e');
  digits.clear();
  for (char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  exp10 = std::stoi(std::string(text.substr(e + 1)));
}

// Plain notation for moderate magnitudes, otherwise d.ddde±x; the limits are those of the
// widely used shortest-float printer, so the texts match what the other programs write.
template <class F>
std::string write_float(F value, int max_int_digits, int min_exp) {
  if (!std::isfinite(value)) return "null";
  std::string out;
  if (std::signbit(value)) out += '-';
  if (value == 0) return out + "0.0";
  std::string digits;
  int exp10 = 0;
  shortest_digits(std::fabs(value), digits, exp10);
  const int length = static_cast<int>(digits.size());
  const int kk = exp10 + 1;  // 10^(kk-1) <= value < 10^kk
  const int k = kk - length;
  if (k >= 0 && kk <= max_int_digits) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_int_digits) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > min_exp && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

void write_value(std::string& out, const Json& v, bool pretty, int indent) {
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return;
    case Json::value_t::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return;
    case Json::value_t::number_float:
      out += write_f64(v.get<double>());
      return;
    case Json::value_t::string:
      out += write_string(v.get_ref<const std::string&>());
      return;
    case Json::value_t::array:
    case Json::value_t::object: {
      const bool is_object = v.is_object();
      out += is_object ? '{' : '[';
      if (v.empty()) {
        out += is_object ? '}' : ']';
        return;
      }
      bool first = true;
      for (auto it = v.begin(); it != v.end(); ++it) {
        if (!first) out += ',';
        first = false;
        if (pretty) {
          out += '\n';
          out.append(static_cast<std::size_t>(indent + 1) * 2, ' ');
        }
        if (is_object) {
          out += write_string(it.key());
          out += pretty ? ": " : ":";
        }
        write_value(out, it.value(), pretty, indent + 1);
      }
      if (pretty) {
        out += '\n';
        out.append(static_cast<std::size_t>(indent) * 2, ' ');
      }
      out += is_object ? '}' : ']';
      return;
    }
    case Json::value_t::binary: {
      const auto& bytes = v.get_binary();
      if (bytes.has_subtype() && bytes.subtype() == kVerbatimSubtype) {
        out.append(bytes.begin(), bytes.end());
        return;
      }
      out += "null";
      return;
    }
    default:
      out += "null";
      return;  // discarded values never come from the reader
  }
}

}  // namespace

Json verbatim(std::string_view text) {
  return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), kVerbatimSubtype);
}

std::string write_f32(float f) {
  return write_float(f, 13, -6);
}

std::string write_f64(double d) {
  return write_float(d, 16, -5);
}

std::string write_string(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string write_compact(const Json& v) {
  std::string out;
  write_value(out, v, false, 0);
  return out;
}

std::string write_pretty(const Json& v) {
  std::string out;
  write_value(out, v, true, 0);
  return out;
}

}  // namespace ov::json
