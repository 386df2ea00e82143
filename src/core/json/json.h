// The strict JSON reader and the writers shared by the launcher and the engine.
//
// Everything read from disk, from the engine or from the page goes through this reader so that
// every malformed input is refused the same way, with the same message and position
// ("<message> at line L column C", columns counted in bytes).
#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace ov::json {

// Reads exactly one JSON value; only white space (space, tab, line feed, carriage return) may
// follow it. Nesting deeper than 127 arrays/objects is refused, a byte-order mark is not white
// space, and a key given twice keeps its last value. Integers stay integers: non-negative ones
// become unsigned, negative ones signed, everything with a fraction or exponent a double.
JsonResult parse(std::string_view text);

// How an error text names a value that was met: null, boolean `true`, integer `5`,
// floating point `1.5`, string "x", sequence, map.
std::string describe_found(const Json& v);

// "invalid type: <found>, expected <expected>".
std::string invalid_type(const Json& found, std::string_view expected);

// Compact JSON text: no white space at all. Object keys come out in the value's (sorted) order.
std::string write_compact(const Json& v);

// A value whose text is already written: both writers put `text` out unchanged, wherever the
// value stands. It is how a record that keeps its declared key order travels inside a Json
// (whose objects sort their keys), e.g. as a command's answer. `text` must be one compact JSON
// value; in-process readers get the value back with parse(write_compact(v)).
Json verbatim(std::string_view text);

// Two-space indented JSON text without a final line feed; empty arrays and objects stay "[]"
// and "{}".
std::string write_pretty(const Json& v);

// A JSON string literal: quotation mark and backslash escaped, \b \f \n \r \t for those
// controls, \u00xx (lower-case hex) for the other controls, everything else as its bytes.
std::string write_string(std::string_view s);

// The shortest text that reads back as the same 32-bit float, always with a fraction or an
// exponent (1.0, 0.24, -0.0, 1e-45, 3.4028235e38). Not-finite values give "null".
std::string write_f32(float f);

// The same for a 64-bit float.
std::string write_f64(double d);

}  // namespace ov::json
