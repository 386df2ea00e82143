#include "core/fill_text.h"

#include <gtest/gtest.h>

namespace ov {
namespace {

// A value is put in as it is, never read again for names of its own; what is not a name of the
// given values stays as written, so a text with a brace of its own keeps it.
TEST(FillText, PutsEachValueInItsPlaceAndLeavesTheRest) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"Hash mismatch: {path}", "Hash mismatch: /g/a {b}.pak"},
      {"{path} and {path} again", "/g/a {b}.pak and /g/a {b}.pak again"},
      {"{count} of {total}", "3 of {total}"},
      {"no names here", "no names here"},
      {"an open { brace", "an open { brace"},
      {"ends open {path", "ends open {path"},
      {"{}", "{}"},
      {"", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(fill_text(c.text, {{"path", "/g/a {b}.pak"}, {"count", "3"}}), c.want) << c.text;
}

}  // namespace
}  // namespace ov
