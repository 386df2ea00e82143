/*
 * Checks tokenize_vdf through a table: all_tokens drains the returned VdfTokens with next, and
 * each case lists the tokens its text must yield. Only quoted strings and braces yield tokens, and
 * the cases pin down escapes, unterminated strings and a byte-order mark.
 */
#include "core/vdf.h"

#include <gtest/gtest.h>

namespace ov {
namespace {

std::vector<std::string> all_tokens(std::string_view text) {
  std::vector<std::string> out;
  VdfTokens tokens = tokenize_vdf(text);
  // The same string is passed to next every time, so next must overwrite it, not append; the last
  // table case, a long token followed by short ones, checks that.
  for (std::string token; tokens.next(token);) out.push_back(token);
  return out;
}

struct VdfCase {
  const char* name;
  std::string text;
  std::vector<std::string> tokens;
};

TEST(TokenizeVdf, Table) {
  const VdfCase cases[] = {
      {"empty text", "", {}},
      {"unquoted words give nothing", "key value\n", {}},
      {"key value block", "\"a\"\n{\n\t\"k\"\t\t\"v\"\n}\n", {"a", "{", "k", "v", "}"}},
      {"escaped quote and backslash", R"("x\"y\\z")", {"x\"y\\z"}},
      {"other escapes stay", R"("a\nb")", {"a\\nb"}},
      {"backslash at end of text", "\"ab\\", {"ab\\"}},
      {"unterminated string", "\"abc def", {"abc def"}},
      {"quoted brace reads as brace", "\"{\" }", {"{", "}"}},
      {"empty quoted string", "\"\" \"x\"", {"", "x"}},
      {"string after a comment", "// note \"c\"\n\"d\"", {"c", "d"}},
      {"byte-order mark skipped", "\xEF\xBB\xBF\"a\"", {"a"}},
      {"braces inside strings are text", "\"a{b}\"", {"a{b}"}},
      {"multi-byte text kept", "\"Nguyễn\"", {"Nguyễn"}},
      {"escaped quote before end", "\"a\\\"", {"a\""}},
      {"a token's storage is reused",
       "\"long enough to leave the small buffer\"{\"\"",
       {"long enough to leave the small buffer", "{", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(all_tokens(c.text), c.tokens) << c.name;
  }
}

}  // namespace
}  // namespace ov
