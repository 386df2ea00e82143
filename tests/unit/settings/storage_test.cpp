#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "../main/dispatch_support.h"
#include "core/json/json.h"
#include "fakes/platform/temp_files.h"
#include "settings/storage.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

using testing_files::read_file;

void put(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

Settings english() {
  Settings s = default_settings();
  s.language = "en";
  return s;
}

TEST(LoadSettings, FallsBackToTheBackupAndThenToTheDefaults) {
  const std::string en = write_settings_pretty(english());
  Settings violet = default_settings();
  violet.theme = "violet";
  const std::string backup = write_settings_pretty(violet);
  struct Case {
    const char* what;
    std::optional<std::string> current, backup;
    Settings expected;
  };
  const Case cases[] = {
      {"no files", std::nullopt, std::nullopt, default_settings()},
      {"current only", en, std::nullopt, english()},
      {"current wins over backup", en, backup, english()},
      {"current with trailing white space", en + "\n \t\r\n", backup, english()},
      {"current fails validation", R"({"language":"fr"})", backup, violet},
      {"current followed by a second object", en + "{}", backup, violet},
      {"current with a byte-order mark", "\xEF\xBB\xBF" + en, backup, violet},
      {"current not UTF-8", "{\"gamePath\":\"\xFF\"}", backup, violet},
      {"current malformed", "{", backup, violet},
      {"both unusable", "{", "[]", default_settings()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir root;
    if (c.current) put(root.path() / "settings.json", *c.current);
    if (c.backup) put(root.path() / "settings.backup.json", *c.backup);
    EXPECT_EQ(load_settings(root.path()), c.expected);
    // Loading never writes: unusable files stay as they were.
    if (c.current) {
      EXPECT_EQ(read_file(root.path() / "settings.json"), *c.current);
    }
    EXPECT_FALSE(fs::exists(root.path() / "settings.pending"));
  }
}

TEST(LoadSettings, AFolderInPlaceOfTheFileIsSkipped) {
  testing::TempDir root;
  fs::create_directory(root.path() / "settings.json");
  put(root.path() / "settings.backup.json", write_settings_pretty(english()));
  EXPECT_EQ(load_settings(root.path()), english());
}

TEST(SaveSettingsFile, WritesPrettyAndKeepsABackupOfTheOldBytes) {
  testing::TempDir root;
  const fs::path current = root.path() / "settings.json";
  ASSERT_TRUE(save_settings_file(root.path(), default_settings()).ok());
  EXPECT_EQ(read_file(current), write_settings_pretty(default_settings()));
  EXPECT_FALSE(fs::exists(root.path() / "settings.backup.json"));

  put(current, "not json at all");
  ASSERT_TRUE(save_settings_file(root.path(), english()).ok());
  EXPECT_EQ(read_file(current), write_settings_pretty(english()));
  EXPECT_EQ(read_file(root.path() / "settings.backup.json"), "not json at all");
  EXPECT_FALSE(fs::exists(root.path() / "settings.pending"));
}

TEST(SaveSettingsFile, InvalidRecordWritesNothing) {
  testing::TempDir root;
  put(root.path() / "settings.json", "old");
  Settings bad = default_settings();
  bad.steam_id = "7656119800000000";
  Status st = save_settings_file(root.path(), bad);
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "Invalid local Steam ID");
  EXPECT_EQ(read_file(root.path() / "settings.json"), "old");
  EXPECT_FALSE(fs::exists(root.path() / "settings.backup.json"));
}

TEST(SaveSettingsFile, FailedBackupCopyWritesNothing) {
  testing::TempDir root;
  put(root.path() / "settings.json", "old");
  fs::create_directory(root.path() / "settings.backup.json");
  Status st = save_settings_file(root.path(), english());
  ASSERT_FALSE(st.ok());
  EXPECT_NE(st.error().find("(os error "), std::string::npos) << st.error();
  EXPECT_EQ(st.error().find(root.path().string()), std::string::npos);
  EXPECT_EQ(read_file(root.path() / "settings.json"), "old");
  EXPECT_FALSE(fs::exists(root.path() / "settings.pending"));
}

class SettingsCommands : public ::testing::Test {
 protected:
  testing::TempDir root;
  AppState state{root.path(), default_settings(), testing::quiet_services()};

  fs::path file(const char* name) const { return root.path() / name; }
  std::string log() const { return read_file(file("launcher.log")); }
};

// The answer as the page receives it: the text the window's writer makes of the value.
std::string answer_text(const testing::Answer& a) {
  return a.result.ok() ? json::write_compact(a.result.value()) : a.result.error();
}

TEST_F(SettingsCommands, GetAnswersTheLiveRecord) {
  *state.currentSettings.lock() = english();
  auto a = testing::call(state, "get_settings", Json{{"unused", 1}});
  ASSERT_TRUE(a.result.ok());
  // The record keeps its declared key order, as settings.json does.
  EXPECT_EQ(answer_text(a), write_settings_compact(english()));
  EXPECT_EQ(answer_text(a).substr(0, 30), R"({"language":"en","theme":"cyan)");
}

TEST_F(SettingsCommands, SaveEmptyObjectStoresDefaultsAndLogs) {
  *state.currentSettings.lock() = english();
  auto a = testing::call(state, "save_settings", Json{{"settings", Json::object()}});
  ASSERT_TRUE(a.result.ok()) << a.result.error();
  EXPECT_EQ(answer_text(a), write_settings_compact(default_settings()));
  EXPECT_NE(answer_text(a).find(std::string("\"discordUrl\":\"") + kDefaultDiscordUrl + "\""),
            std::string::npos);
  EXPECT_EQ(*state.currentSettings.lock(), default_settings());
  EXPECT_EQ(read_file(file("settings.json")), write_settings_pretty(default_settings()));
  EXPECT_NE(log().find(" settings.saved\n"), std::string::npos);
}

TEST_F(SettingsCommands, RefusalsLeaveFilesAndLiveRecordAlone) {
  put(file("settings.json"), write_settings_pretty(default_settings()));
  put(file("settings.backup.json"), "backup");
  fs::create_directories(root.path() / "game");
  struct Case {
    Json settings;
    const char* text;
  };
  const Case cases[] = {
      {Json{{"gamePath", (root.path() / "missing").string()}}, "Game folder does not exist"},
      {Json{{"gamePath", "/"}}, "Choose the actual game folder, not a drive root"},
      {Json{{"language", "fr"}}, "Invalid preference value"},
      {Json{{"steamId", "1234567890123456"}}, "Invalid local Steam ID"},
      {Json{{"gamePath", (root.path() / "game").string()}, {"theme", "x"}},
       "Invalid preference value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings.dump());
    auto a = testing::call(state, "save_settings", Json{{"settings", c.settings}});
    ASSERT_TRUE(a.answered);
    EXPECT_EQ(testing::error_of(a), c.text);
    EXPECT_EQ(*state.currentSettings.lock(), default_settings());
    EXPECT_EQ(read_file(file("settings.json")), write_settings_pretty(default_settings()));
    EXPECT_EQ(read_file(file("settings.backup.json")), "backup");
  }
  EXPECT_FALSE(fs::exists(file("launcher.log")));
  auto after = testing::call(state, "get_settings");
  EXPECT_EQ(answer_text(after), write_settings_compact(default_settings()));
}

TEST_F(SettingsCommands, GameFolderIsCheckedOnlyWhenItChangesAndKeptAsSent) {
  fs::create_directories(root.path() / "game");
  const std::string sent = (root.path() / "game" / ".." / "game").string();
  auto first = testing::call(state, "save_settings", Json{{"settings", {{"gamePath", sent}}}});
  ASSERT_TRUE(first.result.ok()) << first.result.error();
  EXPECT_EQ(state.currentSettings.lock()->game_path, sent);

  // Unchanged: not checked again even though the folder is gone.
  fs::remove_all(root.path() / "game");
  auto again = testing::call(state, "save_settings",
                             Json{{"settings", {{"gamePath", sent}, {"theme", "violet"}}}});
  ASSERT_TRUE(again.result.ok()) << again.result.error();
  EXPECT_EQ(state.currentSettings.lock()->theme, "violet");

  auto empty = testing::call(state, "save_settings", Json{{"settings", {{"gamePath", ""}}}});
  ASSERT_TRUE(empty.result.ok());
  EXPECT_EQ(state.currentSettings.lock()->game_path, "");
}

TEST_F(SettingsCommands, FailedDurableWriteKeepsTheLiveRecord) {
  put(file("settings.json"), "old bytes");
  fs::create_directory(file("settings.pending"));
  auto a = testing::call(state, "save_settings", Json{{"settings", {{"language", "en"}}}});
  ASSERT_TRUE(a.answered);
  EXPECT_EQ(testing::error_of(a), "Is a directory (os error 21)");
  EXPECT_EQ(*state.currentSettings.lock(), default_settings());
  EXPECT_EQ(read_file(file("settings.json")), "old bytes");
  // The backup copy was made before the write failed.
  EXPECT_EQ(read_file(file("settings.backup.json")), "old bytes");
  EXPECT_FALSE(fs::exists(file("launcher.log")));
}

TEST_F(SettingsCommands, ChannelIsAskedAfreshEachTime) {
  bool test = false;
  AppServices services = testing::quiet_services();
  services.is_test_channel = [&] { return test; };
  AppState s(root.path(), default_settings(), services);
  EXPECT_EQ(testing::call(s, "launcher_channel").result.value(), "LIVE");
  test = true;
  EXPECT_EQ(testing::call(s, "launcher_channel").result.value(), "TEST");
}

}  // namespace
}  // namespace ov
