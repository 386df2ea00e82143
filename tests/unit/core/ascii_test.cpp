/*
 * Checks that the ASCII helpers act only on ASCII: case folding, case-blind comparison, trimming
 * of ASCII whitespace, and reading a number only in its one canonical decimal spelling.
 */
#include "core/ascii.h"

#include <gtest/gtest.h>

namespace ov {
namespace {

TEST(Ascii, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(ascii_lower("TheIsleClient-Win64-Shipping.EXE"), "theisleclient-win64-shipping.exe");
  // The Kelvin sign and other non-ASCII letters stay as they are.
  EXPECT_EQ(ascii_lower("\xE2\x84\xAA\xC3\x89"), "\xE2\x84\xAA\xC3\x89");
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"BuildID", "buildid", true},    {"LOG", "log", true}, {"", "", true},
      {"log", "logs", false},          {"[", "{", false},    {"@", "`", false},
      {"\xC3\x89", "\xC3\xA9", false},
  };
  // '[' and '{', and '@' and '`', differ by the same bit as an upper and lower case letter, so a
  // fold that ignored the letter range would call them equal.
  for (const auto& c : cases) EXPECT_EQ(equal_ignoring_ascii_case(c.a, c.b), c.equal) << c.a;
}

TEST(Ascii, TrimsAsciiSpaceOnly) {
  EXPECT_EQ(trim_ascii_space(" \t\r\nNVIDIA GeForce\n"), "NVIDIA GeForce");
  EXPECT_EQ(trim_ascii_space("\n\n"), "");
  EXPECT_EQ(trim_ascii_space("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");
}

TEST(Ascii, ReadsOnlyTheCanonicalSpellingOfANumber) {
  const struct {
    const char* text;
    std::optional<uint64_t> value;
  } cases[] = {
      {"0", 0},
      {"42", 42},
      {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt},  // past 64 bits
      {"042", std::nullopt},
      {"00", std::nullopt},
      {"", std::nullopt},
      {"+1", std::nullopt},
      {"-1", std::nullopt},
      {" 1", std::nullopt},
      {"1a", std::nullopt},
  };
  // Leading zeros, signs, spaces and trailing characters are refused, so each value has one
  // spelling; UINT64_MAX is read and one more overflows.
  for (const auto& c : cases) EXPECT_EQ(canonical_decimal(c.text), c.value) << c.text;
}

}  // namespace
}  // namespace ov
