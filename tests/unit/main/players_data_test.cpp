// The player's data in the player's own data folder, with the player an account of its own and
// the launcher's start a process of that account (the tests themselves run as root): what root
// left there (a restore as root, a run with sudo) stays the player's data; what cannot be used so,
// or what another account gave a second name, is set aside as it is, never written, re-moded,
// appended to or read, and told to the player until the page has shown it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/log_file.h"
#include "core/player_texts.h"
#include "core/settings_record.h"
#include "fakes/platform/other_account.h"
#include "fakes/platform/player_account.h"
#include "fakes/platform/temp_files.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing_files::read_file;
using testing_files::write_file;

// What a file is: which file, whose, its modes, its names, its bytes.
struct Seen {
  ino_t ino = 0;
  uid_t uid = 0;
  mode_t mode = 0;
  nlink_t links = 0;
  std::string bytes;
  bool operator==(const Seen&) const = default;
};

Seen seen(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_uid, st.st_mode, st.st_nlink,
          S_ISREG(st.st_mode) ? read_file(path) : std::string()};
}

// What `entry` was set aside as: the one entry beside it named <name>.set-aside-<n>; empty when
// there is none.
fs::path aside_of(const fs::path& entry) {
  fs::path found;
  const std::string lead = entry.filename().string() + ".set-aside-";
  for (const auto& e : fs::directory_iterator(entry.parent_path())) {
    if (!e.path().filename().string().starts_with(lead)) continue;
    EXPECT_TRUE(found.empty()) << "set aside twice: " << e.path();
    found = e.path();
  }
  return found;
}

// What the player is told of an entry set aside: why, which of their things it was, and what they
// have now in its place.
struct Told {
  std::string_view why;
  std::string_view what;
  std::string_view now;
};

// The note the page is handed for an entry set aside, the `id`th of the run.
Json note(const fs::path& entry, const fs::path& aside, const Told& told, std::uint64_t id = 1) {
  return Json{{"aside", aside.string()},        {"id", id},
              {"now", std::string(told.now)},   {"path", entry.string()},
              {"what", std::string(told.what)}, {"why", std::string(told.why)}};
}

// The data folder of a player who is an account of its own (nobody, here), made for that account
// alone in a folder every account can reach.
class PlayersDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::other_account_available()) GTEST_SKIP() << "needs root and setpriv";
    ASSERT_EQ(::chmod(tmp.path().c_str(), 0755), 0);
    data = tmp.path() / "data";
    fresh_data_folder();
  }

  void fresh_data_folder() {
    fs::remove_all(data);
    fs::create_directory(data);
    ASSERT_EQ(::chown(data.c_str(), player.uid, player.gid), 0);
    ASSERT_EQ(::chmod(data.c_str(), 0700), 0);
  }

  // A file root makes in the player's data folder (`relative` to it), with `mode`.
  void roots_file(const std::string& relative, const std::string& bytes, mode_t mode) {
    write_file(data / relative, bytes);
    ASSERT_EQ(::chmod((data / relative).c_str(), mode), 0);
  }
  void roots_folder(const std::string& relative, mode_t mode) {
    fs::create_directories(data / relative);
    ASSERT_EQ(::chmod((data / relative).c_str(), mode), 0);
  }

  testing::PlayerStart start(const std::vector<std::string>& steps) {
    return testing::start_as(player, tmp.path(), data, steps);
  }

  testing::TempDir tmp;
  testing::PlayerAccount player = testing::nobody_as_player();
  fs::path data;
};

// Root's entries in the player's folder: a file the player can read holds the player's data and
// is read as theirs, then replaced by the player's own copy when written (the log first, since it
// is appended to); a file the player cannot read, a folder the player cannot write into and a
// lock file are set aside with that reason, and told to the player when they held the player's
// data (which of their things, and what they have now), until the page has shown it.
TEST_F(PlayersDataTest, RootsEntriesStayThePlayersDataOrAreSetAsideWithTheTrueReason) {
  const std::string theirs = R"({"language":"en","theme":"violet"})";
  struct Case {
    const char* what;
    std::function<void()> plant;
    // What is set aside, relative to the data folder; empty when nothing is.
    std::string set_aside;
    // What the player is told; nothing when nothing of the player's data is set aside.
    std::optional<Told> told;
    std::function<void(const testing::PlayerStart&)> check;
  };
  const std::vector<Case> cases = {
      {"root's settings the player can read (a restore of a 0644 copy)",
       [&] { roots_file("settings.json", theirs, 0644); }, "", std::nullopt,
       [&](const testing::PlayerStart& s) {
         EXPECT_EQ(s.said("settings")["language"], "en");
         EXPECT_EQ(s.said("settings")["theme"], "violet");
         EXPECT_EQ(s.said("saved"), true);
         // Written as the player's own copy, what it held kept.
         const Seen now = seen(data / "settings.json");
         EXPECT_EQ(now.uid, player.uid);
         EXPECT_EQ(now.mode & 07777, 0600u);
         EXPECT_NE(now.bytes.find("\"violet\""), std::string::npos) << now.bytes;
         EXPECT_EQ(seen(data / "settings.backup.json").uid, player.uid);
         EXPECT_NE(read_file(data / "settings.backup.json").find("violet"), std::string::npos);
       }},
      {"root's settings the player cannot read (a restore with cp -a of a 0600 file)",
       [&] { roots_file("settings.json", theirs, 0600); }, "settings.json",
       Told{texts::kSetAsideRootOwns, texts::kSetAsideWhatSettings,
            texts::kSetAsideNowSettingsKept},
       [&](const testing::PlayerStart& s) {
         EXPECT_EQ(s.said("settings")["language"], default_settings().language);
       }},
      {"root's log the player can read (a run with sudo)",
       [&] { roots_file("launcher.log", "1 before\n", 0644); }, "", std::nullopt,
       [&](const testing::PlayerStart&) {
         const Seen log = seen(data / "launcher.log");
         EXPECT_EQ(log.uid, player.uid);
         EXPECT_EQ(log.mode & 07777, 0600u);
         EXPECT_TRUE(log.bytes.starts_with("1 before\n")) << log.bytes;
         EXPECT_NE(log.bytes.find(" a line\n"), std::string::npos) << log.bytes;
       }},
      {"root's log past the size a log is moved aside at (a long run with sudo)",
       [&] {
         roots_file("launcher.log", "1 before\n" + std::string(2 * kLauncherLogRotateAbove, 'x'),
                    0644);
       },
       "", std::nullopt,
       [&](const testing::PlayerStart&) {
         // Moved aside as it is, never copied; the lines go on in a log of the player's own.
         const Seen earlier = seen(data / "launcher.previous.log");
         EXPECT_EQ(earlier.uid, 0u);
         EXPECT_TRUE(earlier.bytes.starts_with("1 before\n"));
         EXPECT_EQ(earlier.bytes.size(), 9 + 2 * kLauncherLogRotateAbove);
         const Seen log = seen(data / "launcher.log");
         EXPECT_EQ(log.uid, player.uid);
         EXPECT_NE(log.bytes.find(" a line\n"), std::string::npos);
       }},
      {"root's log the player cannot read", [&] { roots_file("launcher.log", "1 before\n", 0600); },
       "launcher.log",
       Told{texts::kSetAsideRootOwns, texts::kSetAsideWhatLog, texts::kSetAsideNowNewLog},
       [&](const testing::PlayerStart&) {
         EXPECT_EQ(seen(data / "launcher.log").uid, player.uid);
       }},
      {"root's earlier log the player cannot read",
       [&] { roots_file("launcher.previous.log", "1 before\n", 0600); }, "launcher.previous.log",
       Told{texts::kSetAsideRootOwns, texts::kSetAsideWhatPreviousLog,
            texts::kSetAsideNowLogGoesOn},
       nullptr},
      {"root's restore list the player cannot read",
       [&] { roots_file("cleanup.json", "[]", 0600); }, "cleanup.json",
       Told{texts::kSetAsideRootOwns, texts::kSetAsideWhatCleanupList,
            texts::kSetAsideNowNothingToRestore},
       nullptr},
      {"root's quarantine, with the files it holds",
       [&] {
         roots_folder("quarantine/1700000000", 0755);
         roots_file("quarantine/1700000000/0.backup", "kept", 0644);
       },
       "quarantine",
       Told{texts::kSetAsideRootOwnsFolder, texts::kSetAsideWhatQuarantine,
            texts::kSetAsideNowCannotRestore},
       [&](const testing::PlayerStart&) {
         EXPECT_EQ(read_file(aside_of(data / "quarantine") / "1700000000/0.backup"), "kept");
       }},
      {"root's engine folder", [&] { roots_folder("engine", 0755); }, "engine",
       Told{texts::kSetAsideRootOwnsFolder, texts::kSetAsideWhatEngineFolder,
            texts::kSetAsideNowSignInAgainIfOut},
       nullptr},
      {"root's sign-in the player cannot read, in the player's engine folder",
       [&] {
         roots_folder("engine", 0700);
         ASSERT_EQ(::chown((data / "engine").c_str(), player.uid, player.gid), 0);
         roots_file("engine/sign-in.json", R"({"steamId":"76561198000000001","token":"t"})", 0600);
       },
       "engine/sign-in.json",
       Told{texts::kSetAsideRootOwns, texts::kSetAsideWhatSignIn, texts::kSetAsideNowSignInAgain},
       [&](const testing::PlayerStart& s) { EXPECT_EQ(s.said("signIn"), nullptr); }},
      {"root's runtime folder, told in the log alone", [&] { roots_folder("runtime", 0755); },
       "runtime", std::nullopt, nullptr},
      {"root's lock file, told in the log alone", [&] { roots_file(".ombrevale.lock", "", 0644); },
       ".ombrevale.lock", std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fresh_data_folder();
    c.plant();
    const fs::path entry = data / c.set_aside;
    const Seen planted = c.set_aside.empty() ? Seen{} : seen(entry);
    const auto started = start({"settings", "log", "a line", "sign-in", "save", "notes-lost",
                                "notes", "log", "later", "notes"});
    ASSERT_EQ(started.exit_code, 0) << started.err;
    const std::vector<Json> notes = started.all("setAside");
    ASSERT_EQ(notes.size(), 2u);
    // An answer that never reached the page loses nothing; once the page has shown them, they
    // are not handed on again.
    EXPECT_EQ(started.said("lost"), c.told ? 1 : 0);
    EXPECT_EQ(notes[1], Json::array());
    const std::string log = read_file(data / "launcher.log");
    if (c.set_aside.empty()) {
      EXPECT_EQ(notes[0], Json::array());
      EXPECT_EQ(log.find("data.set_aside"), std::string::npos) << log;
    } else {
      // Kept as it was under a name of its own.
      const fs::path aside = aside_of(entry);
      ASSERT_FALSE(aside.empty());
      const Seen now = seen(aside);
      EXPECT_EQ(now.ino, planted.ino);
      EXPECT_EQ(now.uid, 0u);
      EXPECT_EQ(now.bytes, planted.bytes);
      EXPECT_NE(log.find(" data.set_aside " + entry.string() + " -> " + aside.filename().string() +
                         ": root_owns_it\n"),
                std::string::npos)
          << log;
      EXPECT_EQ(notes[0], c.told ? Json::array({note(entry, aside, *c.told)}) : Json::array());
    }
    if (c.check) c.check(started);
  }
}

// A launcher closed before the player closed the notice (or whose page never showed it): the next
// start, which sets nothing aside anew, tells the same note; once the player has closed it, no
// later start does. The notes are kept in the data folder as the player's alone meanwhile.
TEST_F(PlayersDataTest, ANoteThePlayerNeverClosedIsToldAtTheNextStart) {
  roots_file("settings.json", R"({"language":"en"})", 0600);
  const auto first = start({"notes-lost"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.said("lost"), 1);
  const fs::path aside = aside_of(data / "settings.json");
  ASSERT_FALSE(aside.empty());
  const Seen kept = seen(data / "set-aside-notes.json");
  EXPECT_EQ(kept.uid, player.uid);
  EXPECT_EQ(kept.mode & 07777, 0600u);
  const Json told = Json::array({note(data / "settings.json", aside,
                                      {texts::kSetAsideRootOwns, texts::kSetAsideWhatSettings,
                                       texts::kSetAsideNowDefaultSettings})});
  // Closed with it open once more, then the player closes it.
  const auto again = start({"notes-lost"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_EQ(again.said("lost"), 1);
  const auto next = start({"notes", "notes"});
  ASSERT_EQ(next.exit_code, 0) << next.err;
  EXPECT_EQ(next.all("setAside"), (std::vector<Json>{told, Json::array()}));
  const auto after = start({"notes"});
  ASSERT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(after.said("setAside"), Json::array());
  EXPECT_FALSE(fs::exists(data / "set-aside-notes.json"));
}

// A data folder open to others once (a "chmod -R 777"), where fs.protected_hardlinks is 0 and
// another account gave the player's ~/.bashrc a second name at the launcher's file names: at the
// next start each is set aside as it is, nothing of ~/.bashrc is written, re-moded, appended to
// or read (into the settings, the log, the diagnostics), and the player is told of their own
// data's names once. The player is a real account with a home of its own.
TEST(PlayersDataRealAccounts, ASecondNameOfThePlayersFileIsSetAsideAndNeverTouched) {
  testing::MadeAccount made;
  if (!made.made()) GTEST_SKIP() << made.why_not();
  if (!testing::other_account_available()) GTEST_SKIP() << "needs setpriv";
  const testing::PlayerAccount& player = made.account();
  const fs::path home = player.home;
  const fs::path bashrc = home / ".bashrc";
  // The player's own file, a line of it the test can look for anywhere else.
  write_file(bashrc, "# the player's own shell setup\nexport OV_PLAYERS_OWN=1\n");
  ASSERT_EQ(::chown(bashrc.c_str(), player.uid, player.gid), 0);
  ASSERT_EQ(::chmod(bashrc.c_str(), 0644), 0);
  // Others may pass through the home (as on Debian before 12), not list it.
  ASSERT_EQ(::chmod(home.c_str(), 0711), 0);
  const fs::path data = home / "data";
  const auto as_player = [&](const std::vector<std::string>& command) {
    std::vector<std::string> args = {"--reuid=" + std::to_string(player.uid),
                                     "--regid=" + std::to_string(player.gid), "--clear-groups"};
    args.insert(args.end(), command.begin(), command.end());
    auto ran = run_capture("/usr/bin/setpriv", args, {}, testing::kPatience);
    return ran.ok() && ran.value().exit_code == 0;
  };
  ASSERT_TRUE(as_player({"/bin/mkdir", "-m", "0777", data.string()}));
  ASSERT_TRUE(as_player({"/bin/chmod", "0777", data.string()}));
  const std::vector<std::string> names = {"settings.json", "launcher.log", "launcher.previous.log",
                                          "update-result.txt", "test-channel.json"};
  {
    testing::HardlinksUnprotected unprotected;
    if (!unprotected.lifted()) GTEST_SKIP() << unprotected.why_not();
    std::vector<std::string> args = {bashrc.string(), data.string()};
    args.insert(args.end(), names.begin(), names.end());
    auto linked = testing::run_as_other_account(
        R"(set -e; file="$1"; into="$2"; shift 2; for n in "$@"; do ln "$file" "$into/$n"; done)",
        args);
    ASSERT_TRUE(linked.ok()) << linked.error();
  }
  // The player closes the folder, as the launcher tells them.
  ASSERT_TRUE(as_player({"/bin/chmod", "0700", data.string()}));
  const Seen before = seen(bashrc);
  ASSERT_EQ(before.links, 1 + names.size());

  const fs::path diagnostics = home / "diagnostics.txt";
  const auto started = testing::start_as(
      player, home, data,
      {"settings", "log", "a line", "export", diagnostics.string(), "notes", "notes"});
  ASSERT_EQ(started.exit_code, 0) << started.err;

  // ~/.bashrc is as it was: its bytes, its modes, its owner; its other names are only elsewhere.
  const Seen after = seen(bashrc);
  EXPECT_EQ(after, before);
  Json told = Json::array();
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const fs::path aside = aside_of(data / name);
    ASSERT_FALSE(aside.empty());
    EXPECT_EQ(seen(aside).ino, before.ino);
    EXPECT_NE(seen(data / name).ino, before.ino);
    // In the order they were told: the log first (set aside as the settings' set-aside is
    // logged), then the settings, then the log's earlier part. The settings are the defaults,
    // since neither they nor a backup could be read.
    if (name == "settings.json")
      told.push_back(note(data / name, aside,
                          {texts::kSetAsideMoreThanOneLink, texts::kSetAsideWhatSettings,
                           texts::kSetAsideNowDefaultSettings},
                          2));
    if (name == "launcher.log")
      told.push_back(note(
          data / name, aside,
          {texts::kSetAsideMoreThanOneLink, texts::kSetAsideWhatLog, texts::kSetAsideNowNewLog},
          1));
    if (name == "launcher.previous.log")
      told.push_back(note(data / name, aside,
                          {texts::kSetAsideMoreThanOneLink, texts::kSetAsideWhatPreviousLog,
                           texts::kSetAsideNowLogGoesOn},
                          3));
  }
  EXPECT_EQ(started.said("settings")["language"], default_settings().language);
  // The player is told of their own data's names, in the order they were set aside, until the
  // page has shown them.
  const std::vector<Json> notes = started.all("setAside");
  ASSERT_EQ(notes.size(), 2u);
  std::vector<Json> first(notes[0].begin(), notes[0].end());
  std::vector<Json> expected(told.begin(), told.end());
  auto by_path = [](const Json& a, const Json& b) { return a["path"] < b["path"]; };
  std::sort(first.begin(), first.end(), by_path);
  std::sort(expected.begin(), expected.end(), by_path);
  EXPECT_EQ(first, expected);
  EXPECT_EQ(notes[1], Json::array());
  // Nothing of it went into what the launcher wrote, or out with the diagnostics.
  EXPECT_EQ(started.said("exported"), diagnostics.string());
  for (const fs::path& written : {data / "launcher.log", diagnostics}) {
    const std::string text = read_file(written);
    EXPECT_EQ(text.find("OV_PLAYERS_OWN"), std::string::npos) << written;
    EXPECT_NE(text.find(" a line\n"), std::string::npos) << written;
  }

  // Then the player's data is restored as root (cp -a of a 0600 file, then chown root) beside a
  // copy root made readable: the readable one is read as the player's, the other told.
  fs::remove(aside_of(data / "settings.json"));
  write_file(data / "settings.json", R"({"language":"en","theme":"cyan"})");
  ASSERT_EQ(::chmod((data / "settings.json").c_str(), 0600), 0);
  write_file(data / "settings.backup.json", R"({"language":"en","theme":"violet"})");
  ASSERT_EQ(::chmod((data / "settings.backup.json").c_str(), 0644), 0);
  const auto restored = testing::start_as(player, home, data, {"settings", "notes"});
  ASSERT_EQ(restored.exit_code, 0) << restored.err;
  const fs::path settings_aside = aside_of(data / "settings.json");
  ASSERT_FALSE(settings_aside.empty());
  EXPECT_EQ(restored.said("settings")["theme"], "violet");
  EXPECT_EQ(restored.said("setAside"),
            Json::array({note(data / "settings.json", settings_aside,
                              {texts::kSetAsideRootOwns, texts::kSetAsideWhatSettings,
                               texts::kSetAsideNowSettingsFromBackup})}));
}

}  // namespace
}  // namespace ov
