// The settings record as the launcher reads it from settings.json and from save_settings.
#include <gtest/gtest.h>

#include "../main/dispatch_support.h"

#include <string>

#include "core/settings_record.h"

namespace ov {
namespace {

const std::string kDefaultCompact =
    R"({"language":"vi","theme":"cyan","gamePath":"","mode":"modded","sound":true,)"
    R"("hoverSound":false,"volume":0.24,"reducedEffects":false,)"
    R"("discordUrl":"https://discord.gg/ombrevale-players","ticketUrl":"","vanillaAddress":"",)"
    R"("moddedAddress":"","updateUrl":"","newsUrl":"","manifestPath":"","steamLinked":false,)"
    R"("steamId":""})";

std::string with(std::string compact, const std::string& from, const std::string& to) {
  compact.replace(compact.find(from), from.size(), to);
  return compact;
}

const char* kSeventeen =
    R"(["en", "violet", "/g", "vanilla", false, true, 0.5, true, "https://discord.gg/abcdefgh", )"
    R"("", "a:1", "b:2", "", "", "", true, "76561198000000001"])";

TEST(SettingsReader, FromFileText) {
  struct Case {
    std::string text;
    std::string compact_or_error;
    bool ok;
  };
  const std::string seventeen = kSeventeen;
  const std::string eighteen = seventeen.substr(0, seventeen.size() - 1) + ", 1]";
  const Case cases[] = {
      {"{}", kDefaultCompact, true},
      {"{\"language\":\"vi\"}   \n", kDefaultCompact, true},
      {R"({"unknown":{"deep":[1,2,{"x":null}]},"theme":"violet"})",
       with(kDefaultCompact, "\"cyan\"", "\"violet\""), true},
      {R"({"Theme":"violet"})", kDefaultCompact, true},
      {R"({"discordUrl":""})",
       with(kDefaultCompact, "\"https://discord.gg/ombrevale-players\"", "\"\""), true},
      {R"({"volume":1})", with(kDefaultCompact, "0.24", "1.0"), true},
      {R"({"volume":-0})", with(kDefaultCompact, "0.24", "-0.0"), true},
      {seventeen,
       R"({"language":"en","theme":"violet","gamePath":"/g","mode":"vanilla","sound":false,)"
       R"("hoverSound":true,"volume":0.5,"reducedEffects":true,)"
       R"("discordUrl":"https://discord.gg/abcdefgh","ticketUrl":"","vanillaAddress":"a:1",)"
       R"("moddedAddress":"b:2","updateUrl":"","newsUrl":"","manifestPath":"",)"
       R"("steamLinked":true,"steamId":"76561198000000001"})",
       true},
      // A short array leaves the rest at the defaults; an empty one is the default record.
      {R"(["en", "violet"])",
       with(with(kDefaultCompact, "\"vi\"", "\"en\""), "\"cyan\"", "\"violet\""), true},
      {"[ ]", kDefaultCompact, true},
      {R"(["en", 1])", "invalid type: integer `1`, expected a string at line 1 column 8", false},
      {R"(["en",])", "trailing comma at line 1 column 7", false},
      {eighteen, "trailing characters at line 1 column 147", false},
      {R"({"theme":"a","theme":"b"})", "duplicate field `theme` at line 1 column 20", false},
      {"{\n  \"language\": \"vi\",\n  \"language\": \"en\"\n}",
       "duplicate field `language` at line 3 column 12", false},
      {R"({"volume":"x"})", "invalid type: string \"x\", expected f32 at line 1 column 13", false},
      {R"({"volume":null})", "invalid type: null, expected f32 at line 1 column 14", false},
      {R"({"volume":1e400})", "number out of range at line 1 column 15", false},
      {R"({"sound":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 15", false},
      {R"({"gamePath":[]})", "invalid type: sequence, expected a string at line 1 column 12",
       false},
      {R"({"mode":{}})", "invalid type: map, expected a string at line 1 column 8", false},
      {"true", "invalid type: boolean `true`, expected struct Settings at line 1 column 4", false},
      {"1.5", "invalid type: floating point `1.5`, expected struct Settings at line 1 column 3",
       false},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = read_settings_json(c.text);
    if (c.ok) {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(write_settings_compact(read.value()), c.compact_or_error);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), c.compact_or_error);
    }
  }
}

TEST(SettingsReader, FromCommandArgumentValue) {
  struct Case {
    Json value;
    std::string compact_or_error;
    bool ok;
  };
  const Case cases[] = {
      {Json::object(), kDefaultCompact, true},
      {Json{{"volume", 1}}, with(kDefaultCompact, "0.24", "1.0"), true},
      {Json{{"sound", 1}}, "invalid type: integer `1`, expected a boolean", false},
      {Json{{"volume", "x"}}, "invalid type: string \"x\", expected f32", false},
      {Json::array({"en", "violet"}),
       with(with(kDefaultCompact, "\"vi\"", "\"en\""), "\"cyan\"", "\"violet\""), true},
      {Json::array(), kDefaultCompact, true},
      {Json::array({"en", 1}), "invalid type: integer `1`, expected a string", false},
      {Json("x"), "invalid type: string \"x\", expected struct Settings", false},
      {Json(true), "invalid type: boolean `true`, expected struct Settings", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value.dump());
    auto read = read_settings_value(c.value);
    if (c.ok) {
      ASSERT_TRUE(read.ok()) << read.error();
      EXPECT_EQ(write_settings_compact(read.value()), c.compact_or_error);
    } else {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error(), c.compact_or_error);
    }
  }
}

TEST(SettingsWriter, DefaultPrettyFormByteForByte) {
  const std::string expected =
      "{\n"
      "  \"language\": \"vi\",\n"
      "  \"theme\": \"cyan\",\n"
      "  \"gamePath\": \"\",\n"
      "  \"mode\": \"modded\",\n"
      "  \"sound\": true,\n"
      "  \"hoverSound\": false,\n"
      "  \"volume\": 0.24,\n"
      "  \"reducedEffects\": false,\n"
      "  \"discordUrl\": \"https://discord.gg/ombrevale-players\",\n"
      "  \"ticketUrl\": \"\",\n"
      "  \"vanillaAddress\": \"\",\n"
      "  \"moddedAddress\": \"\",\n"
      "  \"updateUrl\": \"\",\n"
      "  \"newsUrl\": \"\",\n"
      "  \"manifestPath\": \"\",\n"
      "  \"steamLinked\": false,\n"
      "  \"steamId\": \"\"\n"
      "}";
  EXPECT_EQ(write_settings_pretty(default_settings()), expected);
  EXPECT_EQ(write_settings_compact(default_settings()), kDefaultCompact);
}

}  // namespace
}  // namespace ov
