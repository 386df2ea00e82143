// Errors as values: a command either yields a value or exactly one human-readable text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace ov {

// The one error text of a failed step.
struct Error {
  std::string text;
};

inline Error fail(std::string text) {
  return Error{std::move(text)};
}
inline Error fail(std::string_view text) {
  return Error{std::string(text)};
}
inline Error fail(const char* text) {
  return Error{text};
}

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : data_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : data_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return data_.index() == 0; }
  explicit operator bool() const { return ok(); }

  const T& value() const& { return std::get<0>(data_); }
  T& value() & { return std::get<0>(data_); }
  T&& value() && { return std::get<0>(std::move(data_)); }
  const T* operator->() const { return &std::get<0>(data_); }
  const T& operator*() const& { return std::get<0>(data_); }
  T value_or(T fallback) && { return ok() ? std::get<0>(std::move(data_)) : std::move(fallback); }

  const std::string& error() const { return std::get<1>(data_).text; }
  Error take_error() && { return std::get<1>(std::move(data_)); }

 private:
  std::variant<T, Error> data_;
};

// "Nothing or one error text".
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error.text)), failed_(true) {}
  static Status success() { return Status(); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }

 private:
  std::string error_;
  bool failed_ = false;
};

using Json = nlohmann::json;
// What a command body answers: a JSON value or one error text.
using JsonResult = Result<Json>;

}  // namespace ov
