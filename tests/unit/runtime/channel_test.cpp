/*
 * Checks is_test_channel_with, which decides whether the launcher uses the test channel from an
 * OV_LAUNCHER_CHANNEL variable or a test-channel.json marker beside its executable. The first test
 * varies what the marker is. The second runs only when another account is available; it varies who
 * owns and can write the marker, its links and its folder, and checks through OnceNote that the
 * reason a marker was passed over reaches the log sink once. make_socket_file supplies the socket
 * case.
 */
#include "runtime/channel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "fakes/platform/other_account.h"
#include "fakes/platform/temp_files.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing_files::TempDir;
using testing_files::write_file;

// A listening-free socket file at `path` (bound, then the descriptor closed).
bool make_socket_file(const fs::path& path) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  // sun_path must hold the path and its terminating nul, so a path of sizeof sun_path bytes or
  // more is refused.
  if (text.size() >= sizeof addr.sun_path) {
    ::close(fd);
    return false;
  }
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  // bind creates the socket file, and closing the descriptor leaves the file in place with nothing
  // listening.
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The marker counts whatever it holds, even text that is not JSON, and a link counts when it leads
// to a regular file; a folder, a dangling link, a FIFO and a socket do not.
TEST(TestChannel, OnlyARegularMarkerFileBesideTheExecutableCounts) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& marker)> make;
    bool test;
  };
  const Case cases[] = {
      {"no marker", [](const fs::path&) {}, false},
      {"empty regular file", [](const fs::path& m) { write_file(m, ""); }, true},
      {"file that is not JSON", [](const fs::path& m) { write_file(m, "not json"); }, true},
      {"link to a regular file",
       [](const fs::path& m) {
         write_file(m.parent_path() / "real.json", "");
         fs::create_symlink("real.json", m);
       },
       true},
      {"folder", [](const fs::path& m) { fs::create_directory(m); }, false},
      {"dangling link", [](const fs::path& m) { fs::create_symlink("missing.json", m); }, false},
      {"FIFO", [](const fs::path& m) { ASSERT_EQ(::mkfifo(m.c_str(), 0600), 0); }, false},
      {"socket", [](const fs::path& m) { ASSERT_TRUE(make_socket_file(m)); }, false},
  };
  // no_env sets nothing, so only the marker decides; test_env sets OV_LAUNCHER_CHANNEL to TEST.
  const EnvLookup no_env = [](const char*) { return std::nullopt; };
  const EnvLookup test_env = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "OV_LAUNCHER_CHANNEL") return "TEST";
    return std::nullopt;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // The executable is not made; the marker is looked for in its folder.
    const fs::path exe = dir.path() / "OmbrevaleLauncher.exe";
    c.make(dir.path() / "test-channel.json");
    AccountRule accounts;
    EXPECT_EQ(is_test_channel_with(exe, no_env, accounts), c.test);
    // Whatever the marker is, the environment variable still names the test channel.
    EXPECT_TRUE(is_test_channel_with(exe, test_env, accounts));
  }
}

// A launcher left in a folder other accounts can write (a shared folder with the sticky bit,
// say) stays on the live channel whatever another account puts beside it, and says why once.
// The player here is this process's user (root in CI): root's own group, which only root is in,
// is the player's private group; nogroup, the primary group of nobody and others, is shared.
TEST(TestChannel, AMarkerAnotherAccountCanWriteIsPassedOverAndToldOnce) {
  if (!testing::other_account_available()) GTEST_SKIP() << "needs root to be another account";
  const uid_t other = testing::kOtherAccount;
  struct Case {
    const char* what;
    mode_t folder_mode;
    gid_t folder_group;
    // Run as the other account in the launcher's folder ($1); none: the player makes the
    // marker itself.
    const char* other_does;
    std::function<void(const fs::path& folder)> player_does;
    bool test;
    const char* told;  // why it was passed over; nullptr: nothing
  };
  const auto marker = [](const fs::path& folder) { write_file(folder / "test-channel.json", ""); };
  // A group-writable folder still counts when the group is root's private group 0, but not when it
  // is the other account's group. A marker another account owns, one anyone can write, and a link
  // owned by another account or leading into its folder are each passed over with their own
  // reason.
  const Case cases[] = {
      {"the player's own in a folder only the player writes", 0755, 0, nullptr, marker, true,
       nullptr},
      {"another account's in a sticky shared folder", 01777, 0, "touch \"$1/test-channel.json\"",
       nullptr, false, "another account can write the launcher's folder"},
      {"the player's own in a sticky shared folder", 01777, 0, nullptr, marker, false,
       "another account can write the launcher's folder"},
      {"owned by another account in the player's folder", 0755, 0, nullptr,
       [&](const fs::path& folder) {
         marker(folder);
         ASSERT_EQ(::chown((folder / "test-channel.json").c_str(), other, other), 0);
       },
       false, "another account owns or can write test-channel.json"},
      {"writable by everyone", 0755, 0, nullptr,
       [&](const fs::path& folder) {
         marker(folder);
         fs::permissions(folder / "test-channel.json", fs::perms::all);
       },
       false, "another account owns or can write test-channel.json"},
      {"a folder writable by the player's private group", 0775, 0, nullptr, marker, true, nullptr},
      {"a folder writable by a group with other members", 0775, other, nullptr, marker, false,
       "another account can write the launcher's folder"},
      {"another account's link to the player's file", 0755, 0, nullptr,
       [&](const fs::path& folder) {
         write_file(folder / "real.json", "");
         fs::create_symlink("real.json", folder / "test-channel.json");
         ASSERT_EQ(::lchown((folder / "test-channel.json").c_str(), other, other), 0);
       },
       false, "test-channel.json leads through a link or folder of another account"},
      {"the player's link to another account's file elsewhere", 0755, 0, nullptr,
       [&](const fs::path& folder) {
         const fs::path theirs = folder.parent_path() / "theirs";
         fs::create_directory(theirs);
         ASSERT_EQ(::chown(theirs.c_str(), other, other), 0);
         write_file(theirs / "t.json", "");
         fs::create_symlink(theirs / "t.json", folder / "test-channel.json");
       },
       false, "test-channel.json leads through a link or folder of another account"},
  };
  const EnvLookup no_env = [](const char*) { return std::nullopt; };
  const EnvLookup test_env = [](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "OV_LAUNCHER_CHANNEL") return "TEST";
    return std::nullopt;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!testing::runs_on_this_machine(c.what)) continue;
    TempDir dir;
    // The TempDir's root is 0701, so the other account can reach `shared` below it.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_exec);
    const fs::path folder = dir.path() / "shared";
    fs::create_directory(folder);
    // The folder belongs to root and the case's group, with the case's mode: 01777 is writable by
    // all with the sticky bit set, and 0775 is writable by its group.
    ASSERT_EQ(::chown(folder.c_str(), 0, c.folder_group), 0);
    ASSERT_EQ(::chmod(folder.c_str(), c.folder_mode), 0);
    // Each case sets exactly one of player_does and other_does.
    if (c.player_does) c.player_does(folder);
    if (c.other_does) {
      auto made = testing::run_as_other_account(c.other_does, {folder.string()});
      ASSERT_TRUE(made.ok()) << made.error();
    }
    AccountRule accounts(0);
    OnceNote notes;
    std::vector<std::string> told;
    // Each reason goes through OnceNote, which has no sink until later.
    const auto note = [&](std::string_view line) { notes.note(line); };
    const fs::path exe = folder / "OmbrevaleLauncher.exe";
    // Three calls come before a sink is set: asking twice must give the same answer, and the
    // variable wins even over a marker that was passed over.
    EXPECT_EQ(is_test_channel_with(exe, no_env, accounts, note), c.test);
    EXPECT_EQ(is_test_channel_with(exe, no_env, accounts, note), c.test);
    EXPECT_TRUE(is_test_channel_with(exe, test_env, accounts, note));
    // Told once, when the launcher's log takes it.
    notes.set_sink([&](std::string_view line) { told.emplace_back(line); });
    EXPECT_EQ(is_test_channel_with(exe, no_env, accounts, note), c.test);
    if (c.told) {
      // After four checks, three of them before the sink was set, exactly one line arrives,
      // prefixed channel.marker_ignored; a marker that counts sends nothing.
      EXPECT_EQ(told, std::vector<std::string>{std::string("channel.marker_ignored ") + c.told});
    } else {
      EXPECT_TRUE(told.empty());
    }
  }
}

}  // namespace
}  // namespace ov
