#include "steam/local_steam.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "fakes/platform/special_files.h"
#include "fakes/platform/temp_files.h"
#include "steam_home/steam_home.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing_files::read_file;
using testing_files::TempDir;
using testing_files::write_file;

std::string fixture(const char* name) {
  return read_file(fs::path(OV_SOURCE_DIR) / "tests/fixtures/steam" / name);
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// A home folder holding a Steam folder where Steam's own installer puts it.
class SteamHome {
 public:
  SteamHome() : steam_(dir_.path() / ".local/share/Steam") {
    write_file(steam_ / "steam.sh", "#!/bin/sh\n");
  }
  const fs::path& steam() const { return steam_; }
  fs::path root() const { return dir_.path(); }
  // The system's Flatpak installation, where the machine's own never counts.
  fs::path flatpak_system() const { return dir_.path() / "var/lib/flatpak"; }
  EnvLookup env() const {
    return [home = dir_.path().string(),
            system = flatpak_system().string()](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "HOME") return home;
      if (std::string(name) == "FLATPAK_SYSTEM_DIR") return system;
      return std::nullopt;
    };
  }
  Json info() const { return read_local_steam_info(env()); }

 private:
  TempDir dir_;
  fs::path steam_;
};

const Json kNotFound = {
    {"id", nullptr}, {"installed", false}, {"name", nullptr}, {"source", "unavailable"}};

TEST(FindSteamPath, NeedsTheClientFile) {
  {
    SteamHome home;
    EXPECT_EQ(find_steam_path(home.env()), home.steam().string());
  }
  {
    SteamHome home;
    fs::remove(home.steam() / "steam.sh");
    EXPECT_FALSE(find_steam_path(home.env()));
    EXPECT_EQ(home.info(), kNotFound);
  }
  {
    SteamHome home;  // a folder where the client file belongs
    fs::remove(home.steam() / "steam.sh");
    fs::create_directories(home.steam() / "steam.sh");
    EXPECT_FALSE(find_steam_path(home.env()));
    EXPECT_EQ(home.info(), kNotFound);
  }
}

// Homes as each kind of Linux Steam leaves them: registry.vdf without SteamPath, Steam's folder
// links, the current or the older library list, the game in a second library whose path holds a
// space, its library's steamapps folder named the current or the older way.
TEST(ReadLocalSteamInfo, RealHomes) {
  struct Case {
    const char* name;
    fixtures::SteamInstall install;
    bool crlf;
    bool second_library;
    std::string steamapps = "steamapps";
    bool old_list = false;
    fixtures::PrefixPlace prefix = fixtures::PrefixPlace::GameLibrary;
  } cases[] = {
      {"native", fixtures::SteamInstall::Native, false, true},
      {"native, game in Steam's own folder", fixtures::SteamInstall::Native, false, false},
      {"Flatpak", fixtures::SteamInstall::Flatpak, false, true},
      {"Snap", fixtures::SteamInstall::Snap, false, true},
      {"files with Windows line ends", fixtures::SteamInstall::Native, true, true},
      {"handheld: prefix in Steam's folder", fixtures::SteamInstall::Native, false, true,
       "steamapps", false, fixtures::PrefixPlace::SteamFolder},
      {"a SteamApps library", fixtures::SteamInstall::Native, false, true, "SteamApps"},
      {"Steam's own folder with SteamApps", fixtures::SteamInstall::Native, false, false,
       "SteamApps"},
      {"the older library list", fixtures::SteamInstall::Native, false, true, "steamapps", true},
      {"the older list with Windows line ends", fixtures::SteamInstall::Native, true, true,
       "SteamApps", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fixtures::SteamHomeSpec spec;
    spec.install = c.install;
    spec.crlf = c.crlf;
    spec.game_in_second_library = c.second_library;
    spec.steamapps = c.steamapps;
    spec.old_library_list = c.old_list;
    spec.prefix = c.prefix;
    spec.accounts = {{"76561198000000001", "Khủng Long", "first", false},
                     {"76561198000000042", "Rex \"Xám\"", "rex", true}};
    auto built = fixtures::build_steam_home(dir.path(), spec);
    Json info = read_local_steam_info([&](const char* name) -> std::optional<std::string> {
      if (std::string(name) == "HOME") return built.home.string();
      return std::nullopt;
    });
    std::string game = c.second_library ? (dir.path() / "media/Games Drive/SteamLibrary").string()
                                        : built.steam_root;
    game += "/" + c.steamapps + "/common/The Isle";
    EXPECT_EQ(info, (Json{{"authenticated", false},
                          {"gamePath", game},
                          {"id", "76561198000000042"},
                          {"installed", true},
                          {"name", "Rex \"Xám\""},
                          {"source", "local_steam_config"}}))
        << c.name;
  }
}

TEST(ReadLocalSteamInfo, LoginUsersTable) {
  struct Case {
    const char* name;
    std::string loginusers;  // empty: no file
    Json id;
    Json user_name;
  };
  auto block = [](const std::string& id, const std::string& body) {
    return "\"" + id + "\"\n{\n" + body + "}\n";
  };
  const Case cases[] = {
      {"fixture: the most recent account", fixture("loginusers.vdf"), "76561198000000002",
       "Người chơi"},
      {"no file", "", nullptr, nullptr},
      {"no recent: the first",
       block("11111111111111111", "\"PersonaName\" \"A\"\n\"MostRecent\" \"0\"\n") +
           block("22222222222222222", "\"PersonaName\" \"B\"\n"),
       "11111111111111111", "A"},
      {"both recent: the first of them",
       block("11111111111111111", "\"MostRecent\" \"1\"\n\"PersonaName\" \"A\"\n") +
           block("22222222222222222", "\"MostRecent\" \"1\"\n"),
       "11111111111111111", "A"},
      {"MostRecent spelled otherwise is not recent",
       block("11111111111111111", "\"PersonaName\" \"A\"\n") +
           block("22222222222222222", "\"mostrecent\" \"1\"\n\"MostRecent\" \"01\"\n"),
       "11111111111111111", "A"},
      {"no PersonaName gives the empty name", block("11111111111111111", "\"personaname\" \"x\"\n"),
       "11111111111111111", ""},
      {"later PersonaName wins",
       block("11111111111111111", "\"PersonaName\" \"A\"\n\"PersonaName\" \"B\"\n"),
       "11111111111111111", "B"},
      {"ids of 16 and 18 digits are no accounts",
       block("1111111111111111", "\"PersonaName\" \"A\"\n") +
           block("111111111111111111", "\"PersonaName\" \"B\"\n"),
       nullptr, nullptr},
      {"an id with a letter is no account", block("1111111111111111x", ""), nullptr, nullptr},
      {"escapes in the name",
       block("11111111111111111", R"("PersonaName" "a\"b\\c")"
                                  "\n"),
       "11111111111111111", "a\"b\\c"},
      {"tokens run out inside the block", "\"11111111111111111\" { \"PersonaName\" \"A\"",
       "11111111111111111", "A"},
      {"not UTF-8", block("11111111111111111", "\"PersonaName\" \"\xff\"\n"), nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SteamHome home;
    if (!c.loginusers.empty()) write_file(home.steam() / "config/loginusers.vdf", c.loginusers);
    Json info = home.info();
    EXPECT_EQ(info["id"], c.id) << c.name;
    EXPECT_EQ(info["name"], c.user_name) << c.name;
    EXPECT_EQ(info["installed"], true) << c.name;
    EXPECT_EQ(info["authenticated"], false) << c.name;
    EXPECT_EQ(info["source"], "local_steam_config") << c.name;
    EXPECT_EQ(info.size(), 6u) << c.name;
  }
}

// An account list as large as its reader takes (8 MiB) costs a small multiple of its text
// whatever it holds, also millions of braces or empty strings, and an account after them all is
// still found.
TEST(ReadLocalSteamInfo, MemoryStaysNearTheTextSizeWhateverTheAccountListHolds) {
  constexpr size_t kText = 8 << 20;
  const std::string account = "\"76561198000000009\" { \"PersonaName\" \"Z\" }";
  std::string empty_strings;
  for (size_t i = 0; i + 2 <= kText - account.size(); i += 2) empty_strings += "\"\"";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"braces", std::string(kText - account.size(), '{') + account},
      {"closing braces", std::string(kText - account.size(), '}') + account},
      {"empty strings", empty_strings + account},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_LE(c.text.size(), kText);
    SteamHome home;
    write_file(home.steam() / "config/loginusers.vdf", c.text);
    testing::reset_peak_memory();
    const std::uint64_t before = testing::peak_memory_kib();
    Json info = home.info();
    const std::uint64_t grown_kib = testing::peak_memory_kib() - before;
    EXPECT_LE(grown_kib, 3 * kText / 1024) << "KiB more at the peak";
    EXPECT_EQ(info["id"], "76561198000000009");
    EXPECT_EQ(info["name"], "Z");
  }
}

TEST(ReadLocalSteamInfo, LibraryTable) {
  enum Where { Nowhere, SteamFolder, Library, Both };
  struct Case {
    const char* name;
    bool library_file;
    Where game;
    bool binaries_only;
    std::string expected;     // "steam", "library" or "" for null
    Where record = Nowhere;   // the library whose steamapps holds appmanifest_376210.acf
    Where emptied = Nowhere;  // a folder Steam left behind: only TheIsle/Binaries/Win64
  };
  const Case cases[] = {
      {"game in the second library", true, Library, false, "library"},
      {"Steam folder wins over a library", true, Both, false, "steam"},
      {"no library file: only the Steam folder", false, Library, false, ""},
      {"found by its binaries folder", true, Library, true, "library"},
      {"nowhere", true, Nowhere, false, ""},
      {"Steam's record over a folder left behind", true, Library, false, "library", Library,
       SteamFolder},
      {"no record: a folder left behind still counts", true, Library, false, "steam", Nowhere,
       SteamFolder},
      {"the record agrees with the first folder", true, Both, false, "steam", SteamFolder},
      {"a record whose folder is gone counts for nothing", true, Nowhere, false, "steam", Library,
       SteamFolder},
  };
  for (const auto& c : cases) {
    SteamHome home;
    fs::path library = home.root() / "Library";
    if (c.library_file) {
      std::string text =
          replace_all(fixture("libraryfolders.vdf"), "@STEAM@", home.steam().string());
      write_file(home.steam() / "steamapps/libraryfolders.vdf",
                 replace_all(text, "@LIBRARY@", library.string()));
    }
    auto install = [&](const fs::path& base) {
      fs::path game = base / "steamapps/common/The Isle";
      if (c.binaries_only)
        fs::create_directories(game / "TheIsle/Binaries/Win64");
      else
        write_file(game / "TheIsle.exe", "MZ");
    };
    if (c.game == SteamFolder || c.game == Both) install(home.steam());
    if (c.game == Library || c.game == Both) install(library);
    auto base = [&](Where where) { return where == Library ? library : home.steam(); };
    if (c.record != Nowhere) {
      write_file(base(c.record) / "steamapps/appmanifest_376210.acf",
                 "\"AppState\"\n{\n\t\"appid\"\t\t\"376210\"\n\t\"name\"\t\t\"The Isle\"\n"
                 "\t\"installdir\"\t\t\"The Isle\"\n\t\"buildid\"\t\t\"16520145\"\n}\n");
    }
    if (c.emptied != Nowhere)
      fs::create_directories(base(c.emptied) / "steamapps/common/The Isle/TheIsle/Binaries/Win64");
    Json expected = nullptr;
    if (std::string(c.expected) == "steam")
      expected = home.steam().string() + "/steamapps/common/The Isle";
    if (std::string(c.expected) == "library")
      expected = library.string() + "/steamapps/common/The Isle";
    EXPECT_EQ(home.info()["gamePath"], expected) << c.name;
  }
}

TEST(ReadLocalSteamInfo, GameFolderTestsFollowTheirRules) {
  SteamHome home;
  fs::path game = home.steam() / "steamapps/common/The Isle";
  fs::create_directories(game / "TheIsle.exe");  // a folder does not count
  write_file(game / "TheIsle/Binaries/Win64", "file");
  EXPECT_EQ(home.info()["gamePath"], nullptr);
}

// A first download of the game: Steam has written its record and made its folder, but none of
// the game's files are there yet.
TEST(ReadLocalSteamInfo, AGameStillDownloadingIsNotOffered) {
  const std::string record =
      "\"AppState\"\n{\n\t\"appid\"\t\t\"376210\"\n\t\"StateFlags\"\t\t\"1026\"\n"
      "\t\"installdir\"\t\t\"The Isle\"\n}\n";
  for (bool copy_elsewhere : {false, true}) {
    SteamHome home;
    fs::path library = home.root() / "Library";
    std::string text = replace_all(fixture("libraryfolders.vdf"), "@STEAM@", home.steam().string());
    write_file(home.steam() / "steamapps/libraryfolders.vdf",
               replace_all(text, "@LIBRARY@", library.string()));
    write_file(home.steam() / "steamapps/appmanifest_376210.acf", record);
    fs::create_directories(home.steam() / "steamapps/common/The Isle/TheIsle/Content");
    // A copy of the game Steam keeps no record of, in another library.
    if (copy_elsewhere) write_file(library / "steamapps/common/The Isle/TheIsle.exe", "MZ");
    EXPECT_EQ(home.info()["gamePath"],
              copy_elsewhere ? Json(library.string() + "/steamapps/common/The Isle") : Json())
        << copy_elsewhere;
  }
}

// Steam preallocates every file of a first install at its full size before the bytes arrive;
// only its record's StateFlags tell such a folder from an installed game (bit 4: fully
// installed). Without StateFlags the files decide, as they always did.
TEST(ReadLocalSteamInfo, TheInstallStateSteamRecords) {
  struct Case {
    const char* flags;  // nullptr: a record without StateFlags
    bool offered;
  } cases[] = {
      {"4", true},      // installed
      {"6", true},      // installed, an update queued
      {"1030", true},   // installed, the update running
      {"1026", false},  // a first install in progress
      {"2", false},     // queued for its first install
      {nullptr, true},
  };
  for (const auto& c : cases) {
    SteamHome home;
    const fs::path game = home.steam() / "steamapps/common/The Isle";
    for (const char* file :
         {"TheIsle.exe", "TheIsle/Binaries/Win64/TheIsleClient-Win64-Shipping.exe"}) {
      write_file(game / file, "");
      fs::resize_file(game / file, 4 << 20);
    }
    const std::string flags =
        c.flags ? std::string("\t\"StateFlags\"\t\t\"") + c.flags + "\"\n" : std::string();
    write_file(home.steam() / "steamapps/appmanifest_376210.acf",
               "\"AppState\"\n{\n\t\"appid\"\t\t\"376210\"\n" + flags +
                   "\t\"installdir\"\t\t\"The Isle\"\n}\n");
    EXPECT_EQ(home.info()["gamePath"], c.offered ? Json(game.string()) : Json())
        << (c.flags ? c.flags : "none");
  }
}

// Flathub's Steam in its current layout, installed for the whole system: its list names its own
// folder by the path out here, ~/.local/share/Steam (where the native Steam the player moved
// away from still lies, its copy of the game and its record with it) and ~/SteamLibrary. A
// library under the home is the sandbox's own unless Flatpak's permissions show the real one.
TEST(ReadLocalSteamInfo, FlatpakLibrariesAsFlatpakShowsThem) {
  using fixtures::FlatpakLayer;
  enum Game { InNative, InAppsSteamLibrary, InStaleAndAppsSteamLibrary };
  struct Case {
    const char* name;
    Game game;
    std::vector<std::pair<FlatpakLayer, std::string>> layers;
    const char* expected;  // under the home; nullptr: no game
  } cases[] = {
      {"the native library, not shown", InNative, {}, nullptr},
      {"the native library shown by the player's override",
       InNative,
       {{FlatpakLayer::UserApp, "~/.local/share/Steam"}},
       ".local/share/Steam"},
      {"shown by the system's override",
       InNative,
       {{FlatpakLayer::SystemApp, "xdg-data/Steam:ro"}},
       ".local/share/Steam"},
      {"the system's override taken back by the player's",
       InNative,
       {{FlatpakLayer::SystemApp, "home"}, {FlatpakLayer::UserApp, "!home"}},
       nullptr},
      {"~/SteamLibrary made inside, a stale copy out here",
       InStaleAndAppsSteamLibrary,
       {},
       ".var/app/com.valvesoftware.Steam/SteamLibrary"},
      {"~/SteamLibrary shown: the copy out here is the one the sandbox sees",
       InStaleAndAppsSteamLibrary,
       {{FlatpakLayer::UserGlobal, "~/SteamLibrary:rw"}},
       "SteamLibrary"},
      {"~/SteamLibrary made inside, nothing out here",
       InAppsSteamLibrary,
       {{FlatpakLayer::UserApp, "!~/SteamLibrary"}},
       ".var/app/com.valvesoftware.Steam/SteamLibrary"},
  };
  for (const auto& c : cases) {
    SteamHome home;
    // The native Steam's folder as its client left it; which Steam is in use is not asked here.
    fs::remove(home.steam() / "steam.sh");
    fixtures::SteamHome h;
    h.home = home.root();
    h.flatpak_system = home.flatpak_system();
    fixtures::write_flatpak_permissions(h, FlatpakLayer::SystemMetadata, "xdg-music:ro;");
    for (const auto& [layer, filesystems] : c.layers)
      fixtures::write_flatpak_permissions(h, layer, filesystems);
    const fs::path app = home.root() / ".var/app/com.valvesoftware.Steam";
    const fs::path flatpak = app / ".local/share/Steam";
    write_file(flatpak / "steam.sh", "#!/bin/sh\n");
    write_file(flatpak / "config/loginusers.vdf", fixture("loginusers.vdf"));
    fs::last_write_time(flatpak / "config/loginusers.vdf",
                        fs::file_time_type::clock::now() + std::chrono::hours(1));
    write_file(flatpak / "steamapps/libraryfolders.vdf",
               "\"libraryfolders\"\n{\n"
               "\t\"0\"\n\t{\n\t\t\"path\"\t\t\"" +
                   flatpak.string() +
                   "\"\n\t}\n"
                   "\t\"1\"\n\t{\n\t\t\"path\"\t\t\"" +
                   home.steam().string() +
                   "\"\n\t}\n"
                   "\t\"2\"\n\t{\n\t\t\"path\"\t\t\"" +
                   (home.root() / "SteamLibrary").string() + "\"\n\t}\n}\n");
    auto install = [&](const fs::path& library) {
      write_file(library / "steamapps/appmanifest_376210.acf",
                 "\"AppState\" { \"appid\" \"376210\" \"StateFlags\" \"4\" "
                 "\"installdir\" \"The Isle\" }");
      write_file(library / "steamapps/common/The Isle/TheIsle.exe", "MZ");
    };
    if (c.game == InNative) install(home.steam());
    if (c.game != InNative) install(app / "SteamLibrary");
    if (c.game == InStaleAndAppsSteamLibrary) install(home.root() / "SteamLibrary");
    ASSERT_EQ(find_steam_path(home.env()), flatpak.string()) << c.name;
    EXPECT_EQ(home.info()["gamePath"],
              c.expected ? Json((home.root() / c.expected).string() + "/steamapps/common/The Isle")
                         : Json())
        << c.name;
  }
}

TEST(JoinSteamPath, AddsOneSeparatorOnly) {
  EXPECT_EQ(join_steam_path("/s", "a/b"), "/s/a/b");
  EXPECT_EQ(join_steam_path("/s/", "a"), "/s/a");
  EXPECT_EQ(join_steam_path("D:\\s\\", "a"), "D:\\s\\a");
}

TEST(LinkedLocalSteamId, AllThreeMustHold) {
  Json local = {{"id", "76561198000000001"}};
  EXPECT_EQ(linked_local_steam_id(local, true, "76561198000000001"), "76561198000000001");
  EXPECT_EQ(linked_local_steam_id(local, false, "76561198000000001"), nullptr);
  EXPECT_EQ(linked_local_steam_id(local, true, "76561198000000002"), nullptr);
  EXPECT_EQ(linked_local_steam_id(local, true, "76561198000000001 "), nullptr);
  EXPECT_EQ(linked_local_steam_id(Json{{"id", nullptr}}, true, ""), nullptr);
  EXPECT_EQ(linked_local_steam_id(kNotFound, true, "76561198000000001"), nullptr);
}

}  // namespace
}  // namespace ov
