#include "update/version.h"

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(VersionTriple, ParsesOnlyThreeUnsignedNumbers) {
  struct Case {
    const char* text;
    std::optional<VersionTriple> expected;
  };
  const Case cases[] = {
      {"1.9.8", VersionTriple{1, 9, 8}},
      {"01.009.8", VersionTriple{1, 9, 8}},
      {"+1.+9.+8", VersionTriple{1, 9, 8}},
      {"1.10.0", VersionTriple{1, 10, 0}},
      {"18446744073709551615.0.0", VersionTriple{18446744073709551615ull, 0, 0}},
      {"0.0.000000000000000000000000001", VersionTriple{0, 0, 1}},
      {"18446744073709551616.0.0", std::nullopt},
      {"99999999999999999999.0.0", std::nullopt},
      {"1.9", std::nullopt},
      {"1.9.8.0", std::nullopt},
      {"1.9.8.", std::nullopt},
      {".1.9", std::nullopt},
      {"1..9", std::nullopt},
      {"v1.9.8", std::nullopt},
      {" 1.9.8", std::nullopt},
      {"1.9.8 ", std::nullopt},
      {"1.9.8-beta", std::nullopt},
      {"1.-9.8", std::nullopt},
      {"1.+.8", std::nullopt},
      {"1.++9.8", std::nullopt},
      {"1.9.８", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_version_triple(c.text);
    EXPECT_EQ(got.has_value(), c.expected.has_value()) << '"' << c.text << '"';
    if (got && c.expected) {
      EXPECT_EQ(*got, *c.expected) << c.text;
    }
  }
}

TEST(VersionTriple, ComparesNumbersNotText) {
  auto own = *parse_version_triple(kLauncherVersion);
  EXPECT_GT(*parse_version_triple("1.10.0"), own);
  EXPECT_GT(*parse_version_triple("+2.0.0"), own);
  EXPECT_EQ(*parse_version_triple("1.9.08"), own);
  EXPECT_LT(*parse_version_triple("0.99.99"), own);
  EXPECT_LT(*parse_version_triple("1.9.7"), own);
}

}  // namespace
}  // namespace ov
