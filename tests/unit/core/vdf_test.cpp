#include "core/vdf.h"

#include <gtest/gtest.h>

namespace ov {
namespace {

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
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tokenize_vdf(c.text), c.tokens) << c.name;
  }
}

}  // namespace
}  // namespace ov
