#include "platform/steam_install.h"

#include <gtest/gtest.h>

#include "fakes/platform/temp_files.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing_files::TempDir;
using testing_files::write_file;

EnvLookup home_is(const std::string& home) {
  return [home](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "HOME") return home;
    return std::nullopt;
  };
}

TEST(FindSteamRoot, EachPlaceInItsTurn) {
  struct Case {
    std::vector<const char*> installed;  // candidates holding steam.sh
    const char* found;                   // relative to HOME, nullptr for none
    SteamKind kind;
  } cases[] = {
      {{".local/share/Steam"}, ".local/share/Steam", SteamKind::Native},
      {{".steam/debian-installation"}, ".steam/debian-installation", SteamKind::Native},
      {{".steam/steam"}, ".steam/steam", SteamKind::Native},
      {{".var/app/com.valvesoftware.Steam/.local/share/Steam"},
       ".var/app/com.valvesoftware.Steam/.local/share/Steam",
       SteamKind::Flatpak},
      {{"snap/steam/common/.local/share/Steam"},
       "snap/steam/common/.local/share/Steam",
       SteamKind::Snap},
      // The earlier place wins.
      {{"snap/steam/common/.local/share/Steam", ".local/share/Steam"},
       ".local/share/Steam",
       SteamKind::Native},
      {{".var/app/com.valvesoftware.Steam/.local/share/Steam",
        "snap/steam/common/.local/share/Steam"},
       ".var/app/com.valvesoftware.Steam/.local/share/Steam",
       SteamKind::Flatpak},
      {{}, nullptr, SteamKind::Native},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const char* place : c.installed)
      write_file(dir.path() / place / "steam.sh", "#!/bin/sh\n");
    auto found = find_steam_root(home_is(dir.path().string()));
    if (!c.found) {
      EXPECT_FALSE(found) << "nothing installed";
      continue;
    }
    ASSERT_TRUE(found) << c.found;
    EXPECT_EQ(found->path, (dir.path() / c.found).string());
    EXPECT_EQ(found->kind, c.kind) << c.found;
  }
}

TEST(FindSteamRoot, TheLinkAsWrittenAndOnlyAFileMarksTheFolder) {
  TempDir dir;
  const fs::path data = dir.path() / ".local/share/Steam";
  write_file(data / "steam.sh", "#!/bin/sh\n");
  fs::create_directories(dir.path() / ".steam");
  fs::create_directory_symlink(data, dir.path() / ".steam/root");
  // A home given with a trailing separator joins with one separator only.
  auto found = find_steam_root(home_is(dir.path().string() + "/"));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->path, dir.path().string() + "/.steam/root");

  TempDir folder_marker;
  fs::create_directories(folder_marker.path() / ".local/share/Steam/steam.sh");
  EXPECT_FALSE(find_steam_root(home_is(folder_marker.path().string())));
  // A relative or missing home names no folder of its own.
  EXPECT_FALSE(find_steam_root(home_is("relative/home")));
}

TEST(GameLocalAppData, TheProtonPrefixOfTheLibraryHoldingTheGame) {
  const std::string user = "/steamapps/compatdata/376210/pfx/drive_c/users/steamuser/AppData/Local";
  struct Case {
    const char* game;
    std::optional<std::string> expected;
  } cases[] = {
      {"/media/Games Drive/SteamLibrary/steamapps/common/The Isle",
       "/media/Games Drive/SteamLibrary" + user},
      {"/home/p/.steam/root/steamapps/common/The Isle/", "/home/p/.steam/root" + user},
      {"/home/p/.local/share/Steam/steamapps/common/TheIsleEvrima",
       "/home/p/.local/share/Steam" + user},
      {"/games/The Isle", std::nullopt},
      {"/games/steamapps/The Isle", std::nullopt},
      {"/games/SteamApps/common/The Isle", std::nullopt},
      {"/steamapps/common", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = game_local_app_data(c.game);
    if (c.expected)
      EXPECT_EQ(got, fs::path(*c.expected)) << c.game;
    else
      EXPECT_FALSE(got) << c.game;
  }
}

}  // namespace
}  // namespace ov
