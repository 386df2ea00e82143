/*
 * Checks that parse_version_triple accepts only three dot-separated unsigned decimal fields that
 * fit in 64 bits, with leading zeros and one plus sign allowed per field. It also checks that
 * parsed triples compare numerically and that the launcher's own version string parses.
 */
#include "update/version.h"

#include <gtest/gtest.h>

#include "core/launcher_version.h"

namespace ov {
namespace {

TEST(VersionTriple, ParsesOnlyThreeUnsignedNumbers) {
  struct Case {
    const char* text;
    std::optional<VersionTriple> expected;
  };
  // 18446744073709551615 is the largest 64-bit unsigned value, so one more must be rejected rather
  // than wrap.
  const Case cases[] = {
      {"2.7.4", VersionTriple{2, 7, 4}},
      {"02.007.4", VersionTriple{2, 7, 4}},
      {"+2.+7.+4", VersionTriple{2, 7, 4}},
      {"1.10.0", VersionTriple{1, 10, 0}},
      {"18446744073709551615.0.0", VersionTriple{18446744073709551615ull, 0, 0}},
      {"0.0.000000000000000000000000001", VersionTriple{0, 0, 1}},
      {"18446744073709551616.0.0", std::nullopt},
      {"99999999999999999999.0.0", std::nullopt},
      {"2.7", std::nullopt},
      {"2.7.4.0", std::nullopt},
      {"2.7.4.", std::nullopt},
      {".2.7", std::nullopt},
      {"2..7", std::nullopt},
      {"v2.7.4", std::nullopt},
      {" 2.7.4", std::nullopt},
      {"2.7.4 ", std::nullopt},
      {"2.7.4-beta", std::nullopt},
      {"2.-7.4", std::nullopt},
      {"2.+.4", std::nullopt},
      {"2.++7.4", std::nullopt},
      {"2.7.４", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = parse_version_triple(c.text);
    // Quoting the input makes leading or trailing spaces visible in failure output.
    EXPECT_EQ(got.has_value(), c.expected.has_value()) << '"' << c.text << '"';
    if (got && c.expected) {
      EXPECT_EQ(*got, *c.expected) << c.text;
    }
  }
}

// "2.10.0" ranks above "2.7.4" because 10 > 7, although '1' sorts before '7' as text.
TEST(VersionTriple, ComparesNumbersNotText) {
  auto base = *parse_version_triple("2.7.4");
  EXPECT_GT(*parse_version_triple("2.10.0"), base);
  EXPECT_GT(*parse_version_triple("+3.0.0"), base);
  EXPECT_EQ(*parse_version_triple("2.7.04"), base);
  EXPECT_LT(*parse_version_triple("1.99.99"), base);
  EXPECT_LT(*parse_version_triple("2.7.3"), base);
}

TEST(VersionTriple, TheLaunchersOwnVersionIsATriple) {
  EXPECT_TRUE(parse_version_triple(launcher_version()));
}

}  // namespace
}  // namespace ov
