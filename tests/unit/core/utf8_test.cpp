/*
 * Checks utf8_lossy, which keeps well-formed text and puts one U+FFFD in place of each maximal
 * ill-formed subpart, together with is_valid_utf8, whose answer must match whether that conversion
 * changed anything. It also checks trim_unicode, which must strip White_Space characters from both
 * ends and leave every other character.
 */
#include "core/utf8.h"

#include <gtest/gtest.h>

namespace ov {
namespace {

constexpr const char* R = "\xEF\xBF\xBD";  // U+FFFD

struct LossyCase {
  const char* name;
  std::string input;
  std::string expected;
};

TEST(Utf8, LossyReplacesEachMaximalSubpart) {
  // A cut-off sequence with a valid start collapses into one replacement, while bytes that can
  // never begin a valid sequence, as in the overlong, surrogate and past-U+10FFFF cases, each get
  // their own.
  const LossyCase cases[] = {
      {"ascii", "plain", "plain"},
      {"vietnamese", "Client \xC4\x91\xC3\xA3 m\xE1\xBB\x9F",
       "Client \xC4\x91\xC3\xA3 m\xE1\xBB\x9F"},
      {"four-byte", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", std::string("a") + R + "z"},
      {"truncated three-byte is one subpart", "a\xE1\xBBz", std::string("a") + R + "z"},
      {"truncated at end", "ab\xF0\x9F\x98", std::string("ab") + R},
      {"overlong two-byte", "\xC0\xAF", std::string(R) + R},
      {"surrogate", "\xED\xA0\x80", std::string(R) + R + R},
      {"past U+10FFFF", "\xF4\x90\x80\x80", std::string(R) + R + R + R},
      {"invalid lead", "\xFF\xFE", std::string(R) + R},
      // The WHATWG example: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64
      {"whatwg sample",
       "a\xF1\x80\x80\xE1\x80\xC2"
       "b\x80"
       "c\x80\xBF"
       "d",
       std::string("a") + R + R + R + "b" + R + "c" + R + R + "d"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(utf8_lossy(c.input), c.expected) << c.name;
    // The expected text doubles as the validity answer: input is valid exactly when lossy
    // conversion leaves it unchanged.
    EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected) << c.name;
  }
}

TEST(Utf8, TrimRemovesUnicodeWhiteSpaceOnly) {
  // Only the ends are trimmed; inner characters, such as the space in "a b", stay.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"  a b \t\r\n", "a b"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},      // no-break space, ideographic space
      {"\xE2\x80\xA8x\xC2\x85", "x"},      // line separator, next line
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // zero-width space is not White_Space
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // nor is the byte-order mark
      {" \xE2\x80\x83 ", ""},
  };
  // Each failure prints the raw input beside the result.
  for (const auto& [input, expected] : cases) EXPECT_EQ(trim_unicode(input), expected) << input;
}

}  // namespace
}  // namespace ov
