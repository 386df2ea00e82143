#include "game/settings_file.h"

#include <gtest/gtest.h>

#include "fakes/platform/temp_files.h"
#include "steam_home/steam_home.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing_files::TempDir;
using testing_files::write_file;

const std::string kNotFound = "GameUserSettings.ini not found. Run Evrima once, then try again.";

TEST(GameUserSettingsPath, LiesInTheGamesPrefixInItsLibrary) {
  for (bool second_library : {true, false}) {
    TempDir dir;
    fixtures::SteamHomeSpec spec;
    spec.game_in_second_library = second_library;
    auto home = fixtures::build_steam_home(dir.path(), spec);
    auto found = game_user_settings_path(home.game);
    ASSERT_TRUE(found.ok()) << found.error();
    EXPECT_EQ(found.value(), home.library /
                                 "steamapps/compatdata/376210/pfx/drive_c/users/steamuser/AppData/"
                                 "Local/TheIsle/Saved/Config/WindowsClient/GameUserSettings.ini");
    // The game folder as Steam's folder link names it leads to the same file.
    if (!second_library) {
      auto through_link =
          game_user_settings_path(fs::path(home.steam_root) / "steamapps/common/The Isle");
      EXPECT_TRUE(through_link.ok());
    }
  }
}

TEST(GameUserSettingsPath, RefusedWhereTheFileIsNotOrThePrefixUnknown) {
  TempDir dir;
  fixtures::SteamHomeSpec spec;
  spec.game_ran_once = false;
  auto home = fixtures::build_steam_home(dir.path(), spec);
  struct Case {
    const char* name;
    fs::path game;
  } cases[] = {
      {"the game never ran", home.game},
      {"a folder where the file belongs", home.game},
      {"a game folder in no Steam library", dir.path() / "The Isle"},
      {"a library without steamapps", dir.path() / "lib/common/The Isle"},
      {"the root", "/"},
  };
  for (const auto& c : cases) {
    if (std::string(c.name) == "a folder where the file belongs")
      fs::create_directories(home.game_ini);
    auto answer = game_user_settings_path(c.game);
    ASSERT_FALSE(answer.ok()) << c.name;
    EXPECT_EQ(answer.error(), kNotFound) << c.name;
  }
}

}  // namespace
}  // namespace ov
