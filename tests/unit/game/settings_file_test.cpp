/*
 * Checks game_user_settings_path, which takes the game folder and a home environment and finds
 * GameUserSettings.ini in the game's Proton prefix. Layout cases build a Steam home with
 * fixtures::build_steam_home and expect a path naming the same file as the fixture's game_ini.
 * Refusal cases expect the single kNotFound text. A third group runs only where another account is
 * available. It changes owners and links on the way from the prefix to the file, then compares the
 * answer with the text naming what is not the player's own.
 */
#include "game/settings_file.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

#include "fakes/platform/other_account.h"
#include "fakes/platform/temp_files.h"
#include "steam_home/steam_home.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing_files::TempDir;
using testing_files::write_file;

// Every refusal in the second test gives this same text, whatever the cause.
const std::string kNotFound = "GameUserSettings.ini not found. Run Evrima once, then try again.";

TEST(GameUserSettingsPath, LiesInThePrefixProtonUsedLast) {
  using fixtures::PrefixPlace;
  // Each row sets fields of the fixture's spec. A game in a second library with its prefix in
  // Steam's own folder must still lead to the file.
  struct Case {
    const char* name;
    bool second_library;
    PrefixPlace prefix;
    const char* steamapps;
    bool old_list;
  } cases[] = {
      {"beside the game in a second library", true, PrefixPlace::GameLibrary, "steamapps", false},
      {"beside the game in Steam's folder", false, PrefixPlace::GameLibrary, "steamapps", false},
      {"handheld: game on the card, prefix in Steam's folder", true, PrefixPlace::SteamFolder,
       "steamapps", false},
      {"an older library: SteamApps, listed the old way", true, PrefixPlace::GameLibrary,
       "SteamApps", true},
      {"handheld with an old list", true, PrefixPlace::SteamFolder, "steamapps", true},
      {"two prefixes", true, PrefixPlace::Both, "steamapps", false},
  };
  // A fresh temporary folder and home for each row, so no row sees another's files.
  for (const auto& c : cases) {
    TempDir dir;
    fixtures::SteamHomeSpec spec;
    spec.game_in_second_library = c.second_library;
    spec.prefix = c.prefix;
    spec.steamapps = c.steamapps;
    spec.old_library_list = c.old_list;
    auto home = fixtures::build_steam_home(dir.path(), spec);
    auto found = game_user_settings_path(home.game, fixtures::home_env(home.home));
    ASSERT_TRUE(found.ok()) << c.name << ": " << found.error();
    // Steam's own library may be reached through its folder link.
    EXPECT_TRUE(fs::equivalent(found.value(), home.game_ini)) << c.name << ": " << found.value();
  }
  {
    // The game folder as Steam's folder link names it leads to the same file.
    TempDir dir;
    fixtures::SteamHomeSpec spec;
    spec.game_in_second_library = false;
    auto home = fixtures::build_steam_home(dir.path(), spec);
    auto through_link = game_user_settings_path(
        fs::path(home.steam_root) / "steamapps/common/The Isle", fixtures::home_env(home.home));
    // Only success is checked here; the rows above already compare the file found.
    EXPECT_TRUE(through_link.ok());
  }
}

TEST(GameUserSettingsPath, RefusedWhereTheFileIsNotOrThePrefixUnknown) {
  TempDir dir;
  fixtures::SteamHomeSpec spec;
  // With game_ran_once false, the fixture leaves no settings file, which the first rows rely on.
  spec.game_ran_once = false;
  auto home = fixtures::build_steam_home(dir.path(), spec);
  // An empty home offers no Steam install to search, for rows whose game folder lies in no
  // library.
  TempDir empty_home;
  struct Case {
    const char* name;
    fs::path game;
    fs::path home;
  } cases[] = {
      {"the game never ran", home.game, home.home},
      {"a folder where the file belongs", home.game, home.home},
      {"a game folder in no Steam library, no Steam", dir.path() / "The Isle", empty_home.path()},
      {"a library without steamapps", dir.path() / "lib/common/The Isle", empty_home.path()},
      {"the root", "/", empty_home.path()},
  };
  for (const auto& c : cases) {
    // Rows run in order. The first row sees no file at game_ini; this row puts a folder there, and
    // a folder is refused like a missing file.
    if (std::string(c.name) == "a folder where the file belongs")
      fs::create_directories(home.game_ini);
    auto answer = game_user_settings_path(c.game, fixtures::home_env(c.home));
    ASSERT_FALSE(answer.ok()) << c.name;
    EXPECT_EQ(answer.error(), kNotFound) << c.name;
  }
}

}  // namespace
}  // namespace ov

namespace ov {
namespace {

// The way from the prefix down to the settings file goes through folders of the player's own
// and no link but the player's own; a link the player made on the way is followed.
TEST(GameUserSettingsPath, OnlyThroughThePlayersOwnFoldersAndLinks) {
  // Giving files to another account needs root; without it, the whole test is skipped.
  if (!testing::other_account_available()) GTEST_SKIP() << "needs root to own files for others";
  const uid_t other = testing::kOtherAccount;
  struct Case {
    const char* what;
    // Runs after the fixture is built and before the lookup, changing config (Saved/Config on the
    // way) or the home.
    std::function<void(const fs::path& config, const fs::path& home)> change;
    // The refusal, naming what on the way is not the player's own; empty: found.
    std::function<std::string(const fs::path& config, const fs::path& home)> answer;
  };
  // The text for a folder on the way that accounts other than the player can write.
  const auto others_write = [](const fs::path& what) {
    return "Other accounts can write " + what.string() + "; nothing was changed";
  };
  // Config moved into the home and a link left in its place.
  auto linked_config = [](const fs::path& config, const fs::path& elsewhere) {
    fs::create_directories(elsewhere.parent_path());
    fs::rename(config, elsewhere);
    fs::create_symlink(elsewhere, config);
  };
  const Case cases[] = {
      {"the player's link for a folder on the way",
       [&](const fs::path& config, const fs::path& home) {
         linked_config(config, home / "kept/Config");
       },
       {}},
      {"another account's link for a folder on the way",
       [&](const fs::path& config, const fs::path& home) {
         linked_config(config, home / "kept/Config");
         // lchown re-owns the link itself, not the folder it leads to, so only the link belongs to
         // another account.
         ASSERT_EQ(::lchown(config.c_str(), other, other), 0);
       },
       [](const fs::path& config, const fs::path&) {
         return config.string() + " is not a plain folder of your own; nothing was changed";
       }},
      {"the player's link leading through another account's folder",
       [&](const fs::path& config, const fs::path& home) {
         linked_config(config, home / "theirs/Config");
         // The link is the player's, but it leads through a folder owned by other.
         ASSERT_EQ(::chown((home / "theirs").c_str(), other, other), 0);
       },
       [&](const fs::path&, const fs::path& home) { return others_write(home / "theirs"); }},
      {"a folder on the way writable by the player's private group",
       [&](const fs::path& config, const fs::path&) {
         // Root owns it with group 0 and group write; since the test runs as root, the file is
         // still found.
         ASSERT_EQ(::chown(config.c_str(), 0, 0), 0);
         ASSERT_EQ(::chmod(config.c_str(), 0775), 0);
       },
       {}},
      {"a folder on the way writable by a group with other members",
       [&](const fs::path& config, const fs::path&) {
         // Group other with group write: the lookup refuses and names config.
         ASSERT_EQ(::chown(config.c_str(), 0, other), 0);
         ASSERT_EQ(::chmod(config.c_str(), 0775), 0);
       },
       [&](const fs::path& config, const fs::path&) { return others_write(config); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases that runs_on_this_machine turns down here are skipped.
    if (!testing::runs_on_this_machine(c.what)) continue;
    // Each case builds its own home, since the changes rename and re-own folders.
    TempDir dir;
    auto home = fixtures::build_steam_home(dir.path(), fixtures::SteamHomeSpec{});
    const fs::path config = home.game_user_folder / "TheIsle/Saved/Config";
    c.change(config, home.home);
    auto found = game_user_settings_path(home.game, fixtures::home_env(home.home));
    if (!c.answer) {
      ASSERT_TRUE(found.ok()) << found.error();
      EXPECT_TRUE(fs::equivalent(found.value(), home.game_ini));
    } else {
      // A wrong success shows as "found" against the expected refusal text.
      EXPECT_EQ(found.ok() ? "found" : found.error(), c.answer(config, home.home));
    }
  }
}

}  // namespace
}  // namespace ov
