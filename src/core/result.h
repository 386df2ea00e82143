// Errors as values: a command either yields a value or exactly one human-readable text.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

namespace ov {

// The one error text of a failed step, and for a failure of the system's the error number its
// text was made from (0 otherwise), so that a caller tells one failure from another by the number,
// never by comparing texts.
struct Error {
  std::string text;
  int os_error = 0;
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
  int os_error() const { return std::get<1>(data_).os_error; }
  Error take_error() && { return std::get<1>(std::move(data_)); }

 private:
  std::variant<T, Error> data_;
};

// "Nothing or one error text".
class [[nodiscard]] Status {
 public:
  Status() = default;
  Status(Error error) : error_(std::move(error.text)), os_error_(error.os_error), failed_(true) {}
  static Status success() { return Status(); }

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return error_; }
  // The system's error number of a failure of the system's; 0 for any other.
  int os_error() const { return os_error_; }
  // The failure again, as an Error to pass on.
  Error take_error() && { return Error{std::move(error_), os_error_}; }

 private:
  std::string error_;
  int os_error_ = 0;
  bool failed_ = false;
};

using Json = nlohmann::json;
// What a command body answers: a JSON value or one error text.
using JsonResult = Result<Json>;

}  // namespace ov
