// Reader behaviour that the tables cannot show: what follows a record, bytes that are not
// UTF-8, number kinds, nesting limits and values built in the program.
#include <gtest/gtest.h>

#include "core/json/args.h"
#include "core/json/json.h"
#include "core/settings_record.h"
#include "game/manifest_record.h"

namespace ov {
namespace {

TEST(SettingsReader, TextReaderStopsAfterTheRecordDocumentReaderDoesNot) {
  struct Case {
    std::string text;
    const char* document_error;  // nullptr: both readers accept
  } cases[] = {
      {R"({"language":"en"} trailing)", "trailing characters at line 1 column 19"},
      {R"({"language":"en"}{"language":"vi"})", "trailing characters at line 1 column 18"},
      {"{\"language\":\"en\"}\n\n,", "trailing characters at line 3 column 1"},
      {"{\"language\":\"en\"} \t\r\n", nullptr},
  };
  for (const auto& c : cases) {
    const auto first = read_settings_json(c.text);
    ASSERT_TRUE(first.ok()) << c.text << ": " << first.error();
    EXPECT_EQ(first.value().language, "en");
    const auto whole = read_settings_document(c.text);
    if (c.document_error == nullptr) {
      EXPECT_TRUE(whole.ok()) << c.text;
    } else {
      ASSERT_FALSE(whole.ok()) << c.text;
      EXPECT_EQ(whole.error(), c.document_error);
    }
  }
  // The record itself must still be complete.
  EXPECT_EQ(read_settings_json(R"({"language":"en")").error(),
            "EOF while parsing an object at line 1 column 16");
}

TEST(SettingsReader, FieldIndexIsExactAndCaseSensitive) {
  struct Case {
    const char* key;
    int index;
  } cases[] = {{"language", 0},  {"volume", 6},    {"discordUrl", 8}, {"steamId", 16},
               {"Language", 17}, {"steam_id", 17}, {"", 17},          {"volume ", 17}};
  for (const auto& c : cases) EXPECT_EQ(settings_field_index(c.key), c.index) << c.key;
}

TEST(SettingsReader, ValuesBuiltInTheProgramReadLikeParsedOnes) {
  // Integers made here are signed even when not negative; they must still read as numbers.
  const auto s = read_settings_value(Json{{"volume", 1}, {"language", "en"}});
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s.value().volume, 1.0f);
  EXPECT_EQ(s.value().language, "en");
  EXPECT_EQ(read_settings_value(Json{{"volume", -5}}).value().volume, -5.0f);
  EXPECT_EQ(read_settings_value(Json{{"sound", 1}}).error(),
            "invalid type: integer `1`, expected a boolean");
  EXPECT_EQ(read_settings_value(Json::array({"en", "violet"})).value().theme, "violet");
  EXPECT_EQ(read_settings_value(Json(nullptr)).error(),
            "invalid type: null, expected struct Settings");
}

TEST(Reader, BytesThatAreNotUtf8) {
  struct Case {
    std::string text;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {"\"a\xff\"", "invalid unicode code point at line 1 column 4"},
      {"[\"\xc3\x28\", 1]", "invalid unicode code point at line 1 column 5"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},  // a surrogate
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},      // overlong '/'
      {"\xff", "expected value at line 1 column 1"},
      {"1 \xff", "trailing characters at line 1 column 3"},
      {"\"\xf0\x9f\x98\x80 \xc3\xa9\"", nullptr},
  };
  for (const auto& c : cases) {
    const auto r = json::parse(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.ok()) << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.error;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // Inside a record field the same rule holds; inside a skipped value nothing is decoded.
  EXPECT_EQ(read_settings_document("{\"theme\":\"\xff\"}").error(),
            "invalid unicode code point at line 1 column 12");
  EXPECT_TRUE(read_settings_document("{\"skipped\":\"\xff\"}").ok());
  EXPECT_EQ(read_manifest_json("{\"files\":[[\"a\xff\",\"b\"]]}").error(),
            "invalid unicode code point at line 1 column 15");
}

TEST(Reader, NumberKindsAndColumnsInBytes) {
  EXPECT_TRUE(json::parse("5").value().is_number_unsigned());
  EXPECT_TRUE(json::parse("18446744073709551615").value().is_number_unsigned());
  EXPECT_TRUE(json::parse("-5").value().is_number_integer());
  EXPECT_TRUE(json::parse("-0").value().is_number_float());
  EXPECT_TRUE(json::parse("1.0").value().is_number_float());
  EXPECT_TRUE(json::parse("18446744073709551616").value().is_number_float());
  EXPECT_EQ(json::parse("-9223372036854775808").value().get<std::int64_t>(), INT64_MIN);
  EXPECT_EQ(json::parse(R"({"a":1,"a":2})").value()["a"], 2);
  // Columns count bytes, not characters.
  EXPECT_EQ(json::parse("\"é\" x").error(), "trailing characters at line 1 column 6");
}

TEST(Reader, NestingLimitAndDeepSkippedValues) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(json::parse(nested(127)).ok());
  EXPECT_EQ(json::parse(nested(128)).error(), "recursion limit exceeded at line 1 column 128");
  EXPECT_EQ(json::parse(nested(100000)).error(), "recursion limit exceeded at line 1 column 128");
  // Skipped values have no limit and do not use the call stack.
  const auto s = read_settings_document("{\"x\":" + nested(200000) + ",\"theme\":\"violet\"}");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s.value().theme, "violet");
}

TEST(Describe, FoundValuesInTheReadersWording) {
  struct Case {
    Json value;
    const char* text;
  } cases[] = {
      {Json(nullptr), "null"},
      {Json(false), "boolean `false`"},
      {Json(5), "integer `5`"},
      {Json(-5), "integer `-5`"},
      {Json(18446744073709551615u), "integer `18446744073709551615`"},
      {Json(1.5), "floating point `1.5`"},
      {Json(1000.0), "floating point `1000`"},
      {Json(-0.0), "floating point `-0`"},
      {Json(1e-7), "floating point `0.0000001`"},
      {Json(1e21), "floating point `1000000000000000000000`"},
      {Json("x"), "string \"x\""},
      {Json("a\"b\\c\n\t\r"), R"(string "a\"b\\c\n\t\r")"},
      {Json(std::string("\0\x01\x7f", 3)), R"(string "\0\u{1}\u{7f}")"},
      {Json("Tiếng Việt"), "string \"Tiếng Việt\""},
      {Json("e\xcc\x81"), R"(string "e\u{301}")"},
      {Json::array(), "sequence"},
      {Json::object(), "map"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::describe_found(c.value), c.text);
  EXPECT_EQ(json::invalid_type(Json(true), "a string"),
            "invalid type: boolean `true`, expected a string");
}

TEST(Args, StringAndBooleanArguments) {
  EXPECT_EQ(json::read_string_arg(Json("path")).value(), "path");
  EXPECT_EQ(json::read_string_arg(Json(1)).error(), "invalid type: integer `1`, expected a string");
  EXPECT_EQ(json::read_string_arg(Json(nullptr)).error(), "invalid type: null, expected a string");
  EXPECT_TRUE(json::read_bool_arg(Json(true)).value());
  EXPECT_EQ(json::read_bool_arg(Json("x")).error(),
            "invalid type: string \"x\", expected a boolean");
  EXPECT_EQ(json::read_optional_bool_arg(Json(nullptr)).value(), std::nullopt);
  EXPECT_EQ(json::read_optional_bool_arg(Json(false)).value(), false);
  EXPECT_EQ(json::read_optional_bool_arg(Json(0)).error(),
            "invalid type: integer `0`, expected a boolean");
}

}  // namespace
}  // namespace ov
