// The streaming decoder behind the strict reader and the record readers.
//
// Records (settings, manifest, sessions, clean-up list) are read straight from the text by a
// field table, so a key given twice, a missing key or a wrong kind is reported at the place
// where the reader stood, and unknown keys are skipped without building their values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/json.h"
#include "core/result.h"

namespace ov::json {

// A failure of the reader. Errors about a whole record (missing or duplicate field, wrong
// number of elements) learn their position only when the record's reading has stopped.
struct DecodeError {
  std::string message;
  bool positioned = false;
  std::size_t line = 0;
  std::size_t column = 0;

  std::string text() const;
};

// "invalid length N, expected <expected>".
std::string invalid_length_text(std::size_t n, std::string_view expected);

// "unknown variant `<found>`, expected `a`", "… expected `a` or `b`", "… expected one of `a`,
// `b`, `c`": a word of a record that none of its known words is.
std::string unknown_variant_text(std::string_view found, std::span<const std::string_view> known);

class TextDecoder {
 public:
  explicit TextDecoder(std::string_view text) : text_(text) {}

  // Each reader skips leading white space and throws DecodeError.
  Json read_any();
  std::string read_string();
  bool read_bool();
  float read_f32();
  std::uint64_t read_u64();
  std::optional<std::string> read_optional_string();
  // Skips one value of any kind without building it.
  void ignore_value();

  // Compound values. begin_* consume the opening bracket or throw the invalid-type error.
  // next_element/next_key consume the separators; the end_* functions the closing bracket.
  // After a failure inside, the caller calls the matching abandon_* so that the position of a
  // record-level error is where the reading stopped.
  char begin_struct(std::string_view name);  // '[' or '{'; name as in "struct <name>"
  void begin_seq(std::string_view expected);
  bool next_element(bool& first);
  bool next_key(bool& first, std::string& key);
  void object_colon();
  void end_seq();
  void end_map();
  void abandon(char kind);
  void leave_nesting() { ++remaining_depth_; }

  // Only white space may follow.
  void end();

  // Gives an error without position the current position.
  DecodeError fix(DecodeError e) const;
  std::size_t offset() const { return index_; }

 private:
  struct Number {
    enum Kind { kUnsigned, kSigned, kFloat } kind;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };

  int peek() const {
    return index_ < text_.size() ? static_cast<unsigned char>(text_[index_]) : -1;
  }
  int peek_or_null() const { return index_ < text_.size() ? peek() : 0; }
  void eat() { ++index_; }
  int next_char() {
    return index_ < text_.size() ? static_cast<unsigned char>(text_[index_++]) : -1;
  }
  int parse_whitespace();

  DecodeError error(std::string message) const;       // at the current position
  DecodeError peek_error(std::string message) const;  // counting the byte looked at
  DecodeError error_at(std::size_t index, std::string message) const;
  DecodeError peek_invalid_type(std::string_view expected);
  void enter_nesting();

  void parse_ident(std::string_view rest);
  Number parse_integer(bool positive);
  Number parse_number(bool positive, std::uint64_t significand);
  double parse_decimal(bool positive, std::uint64_t significand, int exponent_before);
  double parse_decimal_overflow(bool positive, std::uint64_t significand, int exponent);
  double parse_exponent(bool positive, std::uint64_t significand, int starting_exp);
  double parse_exponent_overflow(bool positive, bool zero_significand, bool positive_exp);
  double parse_long_integer(bool positive, std::uint64_t significand);
  double f64_from_parts(bool positive, std::uint64_t significand, int exponent);
  Number read_number(std::string_view expected);

  void parse_str(std::string& out);
  void parse_escape(std::string& out);
  std::uint16_t decode_hex_escape();
  void ignore_str();
  void ignore_escape();
  void ignore_integer();
  void ignore_decimal();
  void ignore_exponent();

  std::string_view text_;
  std::size_t index_ = 0;
  int remaining_depth_ = 128;
};

// Typed readers of an already parsed value; errors carry no position.
std::string value_string(const Json& v);
bool value_bool(const Json& v);
float value_f32(const Json& v);
std::uint64_t value_u64(const Json& v);
std::optional<std::string> value_optional_string(const Json& v);

// One field of a record: its JSON key, whether it may be left out (then the record keeps
// what it had), and how its value is read from text and from a parsed value.
template <class R>
struct Field {
  const char* key;
  bool may_be_missing;
  void (*from_text)(TextDecoder&, R&);
  void (*from_value)(const Json&, R&);
};

inline std::string record_length_text(std::string_view name, std::size_t fields) {
  return "struct " + std::string(name) + " with " + std::to_string(fields) +
         (fields == 1 ? " element" : " elements");
}

// How many elements a record's array form must have.
enum class ArrayForm {
  AllFields,   // exactly one element per field
  MayEndEarly  // at most one per field; the fields after the last element keep what they had
};

// Reads a record from its object form (keys in any order, unknown keys skipped) or its array
// form (one element per field, in declared order).
template <class R>
void read_record(TextDecoder& d, std::string_view name, std::span<const Field<R>> fields, R& rec,
                 ArrayForm array_form = ArrayForm::AllFields) {
  const char kind = d.begin_struct(name);
  try {
    if (kind == '[') {
      bool first = true;
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!d.next_element(first)) {
          if (array_form == ArrayForm::MayEndEarly) break;
          throw DecodeError{invalid_length_text(i, record_length_text(name, fields.size()))};
        }
        fields[i].from_text(d, rec);
      }
    } else {
      std::uint64_t seen = 0;  // records have far fewer than 64 fields
      bool first = true;
      std::string key;
      while (d.next_key(first, key)) {
        std::size_t at = fields.size();
        for (std::size_t i = 0; i < fields.size(); ++i) {
          if (key == fields[i].key) {
            at = i;
            break;
          }
        }
        if (at == fields.size()) {
          d.object_colon();
          d.ignore_value();
          continue;
        }
        if (seen & (std::uint64_t{1} << at)) {
          throw DecodeError{"duplicate field `" + std::string(fields[at].key) + "`"};
        }
        seen |= std::uint64_t{1} << at;
        d.object_colon();
        fields[at].from_text(d, rec);
      }
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if (!(seen & (std::uint64_t{1} << i)) && !fields[i].may_be_missing) {
          throw DecodeError{"missing field `" + std::string(fields[i].key) + "`"};
        }
      }
    }
  } catch (DecodeError& e) {
    d.abandon(kind);
    throw d.fix(std::move(e));
  }
  if (kind == '[') {
    d.end_seq();
  } else {
    d.end_map();
  }
  d.leave_nesting();
}

// Reads an array of elements, each with read_element(d).
template <class T, class F>
std::vector<T> read_list(TextDecoder& d, F&& read_element) {
  d.begin_seq("a sequence");
  std::vector<T> out;
  try {
    bool first = true;
    while (d.next_element(first)) out.push_back(read_element(d));
  } catch (DecodeError& e) {
    d.abandon('[');
    throw d.fix(std::move(e));
  }
  d.end_seq();
  d.leave_nesting();
  return out;
}

// The same record rules on an already parsed value. An object cannot hold a key twice here,
// and its keys are visited in sorted order.
template <class R>
void read_record_value(const Json& v, std::string_view name, std::span<const Field<R>> fields,
                       R& rec, ArrayForm array_form = ArrayForm::AllFields) {
  const std::string expecting = "struct " + std::string(name);
  if (v.is_array()) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (i >= v.size()) {
        if (array_form == ArrayForm::MayEndEarly) break;
        throw DecodeError{invalid_length_text(i, record_length_text(name, fields.size()))};
      }
      fields[i].from_value(v[i], rec);
    }
    if (v.size() > fields.size()) {
      throw DecodeError{invalid_length_text(v.size(), "fewer elements in array")};
    }
    return;
  }
  if (!v.is_object()) throw DecodeError{invalid_type(v, expecting)};
  std::vector<bool> seen(fields.size(), false);
  for (auto it = v.begin(); it != v.end(); ++it) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (it.key() == fields[i].key) {
        seen[i] = true;
        fields[i].from_value(it.value(), rec);
        break;
      }
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!seen[i] && !fields[i].may_be_missing) {
      throw DecodeError{"missing field `" + std::string(fields[i].key) + "`"};
    }
  }
}

// Runs a text reader over the whole text: the value, then nothing but white space.
template <class T, class F>
Result<T> decode_text(std::string_view text, F&& read, bool whole = true) {
  TextDecoder d(text);
  try {
    T value = read(d);
    if (whole) d.end();
    return value;
  } catch (DecodeError& e) {
    return fail(d.fix(std::move(e)).text());
  }
}

template <class T, class F>
Result<T> decode_value(const Json& v, F&& read) {
  try {
    return read(v);
  } catch (DecodeError& e) {
    return fail(std::move(e.message));
  }
}

}  // namespace ov::json
