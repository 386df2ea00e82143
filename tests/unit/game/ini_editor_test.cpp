#include "game/ini_editor.h"

#include <gtest/gtest.h>

namespace ov {
namespace {

const IniPairs kThree = {
    {"sg.ShadowQuality", "1"}, {"sg.TextureQuality", "2"}, {"sg.EffectsQuality", "1"}};

struct IniCase {
  const char* name;
  std::string input;
  std::string section;
  IniPairs pairs;
  std::string expected;
};

TEST(SetIniValues, Table) {
  const IniCase cases[] = {
      {"worked example with CRLF and no final line end",
       "[ScalabilityGroups]\r\nsg.ShadowQuality=3\r\n; note\r\nSG.TEXTUREQUALITY = 3\r\n\r\n"
       "[Other]\r\nx=1",
       "ScalabilityGroups", kThree,
       "[ScalabilityGroups]\n; note\n\nsg.ShadowQuality=1\nsg.TextureQuality=2\n"
       "sg.EffectsQuality=1\n[Other]\nx=1\n"},
      {"empty input", "", "S", {{"x", "1"}}, "\n[S]\nx=1\n"},
      {"missing section added after a last line without line end",
       "[A]\na=1",
       "S",
       {{"x", "1"}},
       "[A]\na=1\n\n[S]\nx=1\n"},
      {"header in other letter case keeps its own case",
       "[scalabilitygroups]\nsg.shadowquality=3\n",
       "ScalabilityGroups",
       {{"sg.ShadowQuality", "1"}},
       "[scalabilitygroups]\nsg.ShadowQuality=1\n"},
      {"header with trailing comment is another section",
       "[S] ; c\nx=0\n",
       "S",
       {{"x", "1"}},
       "[S] ; c\nx=0\n\n[S]\nx=1\n"},
      {"spaces inside brackets are another section",
       "[ S ]\nx=0\n",
       "S",
       {{"x", "1"}},
       "[ S ]\nx=0\n\n[S]\nx=1\n"},
      {"keys outside the section stay",
       "x=0\n[A]\nx=0\n[S]\nx=0\n",
       "S",
       {{"x", "1"}},
       "x=0\n[A]\nx=0\n[S]\nx=1\n"},
      {"byte-order mark keeps the first header from being one",
       "\xEF\xBB\xBF[S]\nx=0\n",
       "S",
       {{"x", "1"}},
       "\xEF\xBB\xBF[S]\nx=0\n\n[S]\nx=1\n"},
      {"more than a key before '=' or no '=' does not match",
       "[S]\nx y = 1\nx\n",
       "S",
       {{"x", "1"}},
       "[S]\nx y = 1\nx\nx=1\n"},
      {"comment marks are part of the key",
       "[S]\n;x=0\n#x=0\n",
       "S",
       {{"x", "1"}},
       "[S]\n;x=0\n#x=0\nx=1\n"},
      {"every duplicate of a key goes",
       "[S]\nx=0\ny=5\nX=2\n",
       "S",
       {{"x", "1"}},
       "[S]\ny=5\nx=1\n"},
      {"last section gets its pairs after its last line",
       "[A]\n[S]\nk=v\n\n",
       "S",
       {{"x", "1"}, {"y", "2"}},
       "[A]\n[S]\nk=v\n\nx=1\ny=2\n"},
      {"lone carriage return stays in its line",
       "[S]\na=1\rb\n",
       "S",
       {{"x", "1"}},
       "[S]\na=1\rb\nx=1\n"},
      {"repeated target header merges into the first",
       "[S]\nx=0\na=1\n[B]\nb=1\n[s]\nx=5\nc=3\n",
       "S",
       {{"x", "1"}},
       "[S]\na=1\nc=3\nx=1\n[B]\nb=1\n"},
      {"indented header counts", "  [S]  \nx=0\n", "S", {{"x", "1"}}, "  [S]  \nx=1\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(set_ini_values(c.input, c.section, c.pairs), c.expected) << c.name;
  }
}

TEST(SetIniValues, RunningTwiceEqualsOnce) {
  const std::string inputs[] = {
      "", "[ScalabilityGroups]\r\nsg.ShadowQuality=3\r\n[Other]\r\nx=1",
      "[A]\n[ScalabilityGroups]\nq=1\n[scalabilitygroups]\nsg.texturequality=0\n"};
  for (const auto& input : inputs) {
    auto once = set_ini_values(input, "ScalabilityGroups", kThree);
    EXPECT_EQ(set_ini_values(once, "ScalabilityGroups", kThree), once) << input;
  }
}

TEST(AppendIniPairs, WritesPairsAsGiven) {
  std::string out = "x";
  append_ini_pairs({{"a b", " c "}, {"d", ""}}, out);
  EXPECT_EQ(out, "xa b= c \nd=\n");
  append_ini_pairs({}, out);
  EXPECT_EQ(out, "xa b= c \nd=\n");
}

}  // namespace
}  // namespace ov
