#include "game/game_info.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "fakes/platform/temp_files.h"
#include "steam_home/steam_home.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing_files::TempDir;
using testing_files::write_file;

TEST(FindBuildId, Table) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> build;
  };
  const Case cases[] = {
      {"usual manifest",
       "\"AppState\"\n{\n\t\"appid\"\t\t\"376210\"\n\t\"buildid\"\t\t\"14011396\"\n}\n",
       "14011396"},
      {"any letter case", "\"BuildID\" \"7\"", "7"},
      {"first of two", "\"buildid\" \"1\" \"buildid\" \"2\"", "1"},
      {"followed by a brace: skipped", "\"buildid\" { \"buildid\" \"3\" }", "3"},
      {"a value can match too", "\"key\" \"buildid\" \"x\"", "x"},
      {"last token has no successor", "\"a\" \"buildid\"", std::nullopt},
      {"no tokens", "", std::nullopt},
      {"longer key does not match", "\"buildids\" \"1\"", std::nullopt},
      {"unquoted key gives nothing", "buildid \"1\"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_build_id(c.text), c.build) << c.name;
}

// A Steam library with the game folder at steamapps/common/The Isle.
struct Library {
  TempDir dir;
  fs::path steamapps = dir.path() / "steamapps";
  fs::path game = steamapps / "common/The Isle";
  Library() { fs::create_directories(game); }
};

TEST(GameInfo, RefusedFolderGivesFourNullKeys) {
  Json expected = {{"build", nullptr}, {"installed", false}, {"path", nullptr}, {"size", nullptr}};
  EXPECT_EQ(game_info_for(fail("Select a game folder in Settings first")), expected);
  EXPECT_EQ(game_info_for(fail("Game folder does not exist")).dump(), expected.dump());
}

TEST(GameInfo, InstalledGameTree) {
  Library lib;
  write_file(lib.steamapps / "appmanifest_376210.acf", "\"AppState\" { \"buildid\" \"42\" }");
  write_file(lib.game / "TheIsle.exe", "12345");
  write_file(lib.game / "TheIsle/Content/a.pak", std::string(1000, 'a'));
  write_file(lib.game / "TheIsle/Content/b.pak", "");
  fs::create_symlink(lib.game / "TheIsle/Content/a.pak", lib.game / "link.pak");
  fs::create_directory_symlink(lib.dir.path(), lib.game / "loop");
  fs::create_hard_link(lib.game / "TheIsle.exe", lib.game / "hard.exe");
  Json info = game_info_for(lib.game);
  EXPECT_EQ(info, (Json{{"build", "42"},
                        {"installed", true},
                        {"path", lib.game.string()},
                        {"size", 5 + 1000 + 5},
                        {"sizePartial", false}}));
}

TEST(GameInfo, ExecutablesAndBuildCases) {
  struct Case {
    const char* name;
    std::function<void(Library&)> setup;
    bool installed;
    Json build;
  };
  const fs::path bin = "TheIsle/Binaries/Win64";
  const Case cases[] = {
      {"empty folder", [](Library&) {}, false, nullptr},
      {"only the second shipping build",
       [&](Library& l) { write_file(l.game / bin / "TheIsle-Win64-Shipping.exe", "x"); }, true,
       nullptr},
      {"client build",
       [&](Library& l) { write_file(l.game / bin / "TheIsleClient-Win64-Shipping.exe", "x"); },
       true, nullptr},
      {"a folder named TheIsle.exe does not count",
       [](Library& l) { fs::create_directories(l.game / "TheIsle.exe"); }, false, nullptr},
      {"a link to a file counts",
       [](Library& l) {
         write_file(l.dir.path() / "real.exe", "x");
         fs::create_symlink(l.dir.path() / "real.exe", l.game / "TheIsle.exe");
       },
       true, nullptr},
      {"manifest is a folder",
       [](Library& l) { fs::create_directories(l.steamapps / "appmanifest_376210.acf"); }, false,
       nullptr},
      {"manifest not UTF-8",
       [](Library& l) {
         write_file(l.steamapps / "appmanifest_376210.acf", "\"buildid\" \"1\xff\"");
       },
       false, nullptr},
      {"build as text, not a number",
       [](Library& l) {
         write_file(l.steamapps / "appmanifest_376210.acf", "\"BUILDID\" \"007\"");
       },
       false, "007"},
  };
  for (const auto& c : cases) {
    Library lib;
    c.setup(lib);
    Json info = game_info_for(lib.game);
    EXPECT_EQ(info["installed"], c.installed) << c.name;
    EXPECT_EQ(info["build"], c.build) << c.name;
  }
}

TEST(GameInfo, EmptyFolderAndVanishedFolder) {
  Library lib;
  Json info = game_info_for(lib.game);
  EXPECT_EQ(info["size"], 0);
  EXPECT_EQ(info["sizePartial"], false);
  fs::path gone = lib.game / "gone";
  Json vanished = game_info_for(gone);
  EXPECT_EQ(vanished["size"], 0);
  EXPECT_EQ(vanished["sizePartial"], true);
  EXPECT_EQ(vanished["installed"], false);
}

// The build comes from the app manifest beside `common`, in a library of either naming.
TEST(GameInfo, BuildFromHomesAsSteamLeavesThem) {
  for (const char* steamapps : {"steamapps", "SteamApps"}) {
    TempDir dir;
    fixtures::SteamHomeSpec spec;
    spec.steamapps = steamapps;
    auto home = fixtures::build_steam_home(dir.path(), spec);
    EXPECT_EQ(read_game_build(home.game), "16520145") << steamapps;
  }
}

TEST(GameInfo, FolderBelowTheRootHasNoBuild) {
  EXPECT_EQ(read_game_build("/tmp"), std::nullopt);
  EXPECT_EQ(read_game_build("/"), std::nullopt);
}

}  // namespace
}  // namespace ov
