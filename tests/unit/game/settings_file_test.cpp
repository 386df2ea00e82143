#include "game/settings_file.h"

#include <gtest/gtest.h>

#include "fakes/platform/temp_files.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing_files::TempDir;
using testing_files::write_file;

TEST(GameUserSettingsPath, Table) {
  TempDir dir;
  const std::string not_found = "GameUserSettings.ini not found. Run Evrima once, then try again.";
  auto env_with = [&](std::optional<std::string> local) {
    return [local](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "LOCALAPPDATA") return local;
      return std::nullopt;
    };
  };
  EXPECT_EQ(game_user_settings_path(env_with(dir.path().string())).error(), not_found);
  fs::create_directories(dir.path() / kGameUserSettingsRelative);
  EXPECT_EQ(game_user_settings_path(env_with(dir.path().string())).error(), not_found);
  fs::remove(dir.path() / kGameUserSettingsRelative);
  write_file(dir.path() / kGameUserSettingsRelative, "[x]\n");
  auto found = game_user_settings_path(env_with(dir.path().string()));
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found.value(), dir.path() / "TheIsle/Saved/Config/WindowsClient/GameUserSettings.ini");
  // Without LOCALAPPDATA the per-user data folder of the platform stands in for it.
  auto xdg = [&](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "XDG_DATA_HOME") return dir.path().string();
    return std::nullopt;
  };
  EXPECT_EQ(game_user_settings_path(xdg).value(), found.value());
}

}  // namespace
}  // namespace ov
