/*
 * Reads JSON text into Json values or typed fields through TextDecoder, which walks text_ by
 * index_ and throws DecodeError at the first fault. A line and column are worked out only when an
 * error is built, by counting up to the failing index. Numbers come out as unsigned, signed or
 * double, with separate paths once the 64-bit significand or the int exponent would overflow.
 * read_any counts nesting depth for arrays and objects, while ignore_value skips any value with
 * its own stack. The free functions at the end read the same kinds from an already parsed Json and
 * throw errors without a position.
 */
#include "core/json/decoder.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/json/utf8_check.h"

namespace ov::json {
namespace {

constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();
constexpr int kI32Max = std::numeric_limits<int>::max();

// Powers of ten 1e0..1e308, each the double nearest to it.
const std::array<double, 309>& powers_of_ten() {
  // Built once, on first use, by strtod on the texts "1e0" to "1e308", so the entry at index k is
  // the double for 10^k, which f64_from_parts looks up by decimal exponent.
  static const std::array<double, 309> table = [] {
    std::array<double, 309> t{};
    for (int i = 0; i < 309; ++i) t[i] = std::strtod(("1e" + std::to_string(i)).c_str(), nullptr);
    return t;
  }();
  return table;
}

bool u64_overflows(std::uint64_t a, std::uint64_t digit) {
  // True when a*10+digit would pass 2^64-1: kU64Max/10 is 1844674407370955161 and kU64Max%10 is 5,
  // so at that exact prefix only a digit from 6 to 9 overflows, and any larger prefix always does.
  return a >= kU64Max / 10 && (a > kU64Max / 10 || digit > kU64Max % 10);
}

bool i32_overflows(int a, int digit) {
  // Same test for int: kI32Max/10 is 214748364 and the last digit allowed at that prefix is 7.
  return a >= kI32Max / 10 && (a > kI32Max / 10 || digit > kI32Max % 10);
}

bool is_digit(int c) {
  return c >= '0' && c <= '9';
}

int hex_value(unsigned char c) {
  // Answers -1 for any non-hex byte, which decode_hex_escape turns into "invalid escape".
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that end the quick scan inside a string.
bool needs_attention(unsigned char c) {
  return c < 0x20 || c == '"' || c == '\\';
}

void append_utf8(std::string& out, std::uint32_t cp) {
  // Writes 1 to 4 UTF-8 bytes. For example, 0xE9 is below 0x800 and gives 0xC3 0xA9. Surrogate
  // halves never arrive alone, because parse_escape refuses a low half and combines a high half
  // with the next escape.
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

std::string DecodeError::text() const {
  if (!positioned) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string invalid_length_text(std::size_t n, std::string_view expected) {
  // For example, n = 3 gives "invalid length 3, expected " followed by the expected text.
  return "invalid length " + std::to_string(n) + ", expected " + std::string(expected);
}

std::string unknown_variant_text(std::string_view found, std::span<const std::string_view> known) {
  // Appended piece by piece: GCC 12 at -O3 takes `"…" + std::string` for an overlapping copy.
  std::string text = "unknown variant `";
  // Two names give "expected `a` or `b`", three or more give "expected one of `a`, `b`, `c`", one
  // gives just "expected `a`", and none leaves only "expected ".
  text += found;
  text += "`, expected ";
  if (known.size() > 2) text += "one of ";
  for (std::size_t i = 0; i < known.size(); ++i) {
    if (i > 0) text += known.size() == 2 ? " or " : ", ";
    text += '`';
    text += known[i];
    text += '`';
  }
  return text;
}

DecodeError TextDecoder::error_at(std::size_t index, std::string message) const {
  DecodeError e{std::move(message), true, 1, 0};
  for (std::size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++e.line;
      e.column = 0;
    } else {
      ++e.column;
    }
  }
  return e;
}

DecodeError TextDecoder::error(std::string message) const {
  // Positions the error at index_, so it counts every byte already consumed.
  return error_at(index_, std::move(message));
}

DecodeError TextDecoder::peek_error(std::string message) const {
  // Counts one byte further, so the peeked byte is included, but never past the end of the text.
  return error_at(std::min(text_.size(), index_ + 1), std::move(message));
}

DecodeError TextDecoder::fix(DecodeError e) const {
  // An error that already has a position passes unchanged; one without a position gets the current
  // one.
  if (e.positioned) return e;
  return error(std::move(e.message));
}

int TextDecoder::parse_whitespace() {
  // Skips only space, newline, tab and carriage return. It returns the first other byte without
  // consuming it, or a negative value at the end of the text.
  for (;;) {
    const int c = peek();
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
      eat();
    } else {
      return c;
    }
  }
}

void TextDecoder::end() {
  // Once the value is read, any byte other than whitespace is an error.
  if (parse_whitespace() >= 0) throw peek_error("trailing characters");
}

void TextDecoder::enter_nesting() {
  // The counter is lowered before the check, so opening the level that brings it to zero already
  // fails.
  if (--remaining_depth_ == 0) throw peek_error("recursion limit exceeded");
}

void TextDecoder::parse_ident(std::string_view rest) {
  // The first byte of the literal is already eaten. For example, "nul" at the end gives an EOF
  // error, while "nulx" gives "expected ident".
  for (char expected : rest) {
    const int c = next_char();
    if (c < 0) throw error("EOF while parsing a value");
    if (c != static_cast<unsigned char>(expected)) throw error("expected ident");
  }
}

// ---- numbers ----

TextDecoder::Number TextDecoder::parse_integer(bool positive) {
  // Any minus sign is already eaten. A leading zero may not be followed by a digit, so "01" fails
  // while "0.5" and "0e1" go on. Digits gather in a u64 until one more would overflow. For
  // example, "18446744073709551616" switches at its last digit to parse_long_integer and ends as a
  // double.
  const int next = next_char();
  if (next < 0) throw error("EOF while parsing a value");
  if (next == '0') {
    if (is_digit(peek_or_null())) throw peek_error("invalid number");
    return parse_number(positive, 0);
  }
  if (next >= '1' && next <= '9') {
    std::uint64_t significand = static_cast<std::uint64_t>(next - '0');
    for (;;) {
      const int c = peek_or_null();
      if (!is_digit(c)) return parse_number(positive, significand);
      const auto digit = static_cast<std::uint64_t>(c - '0');
      if (u64_overflows(significand, digit)) {
        Number n{Number::kFloat};
        n.f = parse_long_integer(positive, significand);
        return n;
      }
      eat();
      significand = significand * 10 + digit;
    }
  }
  throw error("invalid number");
}

TextDecoder::Number TextDecoder::parse_number(bool positive, std::uint64_t significand) {
  // Whatever follows the integer digits decides the kind: a point or an exponent makes a double,
  // and otherwise the number is an integer.
  const int c = peek_or_null();
  Number n{Number::kFloat};
  if (c == '.') {
    n.f = parse_decimal(positive, significand, 0);
  } else if (c == 'e' || c == 'E') {
    n.f = parse_exponent(positive, significand, 0);
  } else if (positive) {
    n.kind = Number::kUnsigned;
    n.u = significand;
  } else {
    // Too large for a signed integer, and minus zero, become floats.
    const auto neg = static_cast<std::int64_t>(0 - significand);
    if (neg >= 0) {
      n.f = -static_cast<double>(significand);
    } else {
      n.kind = Number::kSigned;
      n.i = neg;
    }
  }
  return n;
}

double TextDecoder::parse_decimal(bool positive, std::uint64_t significand, int exponent_before) {
  // Each digit after the point lowers the exponent by one, so "1.25" ends with significand 125 and
  // exponent -2.
  eat();  // '.'
  int exponent_after = 0;
  for (int c = peek_or_null(); is_digit(c); c = peek_or_null()) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (u64_overflows(significand, digit)) {
      return parse_decimal_overflow(positive, significand, exponent_before + exponent_after);
    }
    eat();
    significand = significand * 10 + digit;
    --exponent_after;
  }
  // The reference only checks the combined exponent, so a point right after an integer too long
  // for 64 bits passes; kept so both sides accept the same texts.
  const int exponent = exponent_before + exponent_after;
  // When no digit follows the point, the exponent stays at zero: "1.x" reports an invalid number
  // and "1." at the end reports EOF.
  if (exponent == 0) {
    if (peek() >= 0) throw peek_error("invalid number");
    throw peek_error("EOF while parsing a value");
  }
  const int c = peek_or_null();
  if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent);
  return f64_from_parts(positive, significand, exponent);
}

double TextDecoder::parse_decimal_overflow(bool positive, std::uint64_t significand, int exponent) {
  // Digits past what the significand can hold are dropped.
  while (is_digit(peek_or_null())) eat();
  const int c = peek_or_null();
  if (c == 'e' || c == 'E') return parse_exponent(positive, significand, exponent);
  return f64_from_parts(positive, significand, exponent);
}

double TextDecoder::parse_exponent(bool positive, std::uint64_t significand, int starting_exp) {
  // The sign is optional, but at least one digit must follow. An exponent that outgrows int goes
  // to parse_exponent_overflow.
  eat();  // 'e' or 'E'
  bool positive_exp = true;
  if (peek_or_null() == '+') {
    eat();
  } else if (peek_or_null() == '-') {
    eat();
    positive_exp = false;
  }
  const int next = next_char();
  if (next < 0) throw error("EOF while parsing a value");
  if (!is_digit(next)) throw error("invalid number");
  int exp = next - '0';
  for (int c = peek_or_null(); is_digit(c); c = peek_or_null()) {
    eat();
    const int digit = c - '0';
    if (i32_overflows(exp, digit)) {
      return parse_exponent_overflow(positive, significand == 0, positive_exp);
    }
    exp = exp * 10 + digit;
  }
  // This is summed in long long so that adding the decimal shift cannot overflow int, and it is
  // then clamped into int range.
  long long final_exp = positive_exp ? static_cast<long long>(starting_exp) + exp
                                     : static_cast<long long>(starting_exp) - exp;
  final_exp = std::clamp<long long>(final_exp, std::numeric_limits<int>::min(), kI32Max);
  return f64_from_parts(positive, significand, static_cast<int>(final_exp));
}

double TextDecoder::parse_exponent_overflow(bool positive, bool zero_significand,
                                            bool positive_exp) {
  if (!zero_significand && positive_exp) throw error("number out of range");
  while (is_digit(peek_or_null())) eat();
  return positive ? 0.0 : -0.0;
}

double TextDecoder::parse_long_integer(bool positive, std::uint64_t significand) {
  // Each digit beyond 64 bits is dropped but raises the exponent by one. "18446744073709551616"
  // keeps 1844674407370955161 with exponent 1, and a following point or exponent continues from
  // that shift.
  int exponent = 0;
  for (;;) {
    const int c = peek_or_null();
    if (is_digit(c)) {
      eat();
      ++exponent;
    } else if (c == '.') {
      return parse_decimal(positive, significand, exponent);
    } else if (c == 'e' || c == 'E') {
      return parse_exponent(positive, significand, exponent);
    } else {
      return f64_from_parts(positive, significand, exponent);
    }
  }
}

double TextDecoder::f64_from_parts(bool positive, std::uint64_t significand, int exponent) {
  // Deliberately the reference reader's fast conversion (not always the nearest double), so
  // that values read here match what the other side of each file reads.
  const auto& pow10 = powers_of_ten();
  double f = static_cast<double>(significand);
  for (;;) {
    // The exponent is negated through long long so that INT_MIN is not negated inside int.
    const std::uint64_t magnitude =
        exponent < 0 ? static_cast<std::uint64_t>(-static_cast<long long>(exponent))
                     : static_cast<std::uint64_t>(exponent);
    if (magnitude < pow10.size()) {
      if (exponent >= 0) {
        f *= pow10[magnitude];
        if (std::isinf(f)) throw error("number out of range");
      } else {
        f /= pow10[magnitude];
      }
      break;
    }
    // A zero significand ends the loop before the range check, so "0e400" gives 0.
    if (f == 0.0) break;
    if (exponent >= 0) throw error("number out of range");
    // Very negative exponents are brought into table range in steps of 308. For example, -400
    // divides once by 1e308 and then by 1e92.
    f /= 1e308;
    exponent += 308;
  }
  return positive ? f : -f;
}

// ---- strings ----

std::uint16_t TextDecoder::decode_hex_escape() {
  // Needs four bytes. If the text is too short, index_ moves to the end so the EOF error points
  // there. A bad hex byte is consumed before the throw, so the error points just past it.
  if (index_ + 4 > text_.size()) {
    index_ = text_.size();
    throw error("EOF while parsing a string");
  }
  std::uint16_t n = 0;
  for (int k = 0; k < 4; ++k) {
    const int v = hex_value(static_cast<unsigned char>(text_[index_]));
    ++index_;
    if (v < 0) throw error("invalid escape");
    n = static_cast<std::uint16_t>((n << 4) + v);
  }
  return n;
}

void TextDecoder::parse_escape(std::string& out) {
  const int ch = next_char();
  if (ch < 0) throw error("EOF while parsing a string");
  switch (ch) {
    case '"':
      out += '"';
      return;
    case '\\':
      out += '\\';
      return;
    case '/':
      out += '/';
      return;
    case 'b':
      out += '\b';
      return;
    case 'f':
      out += '\f';
      return;
    case 'n':
      out += '\n';
      return;
    case 'r':
      out += '\r';
      return;
    case 't':
      out += '\t';
      return;
    case 'u':
      break;
    default:
      throw error("invalid escape");
  }
  const std::uint16_t n1 = decode_hex_escape();
  if (n1 >= 0xDC00 && n1 <= 0xDFFF) throw error("lone leading surrogate in hex escape");
  if (n1 >= 0xD800 && n1 <= 0xDBFF) {
    // A character outside the basic plane comes as two escapes of a surrogate pair.
    int c = next_char();
    if (c < 0) throw error("EOF while parsing a string");
    if (c != '\\') throw error("unexpected end of hex escape");
    c = next_char();
    if (c < 0) throw error("EOF while parsing a string");
    if (c != 'u') throw error("unexpected end of hex escape");
    const std::uint16_t n2 = decode_hex_escape();
    if (n2 < 0xDC00 || n2 > 0xDFFF) throw error("lone leading surrogate in hex escape");
    append_utf8(out, ((static_cast<std::uint32_t>(n1 - 0xD800) << 10) | (n2 - 0xDC00)) + 0x10000);
    return;
  }
  append_utf8(out, n1);
}

void TextDecoder::parse_str(std::string& out) {
  // The opening quote is already eaten. Runs of plain bytes are copied in bulk between escapes.
  // Bytes of 0x80 and above pass the scan and are checked only once the closing quote is reached.
  out.clear();
  std::size_t start = index_;
  for (;;) {
    while (index_ < text_.size() && !needs_attention(static_cast<unsigned char>(text_[index_]))) {
      ++index_;
    }
    if (index_ == text_.size()) throw error("EOF while parsing a string");
    const char c = text_[index_];
    if (c == '"') {
      out.append(text_.substr(start, index_ - start));
      ++index_;
      // Escapes always give whole characters, so checking the result checks the raw bytes.
      if (!is_valid_utf8(out)) throw error("invalid unicode code point");
      return;
    }
    if (c == '\\') {
      out.append(text_.substr(start, index_ - start));
      ++index_;
      parse_escape(out);
      start = index_;
      continue;
    }
    // The control byte is consumed first, so the error position points at it.
    ++index_;
    throw error("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

void TextDecoder::ignore_escape() {
  const int ch = next_char();
  if (ch < 0) throw error("EOF while parsing a string");
  switch (ch) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return;
    case 'u':
      decode_hex_escape();
      return;
    default:
      throw error("invalid escape");
  }
}

void TextDecoder::ignore_str() {
  // Skips a string without building it. Raw bytes are not checked as UTF-8 here.
  for (;;) {
    while (index_ < text_.size() && !needs_attention(static_cast<unsigned char>(text_[index_]))) {
      ++index_;
    }
    if (index_ == text_.size()) throw error("EOF while parsing a string");
    const char c = text_[index_];
    if (c == '"') {
      ++index_;
      return;
    }
    if (c == '\\') {
      ++index_;
      ignore_escape();
      continue;
    }
    throw error("control character (\\u0000-\\u001F) found while parsing a string");
  }
}

// ---- skipping ----

void TextDecoder::ignore_integer() {
  // Applies the same leading-zero rule as parse_integer, with no length limit because no value is
  // gathered. At the end of the text c is 0, which reports an invalid number.
  const int c = index_ < text_.size() ? next_char() : 0;
  if (c == '0') {
    if (is_digit(peek_or_null())) throw peek_error("invalid number");
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek_or_null())) eat();
  } else {
    throw error("invalid number");
  }
  const int n = peek_or_null();
  if (n == '.') {
    ignore_decimal();
  } else if (n == 'e' || n == 'E') {
    ignore_exponent();
  }
}

void TextDecoder::ignore_decimal() {
  // At least one digit must follow the point.
  eat();
  bool at_least_one_digit = false;
  while (is_digit(peek_or_null())) {
    eat();
    at_least_one_digit = true;
  }
  if (!at_least_one_digit) throw peek_error("invalid number");
  const int n = peek_or_null();
  if (n == 'e' || n == 'E') ignore_exponent();
}

void TextDecoder::ignore_exponent() {
  // Eats the 'e' or 'E' and an optional sign, then requires at least one digit; the end of the
  // text counts as a non-digit.
  eat();
  const int sign = peek_or_null();
  if (sign == '+' || sign == '-') eat();
  const int c = index_ < text_.size() ? next_char() : 0;
  if (!is_digit(c)) throw error("invalid number");
  while (is_digit(peek_or_null())) eat();
}

void TextDecoder::ignore_value() {
  // An explicit stack: skipped values have no nesting limit and must not use the call stack.
  std::string frames;
  std::optional<char> enclosing;
  for (;;) {
    const int peeked = parse_whitespace();
    if (peeked < 0) throw peek_error("EOF while parsing a value");
    std::optional<char> frame;
    switch (peeked) {
      case 'n':
        eat();
        parse_ident("ull");
        break;
      case 't':
        eat();
        parse_ident("rue");
        break;
      case 'f':
        eat();
        parse_ident("alse");
        break;
      case '-':
        eat();
        ignore_integer();
        break;
      case '"':
        eat();
        ignore_str();
        break;
      case '[':
      case '{':
        if (enclosing) frames += *enclosing;
        enclosing.reset();
        eat();
        frame = static_cast<char>(peeked);
        break;
      default:
        if (is_digit(peeked)) {
          ignore_integer();
          break;
        }
        throw peek_error("expected value");
    }

    // A container that was just opened may close at once but may not start with a comma. After a
    // value, either a comma or the closing bracket must follow.
    bool accept_comma;
    char current;
    if (frame) {
      accept_comma = false;
      current = *frame;
    } else if (enclosing) {
      accept_comma = true;
      current = *enclosing;
      enclosing.reset();
    } else if (!frames.empty()) {
      accept_comma = true;
      current = frames.back();
      frames.pop_back();
    } else {
      return;
    }

    for (;;) {
      const int c = parse_whitespace();
      if (c == ',' && accept_comma) {
        eat();
        break;
      }
      const bool closes = (c == ']' && current == '[') || (c == '}' && current == '{');
      if (!closes) {
        if (c < 0) {
          throw peek_error(current == '[' ? "EOF while parsing a list"
                                          : "EOF while parsing an object");
        }
        if (accept_comma) {
          throw peek_error(current == '[' ? "expected `,` or `]`" : "expected `,` or `}`");
        }
        // A container that was just opened has content, so the loop goes on to read that content.
        break;
      }
      eat();
      if (frames.empty()) return;
      current = frames.back();
      frames.pop_back();
      accept_comma = true;
    }

    // Inside an object, a string key and a colon must come before every value, including the
    // first.
    if (current == '{') {
      const int k = parse_whitespace();
      if (k < 0) throw peek_error("EOF while parsing an object");
      if (k != '"') throw peek_error("key must be a string");
      eat();
      ignore_str();
      const int colon = parse_whitespace();
      if (colon < 0) throw peek_error("EOF while parsing an object");
      if (colon != ':') throw peek_error("expected `:`");
      eat();
    }
    enclosing = current;
  }
}

// ---- compound values ----

bool TextDecoder::next_element(bool& first) {
  // Answers true when another element follows, leaving the closing ']' for end_seq. A comma is
  // required between elements and refused before the first, and "[1,]" gives "trailing comma".
  int c = parse_whitespace();
  if (c == ']') return false;
  if (c == ',' && !first) {
    eat();
    c = parse_whitespace();
  } else if (c >= 0) {
    if (!first) throw peek_error("expected `,` or `]`");
    first = false;
  } else {
    throw peek_error("EOF while parsing a list");
  }
  if (c == ']') throw peek_error("trailing comma");
  if (c < 0) throw peek_error("EOF while parsing a value");
  return true;
}

bool TextDecoder::next_key(bool& first, std::string& key) {
  // Works like next_element but for objects, and reads each key into key through parse_str.
  int c = parse_whitespace();
  if (c == '}') return false;
  if (c == ',' && !first) {
    eat();
    c = parse_whitespace();
  } else if (c >= 0) {
    if (!first) throw peek_error("expected `,` or `}`");
    first = false;
  } else {
    throw peek_error("EOF while parsing an object");
  }
  if (c == '"') {
    eat();
    parse_str(key);
    return true;
  }
  if (c == '}') throw peek_error("trailing comma");
  if (c < 0) throw peek_error("EOF while parsing a value");
  throw peek_error("key must be a string");
}

void TextDecoder::object_colon() {
  const int c = parse_whitespace();
  if (c == ':') {
    eat();
    return;
  }
  if (c < 0) throw peek_error("EOF while parsing an object");
  throw peek_error("expected `:`");
}

void TextDecoder::end_seq() {
  // A comma here means more elements than the caller read: followed by ']' it reports a trailing
  // comma, otherwise trailing characters.
  const int c = parse_whitespace();
  if (c == ']') {
    eat();
    return;
  }
  if (c == ',') {
    eat();
    if (parse_whitespace() == ']') throw peek_error("trailing comma");
    throw peek_error("trailing characters");
  }
  if (c < 0) throw peek_error("EOF while parsing a list");
  throw peek_error("trailing characters");
}

void TextDecoder::end_map() {
  // A comma here always reports a trailing comma.
  const int c = parse_whitespace();
  if (c == '}') {
    eat();
    return;
  }
  if (c == ',') throw peek_error("trailing comma");
  if (c < 0) throw peek_error("EOF while parsing an object");
  throw peek_error("trailing characters");
}

void TextDecoder::abandon(char kind) {
  // The reference reader still looks for the closing bracket after a failure inside; only the
  // position it reaches matters, its own complaint is dropped.
  try {
    if (kind == '[') {
      end_seq();
    } else {
      end_map();
    }
  } catch (const DecodeError&) {
  }
}

DecodeError TextDecoder::peek_invalid_type(std::string_view expected) {
  const std::string tail = ", expected " + std::string(expected);
  std::string found;
  // Scalars are consumed so the error points past them and describe_found can name the value.
  // Containers are named without being consumed. A malformed scalar throws its own error instead.
  switch (peek_or_null()) {
    case 'n':
      eat();
      parse_ident("ull");
      found = "null";
      break;
    case 't':
      eat();
      parse_ident("rue");
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      parse_ident("alse");
      found = "boolean `false`";
      break;
    case '-':
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9': {
      const bool positive = peek_or_null() != '-';
      if (!positive) eat();
      const Number n = parse_integer(positive);
      Json j = n.kind == Number::kUnsigned ? Json(n.u)
               : n.kind == Number::kSigned ? Json(n.i)
                                           : Json(n.f);
      found = describe_found(j);
      break;
    }
    case '"': {
      eat();
      std::string s;
      parse_str(s);
      found = describe_found(Json(std::move(s)));
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      return peek_error("expected value");
  }
  return error("invalid type: " + found + tail);
}

char TextDecoder::begin_struct(std::string_view name) {
  // Either an array or an object may hold a struct, and the bracket returned tells the caller
  // which form it got.
  const int c = parse_whitespace();
  if (c < 0) throw peek_error("EOF while parsing a value");
  if (c != '[' && c != '{') throw peek_invalid_type("struct " + std::string(name));
  enter_nesting();
  eat();
  return static_cast<char>(c);
}

void TextDecoder::begin_seq(std::string_view expected) {
  const int c = parse_whitespace();
  if (c < 0) throw peek_error("EOF while parsing a value");
  if (c != '[') throw peek_invalid_type(expected);
  enter_nesting();
  eat();
}

// ---- scalar readers ----

Json TextDecoder::read_any() {
  // Arrays and objects recurse through read_any. Each one costs a nesting level, which is given
  // back only after its closing bracket.
  const int c = parse_whitespace();
  if (c < 0) throw peek_error("EOF while parsing a value");
  switch (c) {
    case 'n':
      eat();
      parse_ident("ull");
      return Json(nullptr);
    case 't':
      eat();
      parse_ident("rue");
      return Json(true);
    case 'f':
      eat();
      parse_ident("alse");
      return Json(false);
    case '"': {
      eat();
      std::string s;
      parse_str(s);
      return Json(std::move(s));
    }
    case '[': {
      enter_nesting();
      eat();
      Json arr = Json::array();
      bool first = true;
      try {
        while (next_element(first)) arr.push_back(read_any());
      } catch (DecodeError& e) {
        // On a failure inside, the closing bracket is still looked for, and then the error gets a
        // position if it has none.
        abandon('[');
        throw fix(std::move(e));
      }
      end_seq();
      leave_nesting();
      return arr;
    }
    case '{': {
      enter_nesting();
      eat();
      Json obj = Json::object();
      bool first = true;
      std::string key;
      try {
        while (next_key(first, key)) {
          object_colon();
          obj[key] = read_any();  // a repeated key keeps its last value
        }
      } catch (DecodeError& e) {
        abandon('{');
        throw fix(std::move(e));
      }
      end_map();
      leave_nesting();
      return obj;
    }
    default:
      break;
  }
  // The minus sign is eaten here, and parse_integer gets only the sign.
  if (c == '-' || is_digit(c)) {
    if (c == '-') eat();
    const Number n = parse_integer(c != '-');
    if (n.kind == Number::kUnsigned) return Json(n.u);
    if (n.kind == Number::kSigned) return Json(n.i);
    return Json(n.f);
  }
  throw peek_error("expected value");
}

std::string TextDecoder::read_string() {
  const int c = parse_whitespace();
  if (c < 0) throw peek_error("EOF while parsing a value");
  if (c != '"') throw peek_invalid_type("a string");
  eat();
  std::string s;
  parse_str(s);
  return s;
}

bool TextDecoder::read_bool() {
  const int c = parse_whitespace();
  if (c < 0) throw peek_error("EOF while parsing a value");
  if (c == 't') {
    eat();
    parse_ident("rue");
    return true;
  }
  if (c == 'f') {
    eat();
    parse_ident("alse");
    return false;
  }
  throw peek_invalid_type("a boolean");
}

TextDecoder::Number TextDecoder::read_number(std::string_view expected) {
  // expected names the wanted type in the invalid-type error when the next value is not a number.
  const int c = parse_whitespace();
  if (c < 0) throw peek_error("EOF while parsing a value");
  if (c == '-') {
    eat();
    return parse_integer(false);
  }
  if (is_digit(c)) return parse_integer(true);
  throw peek_invalid_type(expected);
}

float TextDecoder::read_f32() {
  const Number n = read_number("f32");
  // Narrows any of the three kinds to float.
  if (n.kind == Number::kUnsigned) return static_cast<float>(n.u);
  if (n.kind == Number::kSigned) return static_cast<float>(n.i);
  return static_cast<float>(n.f);
}

std::uint64_t TextDecoder::read_u64() {
  const Number n = read_number("u64");
  if (n.kind == Number::kUnsigned) return n.u;
  // A negative integer is an invalid value and a double an invalid type. For example, "-1" gives
  // "invalid value: integer `-1`, expected u64".
  if (n.kind == Number::kSigned) {
    throw error("invalid value: integer `" + std::to_string(n.i) + "`, expected u64");
  }
  throw error("invalid type: " + describe_found(Json(n.f)) + ", expected u64");
}

std::optional<std::string> TextDecoder::read_optional_string() {
  // Only 'n' is taken as null; "nul" or "nope" then fails in parse_ident.
  if (parse_whitespace() == 'n') {
    eat();
    parse_ident("ull");
    return std::nullopt;
  }
  return read_string();
}

// ---- readers of parsed values ----

std::string value_string(const Json& v) {
  // The readers of parsed values throw DecodeError with only a message, so text() shows no
  // position.
  if (!v.is_string()) throw DecodeError{invalid_type(v, "a string")};
  return v.get<std::string>();
}

bool value_bool(const Json& v) {
  if (!v.is_boolean()) throw DecodeError{invalid_type(v, "a boolean")};
  return v.get<bool>();
}

float value_f32(const Json& v) {
  // Accepts every kind of number, narrowing each one to float.
  if (v.is_number_unsigned()) return static_cast<float>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<float>(v.get<std::int64_t>());
  if (v.is_number_float()) return static_cast<float>(v.get<double>());
  throw DecodeError{invalid_type(v, "f32")};
}

std::uint64_t value_u64(const Json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  // A negative integer is an invalid value, while a double or any other kind is an invalid type.
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= 0) return static_cast<std::uint64_t>(i);
    throw DecodeError{"invalid value: integer `" + std::to_string(i) + "`, expected u64"};
  }
  throw DecodeError{invalid_type(v, "u64")};
}

std::optional<std::string> value_optional_string(const Json& v) {
  if (v.is_null()) return std::nullopt;
  return value_string(v);
}

JsonResult parse(std::string_view text) {
  // Reads the whole text as one value of any kind through read_any.
  return decode_text<Json>(text, [](TextDecoder& d) { return d.read_any(); });
}

}  // namespace ov::json
