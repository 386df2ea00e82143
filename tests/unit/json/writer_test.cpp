// The writers: string escaping, shortest float texts, compact and indented layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "activity/session_record.h"
#include "core/json/json.h"
#include "core/settings_record.h"
#include "game/manifest_record.h"
#include "game/moved_file_record.h"

namespace ov {
namespace {

TEST(WriteString, EscapesQuotesBackslashAndControlsOnly) {
  struct Case {
    std::string in;
    const char* out;
  } cases[] = {
      {"", R"("")"},
      {"plain / text", R"("plain / text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},                  // DEL stays a byte
      {"Tiếng Việt 😀", "\"Tiếng Việt 😀\""},  // non-ASCII as UTF-8
      {"\xe2\x80\xa8", "\"\xe2\x80\xa8\""},  // line separator stays raw
      {"\x1b[0m", R"("\u001b[0m")"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::write_string(c.in), c.out) << c.out;
}

TEST(WriteFloat, ShortestTextThatReadsBackWithFractionOrExponent) {
  struct Case {
    float in;
    const char* out;
  } cases[] = {
      {0.24f, "0.24"},
      {1.0f, "1.0"},
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {0.1f, "0.1"},
      {0.3f, "0.3"},
      {123456.7f, "123456.7"},
      {16777216.0f, "16777216.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {1.5e-6f, "0.0000015"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::max(), "3.4028235e38"},
      {std::numeric_limits<float>::min(), "1.1754944e-38"},
      {-2.5f, "-2.5"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::write_f32(c.in), c.out) << c.out;

  EXPECT_EQ(json::write_f64(0.1 + 0.2), "0.30000000000000004");
  EXPECT_EQ(json::write_f64(1e16), "1e16");
  EXPECT_EQ(json::write_f64(1e15), "1000000000000000.0");
  EXPECT_EQ(json::write_f64(1e-5), "0.00001");
  EXPECT_EQ(json::write_f64(1e-6), "1e-6");
  EXPECT_EQ(json::write_f64(1e-4), "0.0001");
  EXPECT_EQ(json::write_f64(1.2345678901234568e29), "1.2345678901234568e29");
  EXPECT_EQ(json::write_f64(-0.0), "-0.0");
}

TEST(WriteFloat, EveryTextReadsBackAsTheSameFloat) {
  // A spread of bit patterns across the whole range, including subnormals.
  for (std::uint32_t bits = 1; bits < 0x7f800000u; bits += 0x00012345u) {
    float f;
    std::memcpy(&f, &bits, sizeof f);
    const std::string text = json::write_f32(f);
    EXPECT_EQ(std::strtof(text.c_str(), nullptr), f) << text;
  }
}

TEST(WriteJson, CompactAndPrettyLayouts) {
  const Json v = Json::parse(R"({"b":[1,-2,1.5,true,null,[],{}],"a":{"x":"y"},"c":[]})");
  EXPECT_EQ(json::write_compact(v), R"({"a":{"x":"y"},"b":[1,-2,1.5,true,null,[],{}],"c":[]})");
  EXPECT_EQ(json::write_pretty(v),
            "{\n"
            "  \"a\": {\n"
            "    \"x\": \"y\"\n"
            "  },\n"
            "  \"b\": [\n"
            "    1,\n"
            "    -2,\n"
            "    1.5,\n"
            "    true,\n"
            "    null,\n"
            "    [],\n"
            "    {}\n"
            "  ],\n"
            "  \"c\": []\n"
            "}");
  EXPECT_EQ(json::write_pretty(Json::object()), "{}");
  EXPECT_EQ(json::write_compact(Json(1.0)), "1.0");
  EXPECT_EQ(json::write_compact(Json(std::nan(""))), "null");
}

TEST(WriteJson, VerbatimTextIsPutOutUnchangedWhereItStands) {
  const std::string record = R"({"z":1,"a":[true]})";
  const Json v{{"value", json::verbatim(record)}, {"ok", true}};
  EXPECT_EQ(json::write_compact(v), R"({"ok":true,"value":{"z":1,"a":[true]}})");
  EXPECT_EQ(json::write_pretty(v), "{\n  \"ok\": true,\n  \"value\": " + record + "\n}");
  // Other binary values are nothing the writers know how to say.
  EXPECT_EQ(json::write_compact(Json::binary({1, 2})), "null");
  // Readers in the same process get the value back from the text.
  EXPECT_EQ(json::parse(json::write_compact(json::verbatim(record))).value(),
            (Json{{"a", {true}}, {"z", 1}}));
}

TEST(WriteSettings, DeclaredOrderCompactAndNineteenLinePretty) {
  const Settings s = default_settings();
  EXPECT_EQ(write_settings_compact(s),
            R"({"language":"vi","theme":"cyan","gamePath":"","mode":"modded","sound":true,)"
            R"("hoverSound":false,"volume":0.24,"reducedEffects":false,)"
            R"("discordUrl":"https://discord.gg/ombrevale-players","ticketUrl":"",)"
            R"("vanillaAddress":"","moddedAddress":"","updateUrl":"","newsUrl":"",)"
            R"("manifestPath":"","steamLinked":false,"steamId":""})");
  const std::string pretty = write_settings_pretty(s);
  EXPECT_EQ(std::count(pretty.begin(), pretty.end(), '\n'), 18);
  EXPECT_EQ(pretty.substr(0, 22), "{\n  \"language\": \"vi\",\n");
  EXPECT_TRUE(pretty.ends_with(",\n  \"steamId\": \"\"\n}")) << pretty;
  EXPECT_EQ(std::strlen(kDefaultDiscordUrl), 36u);

  // The object form keeps the float's short text and reads back to the same record.
  const Json j = settings_to_json(s);
  EXPECT_EQ(json::write_compact(j["volume"]), "0.24");
  EXPECT_EQ(j.size(), 17u);
  const auto back = read_settings_value(j);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back.value(), s);

  // The command answer is the compact text itself, not the sorted object.
  EXPECT_EQ(json::write_compact(answer_settings(s)), write_settings_compact(s));
}

TEST(WriteRecords, SessionsMovedFilesAndManifest) {
  const std::vector<Session> sessions = {
      {"123-1700000000", 1700000000, 60, 1700000060, false, std::nullopt, "modded"},
      {"9-1", 1, 0, 18446744073709551615u, true, "76561198000000001", "vanilla"},
  };
  const std::string pretty = write_sessions_pretty(sessions);
  EXPECT_EQ(pretty,
            "[\n"
            "  {\n"
            "    \"id\": \"123-1700000000\",\n"
            "    \"started\": 1700000000,\n"
            "    \"seconds\": 60,\n"
            "    \"lastSeen\": 1700000060,\n"
            "    \"ended\": false,\n"
            "    \"steamId\": null,\n"
            "    \"mode\": \"modded\"\n"
            "  },\n"
            "  {\n"
            "    \"id\": \"9-1\",\n"
            "    \"started\": 1,\n"
            "    \"seconds\": 0,\n"
            "    \"lastSeen\": 18446744073709551615,\n"
            "    \"ended\": true,\n"
            "    \"steamId\": \"76561198000000001\",\n"
            "    \"mode\": \"vanilla\"\n"
            "  }\n"
            "]");
  EXPECT_EQ(write_sessions_pretty({}), "[]");
  const auto read_back = read_sessions_json(pretty);
  ASSERT_TRUE(read_back.ok()) << read_back.error();
  EXPECT_EQ(read_back.value(), sessions);
  EXPECT_EQ(session_to_json(sessions[0])["steamId"], nullptr);

  const std::vector<MovedFile> moved = {{"C:/a \"b\"", "q/1"}, {"x", "y"}};
  EXPECT_EQ(write_moved_files_compact(moved),
            R"([{"from":"C:/a \"b\"","to":"q/1"},{"from":"x","to":"y"}])");
  EXPECT_EQ(write_moved_files_compact({}), "[]");
  EXPECT_EQ(write_moved_files_pretty({{"a", "b"}}),
            "[\n  {\n    \"from\": \"a\",\n    \"to\": \"b\"\n  }\n]");
  const auto moved_back = read_moved_files_json(write_moved_files_pretty(moved));
  ASSERT_TRUE(moved_back.ok());
  EXPECT_EQ(moved_back.value(), moved);

  const Manifest m{{{"a/b.jar", std::string(64, 'A')}}};
  const std::string mtext = write_manifest_pretty(m);
  EXPECT_EQ(mtext, "{\n  \"files\": [\n    {\n      \"path\": \"a/b.jar\",\n      \"sha256\": \"" +
                       std::string(64, 'A') + "\"\n    }\n  ]\n}");
  const auto mback = read_manifest_json(mtext);
  ASSERT_TRUE(mback.ok());
  EXPECT_EQ(mback.value(), m);
  EXPECT_EQ(write_manifest_pretty({}), "{\n  \"files\": []\n}");
}

}  // namespace
}  // namespace ov
