#include <gtest/gtest.h>

#include "../main/dispatch_support.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <map>

#include "app/testing.h"
#include "fakes/platform/temp_files.h"
#include "settings/validation.h"

namespace ov {
namespace {

constexpr const char* kOk = "";
constexpr const char* kPref = "Invalid preference value";
constexpr const char* kCommunity = "Use an HTTPS discord.gg or discord.com link";

TEST(ValidateSettings, EveryRuleAndText) {
  struct Case {
    const char* what;
    std::function<void(Settings&)> change;
    const char* text;
  };
  const std::string long_address = std::string(255, 'h') + ":7777";  // 260 bytes
  const std::string too_long = std::string(256, 'h') + ":7777";      // 261 bytes
  const Case cases[] = {
      {"defaults", [](Settings&) {}, kOk},
      {"language en", [](Settings& s) { s.language = "en"; }, kOk},
      {"language caps", [](Settings& s) { s.language = "EN"; }, kPref},
      {"language empty", [](Settings& s) { s.language = ""; }, kPref},
      {"theme violet", [](Settings& s) { s.theme = "violet"; }, kOk},
      {"theme other", [](Settings& s) { s.theme = "red"; }, kPref},
      {"mode vanilla", [](Settings& s) { s.mode = "vanilla"; }, kOk},
      {"mode caps", [](Settings& s) { s.mode = "Modded"; }, kPref},
      {"volume 0", [](Settings& s) { s.volume = 0.0f; }, kOk},
      {"volume 1", [](Settings& s) { s.volume = 1.0f; }, kOk},
      {"volume -0", [](Settings& s) { s.volume = -0.0f; }, kOk},
      {"volume above 1", [](Settings& s) { s.volume = 1.0000001f; }, kPref},
      {"volume negative", [](Settings& s) { s.volume = -0.5f; }, kPref},
      {"volume NaN", [](Settings& s) { s.volume = std::nanf(""); }, kPref},
      {"volume inf", [](Settings& s) { s.volume = std::numeric_limits<float>::infinity(); }, kPref},
      {"discord empty", [](Settings& s) { s.discord_url = ""; }, kOk},
      {"discord caps", [](Settings& s) { s.discord_url = "HTTPS://DISCORD.GG/abc"; }, kOk},
      {"discord main", [](Settings& s) { s.discord_url = "https://discord.com/invite/x"; }, kOk},
      {"discord www", [](Settings& s) { s.discord_url = "https://www.discord.com/x"; }, kOk},
      {"discord port and user",
       [](Settings& s) { s.discord_url = "https://me:pw@discord.gg:8443/x"; }, kOk},
      {"discord trailing dot", [](Settings& s) { s.discord_url = "https://discord.gg./x"; },
       kCommunity},
      {"discord other sub", [](Settings& s) { s.discord_url = "https://app.discord.com/x"; },
       kCommunity},
      {"discord http", [](Settings& s) { s.discord_url = "http://discord.gg/x"; }, kCommunity},
      {"discord user info trick",
       [](Settings& s) { s.discord_url = "https://evil.example\\@discord.gg"; }, kCommunity},
      {"discord no scheme", [](Settings& s) { s.discord_url = "discord.gg/x"; },
       "Invalid Discord URL"},
      {"ticket other https", [](Settings& s) { s.ticket_url = "https://example.com/t"; },
       kCommunity},
      {"ticket discord", [](Settings& s) { s.ticket_url = "https://discord.com/channels/1"; }, kOk},
      {"update plain", [](Settings& s) { s.update_url = "https://example.com:8443/u?x#y"; }, kOk},
      {"update user", [](Settings& s) { s.update_url = "https://me@example.com/u"; },
       "Use an HTTPS URL without credentials"},
      {"update password only", [](Settings& s) { s.update_url = "https://:pw@example.com/u"; },
       "Use an HTTPS URL without credentials"},
      {"update bare colon", [](Settings& s) { s.update_url = "https://:@example.com/u"; }, kOk},
      {"update http", [](Settings& s) { s.update_url = "http://example.com/u"; },
       "Use an HTTPS URL without credentials"},
      {"news no scheme", [](Settings& s) { s.news_url = "example.com/news"; }, "Invalid HTTPS URL"},
      {"server ok", [](Settings& s) { s.vanilla_address = "play.example.com:7777"; }, kOk},
      {"server plus and zeros", [](Settings& s) { s.vanilla_address = "h:+007777"; }, kOk},
      {"server ipv6", [](Settings& s) { s.modded_address = "[::1]:7777"; }, kOk},
      {"server 260 bytes", [&](Settings& s) { s.vanilla_address = long_address; }, kOk},
      {"server 261 bytes", [&](Settings& s) { s.vanilla_address = too_long; },
       "Use host:port without a URL or path"},
      {"server slash", [](Settings& s) { s.vanilla_address = "h:1/x"; },
       "Use host:port without a URL or path"},
      {"server at", [](Settings& s) { s.vanilla_address = "u@h:1"; },
       "Use host:port without a URL or path"},
      {"server backslash", [](Settings& s) { s.vanilla_address = "h\\x:1"; },
       "Use host:port without a URL or path"},
      {"server space", [](Settings& s) { s.modded_address = "h :1"; },
       "Use host:port without a URL or path"},
      {"server no colon", [](Settings& s) { s.vanilla_address = "host"; }, "Use host:port"},
      {"server empty host", [](Settings& s) { s.vanilla_address = ":7777"; },
       "Invalid host or port"},
      {"server empty port", [](Settings& s) { s.vanilla_address = "h:"; }, "Invalid host or port"},
      {"server lone plus", [](Settings& s) { s.vanilla_address = "h:+"; }, "Invalid host or port"},
      {"server minus", [](Settings& s) { s.vanilla_address = "h:-1"; }, "Invalid host or port"},
      {"server port 0", [](Settings& s) { s.vanilla_address = "h:0"; }, "Invalid host or port"},
      {"server port 65535", [](Settings& s) { s.vanilla_address = "h:65535"; }, kOk},
      {"server port 65536", [](Settings& s) { s.modded_address = "h:65536"; },
       "Invalid host or port"},
      {"server huge port", [](Settings& s) { s.modded_address = "h:99999999999999999999"; },
       "Invalid host or port"},
      {"steam id 17", [](Settings& s) { s.steam_id = "76561198000000001"; }, kOk},
      {"steam id 16", [](Settings& s) { s.steam_id = "7656119800000000"; },
       "Invalid local Steam ID"},
      {"steam id 18", [](Settings& s) { s.steam_id = "765611980000000011"; },
       "Invalid local Steam ID"},
      {"steam id letter", [](Settings& s) { s.steam_id = "7656119800000000a"; },
       "Invalid local Steam ID"},
      {"linked without id", [](Settings& s) { s.steam_linked = true; }, kOk},
      {"first fault wins",
       [](Settings& s) {
         s.theme = "x";
         s.steam_id = "1";
       },
       kPref},
      {"paths unchecked",
       [](Settings& s) {
         s.game_path = "\x01 not a path";
         s.manifest_path = "::";
       },
       kOk},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Settings s = default_settings();
    c.change(s);
    Status st = validate_settings(s);
    if (std::string(c.text).empty()) {
      EXPECT_TRUE(st.ok()) << st.error();
    } else {
      ASSERT_FALSE(st.ok());
      EXPECT_EQ(st.error(), c.text);
    }
  }
}

TEST(CheckGameFolder, RefusalsAndProtectedFolders) {
  testing::TempDir tmp;
  const auto root = tmp.path();
  std::filesystem::create_directories(root / "windows" / "system");
  std::filesystem::create_directories(root / "home" / "games" / "TheIsle");
  std::filesystem::create_directories(root / "programs" / "TheIsle");
  std::filesystem::create_directories(root / "games" / "TheIsle");
  std::ofstream(root / "file.txt") << "x";
  std::filesystem::create_directory_symlink(root / "games" / "TheIsle", root / "link");

  std::map<std::string, std::string> vars = {
      {"WINDIR", (root / "windows").string()},
      {"USERPROFILE", (root / "home").string()},
      {"ProgramFiles", (root / "programs").string()},
      {"ProgramFiles(x86)", (root / "missing").string()},
  };
  EnvLookup env = [&](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
  constexpr const char* kProtected = "Protected folder cannot be a game directory";
  constexpr const char* kRoot = "Choose the actual game folder, not a drive root";
  struct Case {
    std::filesystem::path path;
    const char* text;  // empty: accepted
  };
  const Case cases[] = {
      {root / "nothing", "Game folder does not exist"},
      {"", "Game folder does not exist"},
      {"/", kRoot},
      {root / "file.txt", kRoot},
      {root / "windows", kProtected},
      {root / "windows" / "system", kProtected},
      {root / "windows" / "system" / "..", kProtected},
      {root / "home", kProtected},
      {root / "programs", kProtected},
      {root / "home" / "games" / "TheIsle", ""},
      {root / "programs" / "TheIsle", ""},
      {root / "games" / "TheIsle", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    auto got = check_game_folder(c.path.string(), env);
    if (std::string(c.text).empty()) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(got.value(), std::filesystem::canonical(c.path));
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error(), c.text);
    }
  }
  // A link is resolved: the answer is the folder it names.
  auto linked = check_game_folder((root / "link").string(), env);
  ASSERT_TRUE(linked.ok());
  EXPECT_EQ(linked.value(), std::filesystem::canonical(root / "games" / "TheIsle"));

  // Without USERPROFILE the home folder stands for the profile.
  vars.erase("USERPROFILE");
  vars["HOME"] = (root / "games").string();
  auto home = check_game_folder((root / "games").string(), env);
  ASSERT_FALSE(home.ok());
  EXPECT_EQ(home.error(), kProtected);
  // A folder that only shares a text prefix with the Windows folder is not inside it.
  std::filesystem::create_directories(root / "windowsgames");
  EXPECT_TRUE(check_game_folder((root / "windowsgames").string(), env).ok());
}

}  // namespace
}  // namespace ov
