// Typed command arguments taken from an already parsed value; errors carry no position.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"

namespace ov::json {

// "invalid type: integer `1`, expected a string" for anything but a JSON string.
Result<std::string> read_string_arg(const Json& v);

// "invalid type: string \"x\", expected a boolean" for anything but true or false.
Result<bool> read_bool_arg(const Json& v);

// "invalid type: string \"x\", expected u64" (or "invalid value: integer `-1`, expected u64") for
// anything but a non-negative integer.
Result<std::uint64_t> read_count_arg(const Json& v);

// An optional flag: null gives no value; otherwise the rules of read_bool_arg.
Result<std::optional<bool>> read_optional_bool_arg(const Json& v);

}  // namespace ov::json
