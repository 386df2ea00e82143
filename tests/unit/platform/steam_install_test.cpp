/*
 * Checks how the Steam install lookup finds Steam's root folder under HOME, reads library folder
 * lists, finds a library's steamapps folder in any letter case, and picks a game's Proton prefix.
 * Each test builds a throwaway home in a TempDir and passes the code under test an EnvLookup made
 * by home_is, so nothing from the real home is read. PrefixLookup lays out Steam's folder, a
 * second library holding the game, and prefixes with chosen times. The last test runs only when
 * another account is available; it changes owners and modes to check that prefixes other accounts
 * could have made are passed over.
 */
#include "platform/steam_install.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <map>

#include "fakes/platform/other_account.h"
#include "fakes/platform/temp_files.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing_files::TempDir;
using testing_files::write_file;

// Builds an environment in which only HOME is set, to the given text, and every other name reads
// as unset; the string is captured by value, so the lookup outlives its argument.
EnvLookup home_is(const std::string& home) {
  return [home](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "HOME") return home;
    return std::nullopt;
  };
}

// Each case writes steam.sh into its listed candidates under a fresh home. Where two are listed,
// the expected one shows which place is tried first, whatever order they were written in; the kind
// follows the place found.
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
      // Snap with its hidden-folder layout, after the usual Snap folder.
      {{".snap/data/steam/common/.local/share/Steam"},
       ".snap/data/steam/common/.local/share/Steam",
       SteamKind::Snap},
      {{".snap/data/steam/common/.local/share/Steam", "snap/steam/common/.local/share/Steam"},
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
  // A new TempDir for each case keeps one case's install from being found by the next.
  for (const auto& c : cases) {
    TempDir dir;
    for (const char* place : c.installed)
      write_file(dir.path() / place / "steam.sh", "#!/bin/sh\n");
    auto found = find_steam_root(home_is(dir.path().string()));
    // The last case installs nothing, so no root may be found; its kind is never checked.
    if (!c.found) {
      EXPECT_FALSE(found) << "nothing installed";
      continue;
    }
    ASSERT_TRUE(found) << c.found;
    // Compared as text, so the result must be spelled exactly as HOME joined with the candidate.
    EXPECT_EQ(found->path, (dir.path() / c.found).string());
    EXPECT_EQ(found->kind, c.kind) << c.found;
  }
}

// Both .steam/root, a link, and .local/share/Steam lead to a steam.sh, yet the link's path is
// returned as written. So .steam/root is tried before .local/share/Steam, and the link is not
// resolved.
TEST(FindSteamRoot, TheLinkAsWrittenAndOnlyAFileMarksTheFolder) {
  TempDir dir;
  const fs::path data = dir.path() / ".local/share/Steam";
  write_file(data / "steam.sh", "#!/bin/sh\n");
  fs::create_directories(dir.path() / ".steam");
  fs::create_directory_symlink(data, dir.path() / ".steam/root");
  // A home given with a trailing separator joins with one separator only.
  auto found = find_steam_root(home_is(dir.path().string() + "/"));
  ASSERT_TRUE(found);
  // Even with HOME ending in '/', the result is the home followed by "/.steam/root" with a single
  // separator.
  EXPECT_EQ(found->path, dir.path().string() + "/.steam/root");

  TempDir folder_marker;
  // Here steam.sh is made as a folder; only a file marks the install, so nothing is found.
  fs::create_directories(folder_marker.path() / ".local/share/Steam/steam.sh");
  EXPECT_FALSE(find_steam_root(home_is(folder_marker.path().string())));
  // A relative or missing home names no folder of its own.
  EXPECT_FALSE(find_steam_root(home_is("relative/home")));
}

// Library paths come from two layouts of libraryfolders.vdf: numbered blocks holding a "path" key,
// and numbered keys holding the path directly. Other top-level keys are ignored, escaped quotes
// and backslashes are unescaped, and only the outer block is searched.
TEST(LibraryPathsInList, BothFormatsOfTheList) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> paths;
  } cases[] = {
      {"current format: each library's path, not the numbered apps",
       R"("libraryfolders"
{
	"0"
	{
		"path"		"/home/p/.local/share/Steam"
		"label"		""
		"apps"
		{
			"228980"		"1197629468"
		}
	}
	"1"
	{
		"path"		"/media/Games Drive/SteamLibrary"
		"apps"
		{
			"376210"		"38412598171"
		}
	}
})",
       {"/home/p/.local/share/Steam", "/media/Games Drive/SteamLibrary"}},
      {"older format: numbered keys with the path, beside the report keys",
       R"("LibraryFolders"
{
	"TimeNextStatsReport"		"1735776000"
	"ContentStatsID"		"-4961498389620155623"
	"1"		"/mnt/sd/SteamLibrary"
	"2"		"/media/Old \"Drive\"\\Games"
})",
       {"/mnt/sd/SteamLibrary", "/media/Old \"Drive\"\\Games"}},
      {"numbered blocks between the two formats",
       R"("libraryfolders" { "contentstatsid" "-1" "1" { "path" "/mnt/a" "mounted" "1" } })",
       {"/mnt/a"}},
      {"numbered keys deeper than the outer block are no libraries",
       R"("x" { "apps" { "1" "/not/a/library" } })",
       {}},
      {"a numbered key that closes too early", R"("LibraryFolders" { "1" })", {}},
      {"empty", "", {}},
  };
  // Paths are expected in the order the file lists them.
  for (const auto& c : cases) EXPECT_EQ(library_paths_in_list(c.text), c.paths) << c.name;
}

// An exact steamapps is preferred. Failing that, a folder whose name matches in another letter
// case is taken, the first by name, so "SteamApps" comes before "steamApps" because 'S' sorts
// before 's'. A plain file with the right name and a near name such as steamapps2 do not match.
TEST(FindSteamapps, AnyLetterCaseTheExactNameFirst) {
  struct Case {
    const char* name;
    std::vector<const char*> folders;  // under the library
    std::vector<const char*> files;
    const char* found;  // nullptr: none
  } cases[] = {
      {"the usual name", {"steamapps"}, {}, "steamapps"},
      {"older clients' name", {"SteamApps"}, {}, "SteamApps"},
      {"the exact name before another case", {"SteamApps", "steamapps"}, {}, "steamapps"},
      {"of two other cases the first by name", {"steamApps", "SteamApps"}, {}, "SteamApps"},
      {"a file is no library folder", {}, {"SteamApps"}, nullptr},
      {"another name", {"steamapps2", "Steam"}, {}, nullptr},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const char* f : c.folders) fs::create_directories(dir.path() / f);
    for (const char* f : c.files) write_file(dir.path() / f, "x");
    auto found = find_steamapps(dir.path().string());
    if (!c.found) {
      EXPECT_FALSE(found) << c.name;
      continue;
    }
    EXPECT_EQ(found, (dir.path() / c.found).string()) << c.name;
  }
  // A library folder that does not exist yields an empty result.
  EXPECT_FALSE(find_steamapps((fs::path("/nonexistent-ov-library")).string()));
}

// Steam's folder under a home, a second library, and prefixes made where each case puts them.
class PrefixLookup {
 public:
  // Every PrefixLookup starts with steam.sh under home/.local/share/Steam, so a native install is
  // found, and with the game folder only in the second library; no list exists until list or
  // list_second_library writes one.
  PrefixLookup() {
    write_file(steam() / "steam.sh", "#!/bin/sh\n");
    fs::create_directories(steam() / "steamapps/common");
    fs::create_directories(second() / "steamapps/common/The Isle");
  }
  fs::path steam() const { return dir_.path() / "home/.local/share/Steam"; }
  fs::path second() const { return dir_.path() / "sd/SteamLibrary"; }
  fs::path game() const { return second() / "steamapps/common/The Isle"; }
  EnvLookup env() const { return home_is((dir_.path() / "home").string()); }
  // Writes the list where Steam's own library keeps it, steamapps/libraryfolders.vdf under Steam's
  // folder.
  void list(const std::string& vdf) { write_file(steam() / "steamapps/libraryfolders.vdf", vdf); }
  void list_second_library() {
    // A current-format list naming Steam's folder as library 0 and the second library as 1, with
    // absolute paths inside this TempDir.
    list("\"libraryfolders\"\n{\n\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" + steam().string() +
         "\"\n\t}\n\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" + second().string() + "\"\n\t}\n}\n");
  }
  // A prefix in the library's steamapps folder, the folder's time and, when given, pfx.lock's.
  fs::path prefix(const fs::path& steamapps, long folder_time, std::optional<long> lock_time) {
    // The user's AppData/Local under pfx is made as well, matching the path game_local_app_data
    // returns into a found prefix.
    fs::path compat = steamapps / "compatdata/376210";
    fs::create_directories(compat / "pfx/drive_c/users/steamuser/AppData/Local");
    if (lock_time) {
      write_file(compat / "pfx.lock", "");
      set_time(compat / "pfx.lock", *lock_time);
    }
    // Set last, because making folders inside pfx moves its modification time; pfx.lock lies
    // beside pfx in compatdata/376210, so writing the lock leaves pfx's time alone.
    set_time(compat / "pfx", folder_time);
    return compat / "pfx";
  }
  // Other accounts may go through its folders (as they may on a shared games drive).
  void open_to_other_accounts() {
    // Makes the TempDir's root 0701, full access for the owner and search only for others, so
    // another account can reach paths below it by name.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::others_exec);
  }
  static void set_time(const fs::path& p, long seconds) {
    // Both the access and the modification time become `seconds`, with no nanoseconds; flag 0
    // makes utimensat follow a link at p.
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
  }

 private:
  TempDir dir_;
};

// Each case makes prefixes in the game's own library (Own) and in Steam's folder (SteamFolder).
// The latest pfx.lock time wins, and a prefix with pfx.lock wins over one without, even against a
// much newer folder time. The pfx folder's time decides only when neither has a lock. On a tie the
// game's own library wins, even though Steam's folder is library 0 and its prefix was made first.
TEST(FindGamePrefix, InEveryLibraryTheOneProtonUsedLast) {
  enum Where { Own, SteamFolder };
  struct Made {
    Where where;
    long folder_time;
    std::optional<long> lock_time;
  };
  struct Case {
    const char* name;
    std::vector<Made> made;
    std::optional<Where> found;
  } cases[] = {
      {"beside the game", {{Own, 1000, 1000}}, Own},
      {"in Steam's own library only (a handheld)", {{SteamFolder, 1000, 1000}}, SteamFolder},
      {"pfx.lock decides, not the folders' times",
       {{Own, 5000, 1000}, {SteamFolder, 1000, 2000}},
       SteamFolder},
      {"pfx.lock decides the other way", {{Own, 1000, 3000}, {SteamFolder, 5000, 2000}}, Own},
      {"without pfx.lock the folder's time",
       {{Own, 1000, {}}, {SteamFolder, 2000, {}}},
       SteamFolder},
      {"a prefix with pfx.lock beats a newer one Proton never ran",
       {{Own, 9000, {}}, {SteamFolder, 1000, 3000}},
       SteamFolder},
      {"the same the other way round", {{Own, 500, 1000}, {SteamFolder, 9000, {}}}, Own},
      {"equal times: the game's own library first",
       {{SteamFolder, 1000, 2000}, {Own, 1000, 2000}},
       Own},
      {"no prefix anywhere", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    PrefixLookup home;
    home.list_second_library();
    // Keeps each made prefix by place, so the expected one can be looked up from c.found.
    std::map<Where, fs::path> prefixes;
    for (const auto& m : c.made) {
      // Own is the second library, which holds the game; SteamFolder is Steam's folder.
      fs::path steamapps =
          m.where == Own ? home.second() / "steamapps" : home.steam() / "steamapps";
      prefixes[m.where] = home.prefix(steamapps, m.folder_time, m.lock_time);
    }
    auto found = find_game_prefix(home.game(), home.env());
    if (!c.found) {
      EXPECT_FALSE(found) << c.name;
      continue;
    }
    EXPECT_EQ(found, prefixes[*c.found]) << c.name;
  }
}

// Covers the older list layout and libraries whose steamapps folder is named SteamApps, both in a
// second library and in Steam's own folder.
TEST(FindGamePrefix, OldLibrariesAndGameFoldersOutsideALibrary) {
  {
    // An older client's list and a library whose steamapps folder is SteamApps.
    PrefixLookup home;
    // An older-format list naming only the second library, under key 1, beside a report key that
    // must be ignored.
    home.list("\"LibraryFolders\"\n{\n\t\"TimeNextStatsReport\"\t\t\"1735776000\"\n\t\"1\"\t\t\"" +
              home.second().string() + "\"\n}\n");
    fs::rename(home.second() / "steamapps", home.second() / "SteamApps");
    fs::path game = home.second() / "SteamApps/common/The Isle";
    fs::path used = home.prefix(home.second() / "SteamApps", 1000, 2000);
    EXPECT_EQ(find_game_prefix(game, home.env()), used);
    // Found through Steam's list alone, from a game folder elsewhere: the prefix is the game's
    // whichever copy of it was chosen, since Steam runs its own.
    EXPECT_EQ(find_game_prefix(home.steam() / "elsewhere/The Isle", home.env()), used);
  }
  {
    // Steam's own library named the old way holds the list and the prefix.
    PrefixLookup home;
    // No list names Steam's folder and the game lies in the second library, yet the prefix in
    // Steam's own SteamApps is found, so Steam's folder is searched whether or not the list names
    // it.
    fs::rename(home.steam() / "steamapps", home.steam() / "SteamApps");
    write_file(home.steam() / "SteamApps/libraryfolders.vdf",
               "\"LibraryFolders\"\n{\n\t\"1\"\t\t\"" + home.second().string() + "\"\n}\n");
    fs::path used = home.prefix(home.steam() / "SteamApps", 1000, 2000);
    EXPECT_EQ(find_game_prefix(home.game(), home.env()), used);
  }
}

// Before any prefix exists, the user folder is derived from the game path alone. The game must be
// a folder under common, whose parent is named steamapps in some letter case. The result is that
// steamapps folder joined with `user`, so a trailing separator on the game path is dropped.
TEST(GameLocalAppData, ThePrefixFoundElseTheOneTheGamesLibraryWillHold) {
  PrefixLookup home;
  home.list_second_library();
  const std::string user = "/compatdata/376210/pfx/drive_c/users/steamuser/AppData/Local";
  // Before the game first ran: where Proton will make the prefix, beside the game.
  struct Case {
    std::string game;
    std::optional<std::string> expected;
  } cases[] = {
      {"/media/Games Drive/SteamLibrary/steamapps/common/The Isle",
       "/media/Games Drive/SteamLibrary/steamapps" + user},
      {"/home/p/.steam/root/steamapps/common/The Isle/", "/home/p/.steam/root/steamapps" + user},
      {"/games/SteamApps/common/The Isle", "/games/SteamApps" + user},
      {"/home/p/.local/share/Steam/steamapps/common/TheIsleEvrima",
       "/home/p/.local/share/Steam/steamapps" + user},
      {"/games/The Isle", std::nullopt},
      {"/games/steamapps/The Isle", std::nullopt},
      {"/games/steamapps2/common/The Isle", std::nullopt},
      {"/steamapps/common", std::nullopt},
      {"/", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = game_local_app_data(c.game, home.env());
    if (c.expected)
      EXPECT_EQ(got, fs::path(*c.expected)) << c.game;
    else
      EXPECT_FALSE(got) << c.game;
  }
  // Once a prefix exists, in whichever library, its user folder.
  fs::path used = home.prefix(home.steam() / "steamapps", 1000, 2000);
  EXPECT_EQ(game_local_app_data(home.game(), home.env()),
            used / "drive_c/users/steamuser/AppData/Local");
  // /games/The Isle derives nothing by itself above, yet now gets the found prefix's user folder,
  // so a found prefix takes precedence over the derivation.
  EXPECT_EQ(game_local_app_data("/games/The Isle", home.env()),
            used / "drive_c/users/steamuser/AppData/Local");
}

}  // namespace
}  // namespace ov

namespace ov {
namespace {

// Only the player's own prefix counts: a library every account can write (a shared games drive)
// may hold another account's, made to look newer. The player here is this process's user (root
// in CI); root's own group holds only root, nogroup is nobody's and other accounts' group.
TEST(FindGamePrefix, OnlyThePlayersOwnPrefixCounts) {
  if (!testing::other_account_available()) GTEST_SKIP() << "needs root to be another account";
  const uid_t other = testing::kOtherAccount;
  enum Found { Players, Newer, None };
  struct Case {
    const char* what;
    // Makes the newer prefix in the game's library (`steamapps`); the player's own, older one
    // lies in Steam's folder unless `only_newer`.
    std::function<void(PrefixLookup& home, const fs::path& steamapps)> make_newer;
    bool only_newer;
    Found found;
  };
  // The player's prefix in the game's library, with lock time 2000 against the older prefix's
  // 1000, so it wins on time whenever it counts.
  auto own_newer = [](PrefixLookup& home, const fs::path& steamapps) {
    home.prefix(steamapps, 1000, 2000);
  };
  // Gives compatdata/376210 and its pfx to root and the given group with mode 0775, so the case
  // decides whether the group that can write them is the player's private one.
  auto set_group_writable = [](const fs::path& steamapps, gid_t group) {
    for (const char* folder : {"compatdata/376210", "compatdata/376210/pfx"}) {
      ASSERT_EQ(::chown((steamapps / folder).c_str(), 0, group), 0);
      ASSERT_EQ(::chmod((steamapps / folder).c_str(), 0775), 0);
    }
  };
  // Opens the game's steamapps to all (0777) and has the other account make a prefix there with
  // pfx.lock at 2000. That is newer than the player's 1000, so only an ownership check keeps it
  // from winning.
  auto planted = [](PrefixLookup&, const fs::path& steamapps) {
    fs::permissions(steamapps, fs::perms::all);
    auto made = testing::run_as_other_account(
        "mkdir -p \"$1/compatdata/376210/pfx/drive_c/users/steamuser/AppData/Local\" && "
        "touch -d @2000 \"$1/compatdata/376210/pfx.lock\"",
        {steamapps.string()});
    ASSERT_TRUE(made.ok()) << made.error();
  };
  const Case cases[] = {
      {"another account's, planted in a library every account can write", planted, false, Players},
      {"only another account's", planted, true, None},
      {"the player's, newer", own_newer, false, Newer},
      {"the player's, writable by the player's private group",
       [&](PrefixLookup& home, const fs::path& steamapps) {
         own_newer(home, steamapps);
         set_group_writable(steamapps, 0);
       },
       false, Newer},
      {"writable by a group with other members",
       [&](PrefixLookup& home, const fs::path& steamapps) {
         own_newer(home, steamapps);
         set_group_writable(steamapps, other);
       },
       false, Players},
      {"its pfx.lock another account's",
       [&](PrefixLookup& home, const fs::path& steamapps) {
         own_newer(home, steamapps);
         ASSERT_EQ(::chown((steamapps / "compatdata/376210/pfx.lock").c_str(), other, other), 0);
       },
       false, Players},
      {"its pfx another account's",
       [&](PrefixLookup& home, const fs::path& steamapps) {
         own_newer(home, steamapps);
         ASSERT_EQ(::chown((steamapps / "compatdata/376210/pfx").c_str(), other, other), 0);
       },
       false, Players},
      {"another account's link to a prefix of the player's",
       [&](PrefixLookup& home, const fs::path& steamapps) {
         // The real prefix lies in a sibling folder, and compatdata/376210 is a link to it that
         // lchown gives to another account; Players is expected, so the link's owner alone rules
         // it out.
         const fs::path elsewhere = steamapps.parent_path() / "elsewhere";
         home.prefix(elsewhere, 1000, 2000);
         fs::create_directories(steamapps / "compatdata");
         fs::create_symlink(elsewhere / "compatdata/376210", steamapps / "compatdata/376210");
         ASSERT_EQ(::lchown((steamapps / "compatdata/376210").c_str(), other, other), 0);
       },
       false, Players},
      {"the player's own link to a prefix of the player's",
       [&](PrefixLookup& home, const fs::path& steamapps) {
         // The same layout, but the link stays the player's, so the prefix reached through it
         // counts.
         const fs::path elsewhere = steamapps.parent_path() / "elsewhere";
         home.prefix(elsewhere, 1000, 2000);
         fs::create_directories(steamapps / "compatdata");
         fs::create_symlink(elsewhere / "compatdata/376210", steamapps / "compatdata/376210");
       },
       false, Newer},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cases the helper rules out on this machine are skipped rather than failed.
    if (!testing::runs_on_this_machine(c.what)) continue;
    PrefixLookup home;
    home.list_second_library();
    // Lets the other account reach the libraries under the TempDir.
    home.open_to_other_accounts();
    std::optional<fs::path> players;
    // The player's older prefix, both times 1000, in Steam's folder; players stays empty when
    // only_newer, so None means no prefix at all.
    if (!c.only_newer) players = home.prefix(home.steam() / "steamapps", 1000, 1000);
    const fs::path steamapps = home.second() / "steamapps";
    c.make_newer(home, steamapps);
    auto found = find_game_prefix(home.game(), home.env());
    switch (c.found) {
      case Players:
        EXPECT_EQ(found, players);
        break;
      case Newer:
        // The path is expected as reached in the game's library, even through the player's link,
        // so the returned path is not resolved.
        EXPECT_EQ(found, steamapps / "compatdata/376210/pfx");
        break;
      case None:
        EXPECT_FALSE(found);
        break;
    }
  }
}

}  // namespace
}  // namespace ov
