// One place that turns text from the engine or from disk into a JSON value, with the strict
// reader's positions and messages.
#pragma once

#include <string_view>

#include "core/result.h"

#if __has_include("core/json/json.h")
#include "core/json/json.h"
#define OV_HAVE_STRICT_JSON 1
#endif

namespace ov::runtime {

inline JsonResult parse_json_text(std::string_view text) {
#ifdef OV_HAVE_STRICT_JSON
  return ov::json::parse(text);
#else
  // A byte-order mark is not white space.
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return fail("expected value at line 1 column 1");
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return fail("invalid JSON");
  return value;
#endif
}

}  // namespace ov::runtime
