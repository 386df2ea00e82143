/*
 * Thin wrappers that turn already parsed Json values into typed command arguments, each handing
 * one value_* reader to decode_value to get a Result. read_optional_bool_arg answers an empty
 * optional for null before trying the boolean reader.
 */
#include "core/json/args.h"

#include "core/json/decoder.h"

namespace ov::json {

Result<std::string> read_string_arg(const Json& v) {
  return decode_value<std::string>(v, [](const Json& j) { return value_string(j); });
}

Result<bool> read_bool_arg(const Json& v) {
  return decode_value<bool>(v, [](const Json& j) { return value_bool(j); });
}

Result<std::uint64_t> read_count_arg(const Json& v) {
  return decode_value<std::uint64_t>(v, [](const Json& j) { return value_u64(j); });
}

Result<std::optional<bool>> read_optional_bool_arg(const Json& v) {
  if (v.is_null()) return std::optional<bool>();
  auto r = read_bool_arg(v);
  if (!r.ok()) return std::move(r).take_error();
  return std::optional<bool>(r.value());
}

}  // namespace ov::json
