#include "game/game_status.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "activity/session_tracker.h"
#include "app/app_state.h"
#include "app/testing.h"
#include "core/process.h"
#include "core/settings_record.h"
#include "core/unique_fd.h"
#include "fakes/platform/data_folder_at.h"
#include "fakes/platform/fake_platform.h"
#include "fakes/platform/image_drive.h"
#include "fakes/platform/real_process.h"
#include "fakes/platform/small_disk.h"
#include "fakes/platform/temp_files.h"
#include "fakes/proc_files.h"
#include "game/graphics_preset.h"
#include "platform/system_snapshot.h"

namespace ov {
namespace {

namespace fs = std::filesystem;
using testing_files::TempDir;
using testing_files::write_file;

TEST(GameProcessName, ThreeNamesInAnyCase) {
  struct Case {
    const char* name;
    bool game;
  } cases[] = {
      {"TheIsleClient-Win64-Shipping.exe", true},
      {"theisleclient-win64-shipping.exe", true},
      {"TheIsle-Win64-Shipping.exe", true},
      {"THEISLE.EXE", true},
      {"TheIsle.exe", true},
      {"TheIsle", false},
      {"TheIsle.exe.bak", false},
      {" TheIsle.exe", false},
      {"", false},
      {"TheIsleClient-W", false},
      // A dotted capital I does not lower-case to a plain "i".
      {"Th\xC4\xB0sle.exe", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_game_process_name(c.name), c.game) << c.name;
}

// The records' folder at `path` (made where missing), as the launcher opens its own.
OwnFolder folder_at(const fs::path& path) {
  auto folder = testing::own_folder_at(path);
  EXPECT_TRUE(folder.ok()) << folder.error();
  return std::move(folder).value();
}
LaunchRecords records_at(const fs::path& path) {
  return [path] { return testing::own_folder_at(path); };
}

fakes::FakeProcessSource processes_with(std::vector<std::pair<int, std::string>> list) {
  fakes::FakeProcessSource source;
  for (auto& [pid, name] : list) source.processes.push_back({pid, name, 0, 0, 0});
  return source;
}

void set_time(const fs::path& path, int seconds_ago) {
  fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(seconds_ago));
}

const Json kClosed = Json{{"phase", "closed"}, {"running", false}};
const Json kOpen = Json{{"message", "Client đã mở"}, {"phase", "running"}, {"running", true}};

TEST(ReadGameStatus, AnswersFromTheClientProcessAndTheNewestRecord) {
  struct Record {
    std::string name;
    std::string text;
    int age;  // seconds before now
  };
  struct Case {
    const char* what;
    std::vector<std::pair<int, std::string>> processes;
    std::vector<Record> records;
    Json expected;
  } cases[] = {
      {"no client, records present",
       {{1, "TheIsle.exe"}, {2, "theisleclient-win64-shipping.exe"}},
       {{"a.json", R"({"gamePid":2})", 1}},
       kClosed},
      {"client, no folder", {{1234, "TheIsleClient-Win64-Shipping.exe"}}, {}, kOpen},
      {"matching newest record",
       {{1234, "TheIsleClient-Win64-Shipping.exe"}},
       {{"old.json", R"({"gamePid":1,"phase":"entered"})", 50},
        {"new.json", R"({"gamePid":1234,"phase":"loading-hud","running":false,"message":"m"})", 1}},
       Json{{"gamePid", 1234}, {"phase", "loading-hud"}, {"running", true}, {"message", "m"}}},
      {"pid with a fraction",
       {{1234, "TheIsleClient-Win64-Shipping.exe"}},
       {{"r.json", R"({"gamePid":1234.0})", 1}},
       kOpen},
      {"pid as text",
       {{1234, "TheIsleClient-Win64-Shipping.exe"}},
       {{"r.json", R"({"gamePid":"1234"})", 1}},
       kOpen},
      {"negative pid",
       {{1234, "TheIsleClient-Win64-Shipping.exe"}},
       {{"r.json", R"({"gamePid":-1})", 1}},
       kOpen},
      {"only an older record matches",
       {{1234, "TheIsleClient-Win64-Shipping.exe"}},
       {{"old.json", R"({"gamePid":1234})", 50}, {"new.json", R"({"gamePid":99})", 1}},
       kOpen},
      {"newest is .JSON in capitals: ignored",
       {{1234, "TheIsleClient-Win64-Shipping.exe"}},
       {{"old.json", R"({"gamePid":1234,"phase":"entered"})", 50},
        {"new.JSON", R"({"gamePid":99})", 1}},
       Json{{"gamePid", 1234}, {"phase", "entered"}, {"running", true}}},
      {"names that are not candidates",
       {{1234, "TheIsleClient-Win64-Shipping.exe"}},
       {{"a.b.json", R"({"gamePid":1234})", 50},
        {".json", R"({"gamePid":1})", 1},
        {"json", R"({"gamePid":1})", 1},
        {"x.jsonl", R"({"gamePid":1})", 1}},
       Json{{"gamePid", 1234}, {"running", true}}},
      {"half-written newest record",
       {{1234, "TheIsleClient-Win64-Shipping.exe"}},
       {{"old.json", R"({"gamePid":1234})", 50}, {"new.json", R"({"gamePid":12)", 1}},
       kOpen},
      {"trailing text after the value",
       {{1234, "TheIsleClient-Win64-Shipping.exe"}},
       {{"r.json", "{\"gamePid\":1234}\n x", 1}},
       kOpen},
      {"white space around the value",
       {{1234, "TheIsleClient-Win64-Shipping.exe"}},
       {{"r.json", " \n{\"gamePid\":1234}\r\n", 1}},
       Json{{"gamePid", 1234}, {"running", true}}},
      {"not an object",
       {{1234, "TheIsleClient-Win64-Shipping.exe"}},
       {{"r.json", "[1234]", 1}},
       kOpen},
      {"two clients: the first met counts",
       {{7, "TheIsleClient-Win64-Shipping.exe"}, {1234, "TheIsleClient-Win64-Shipping.exe"}},
       {{"r.json", R"({"gamePid":1234})", 1}},
       kOpen},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path launches = dir.path() / "launches";
    for (const auto& r : c.records) {
      write_file(launches / r.name, r.text);
      set_time(launches / r.name, r.age);
    }
    auto source = processes_with(c.processes);
    EXPECT_EQ(read_game_status(source, records_at(launches)), c.expected) << c.what;
    EXPECT_EQ(source.last_detail, ProcessDetail::ListOnly);
  }
}

TEST(ReadGameStatus, NewestCandidateThatIsAFolderGivesTheFallback) {
  TempDir dir;
  fs::path launches = dir.path() / "launches";
  write_file(launches / "old.json", R"({"gamePid":1234})");
  set_time(launches / "old.json", 50);
  fs::create_directories(launches / "dir.json");
  auto source = processes_with({{1234, "TheIsleClient-Win64-Shipping.exe"}});
  EXPECT_EQ(newest_launch_record_file(folder_at(launches)), "dir.json");
  EXPECT_EQ(read_game_status(source, records_at(launches)), kOpen);
}

TEST(NewestLaunchRecord, EqualTimesGoToTheOneListedLast) {
  TempDir dir;
  auto when = fs::file_time_type::clock::now() - std::chrono::seconds(5);
  for (const char* name : {"a.json", "b.json", "c.json", "d.json"}) {
    write_file(dir.path() / name, "{}");
    fs::last_write_time(dir.path() / name, when);
  }
  fs::path last_listed;
  for (const auto& entry : fs::directory_iterator(dir.path())) last_listed = entry.path();
  EXPECT_EQ(newest_launch_record_file(folder_at(dir.path())), last_listed.filename());
}

// Sets a link's own last-write time, not its target's.
void set_link_time(const fs::path& link, int seconds_ago) {
  timespec times[2] = {};
  clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= seconds_ago;
  times[1] = times[0];
  ASSERT_EQ(::utimensat(AT_FDCWD, link.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(NewestLaunchRecord, ComparesTheEntrysOwnTimeWithoutFollowingLinks) {
  TempDir dir;
  fs::path launches = dir.path() / "launches";
  write_file(launches / "real.json", R"({"gamePid":1234,"phase":"entered"})");
  set_time(launches / "real.json", 50);
  // An old link to a fresh file is old: the target's time does not count.
  write_file(dir.path() / "fresh.txt", R"({"gamePid":1234,"phase":"starting"})");
  fs::create_symlink(dir.path() / "fresh.txt", launches / "link.json");
  set_link_time(launches / "link.json", 100);
  EXPECT_EQ(newest_launch_record_file(folder_at(launches)), "real.json");
  auto source = processes_with({{1234, "TheIsleClient-Win64-Shipping.exe"}});
  EXPECT_EQ(read_game_status(source, records_at(launches))["phase"], "entered");

  // A link that leads nowhere still has a time of its own; as the newest it is read, fails,
  // and gives the fallback instead of an older record.
  fs::create_symlink(dir.path() / "missing.txt", launches / "dangling.json");
  set_link_time(launches / "dangling.json", 1);
  EXPECT_EQ(newest_launch_record_file(folder_at(launches)), "dangling.json");
  EXPECT_EQ(read_game_status(source, records_at(launches)), kOpen);
}

TEST(NewestLaunchRecord, UnreadableEntriesAreSkippedAndTheListingGoesOn) {
  using Time = std::pair<std::int64_t, std::int64_t>;
  struct Case {
    const char* what;
    std::vector<ListedRecord> listed;
    std::optional<fs::path> newest;
  } cases[] = {
      {"nothing listed", {}, std::nullopt},
      {"only unreadable", {{"a.json", std::nullopt}}, std::nullopt},
      {"unreadable first",
       {{"a.json", std::nullopt}, {"b.json", Time{5, 0}}, {"c.json", Time{4, 999}}},
       fs::path("b.json")},
      {"newest after an unreadable one",
       {{"a.json", Time{5, 0}}, {"b.json", std::nullopt}, {"c.json", Time{5, 1}}},
       fs::path("c.json")},
      {"equal times: the last listed",
       {{"a.json", Time{5, 7}}, {"b.json", Time{5, 7}}, {"c.json", std::nullopt}},
       fs::path("b.json")},
  };
  for (const auto& c : cases) EXPECT_EQ(newest_listed_record(c.listed), c.newest) << c.what;
}

// The engine's records lie under the per-user data folder, one folder per channel, made for the
// player alone and judged as the data folder is: a folder on the way another account can write is
// refused, and nothing is made through it.
TEST(LaunchRecords, MadeUnderTheLocalDataFolderPerChannelAndJudgedAsTheDataFolder) {
  TempDir dir;
  const fs::path local = dir.path() / "la";
  const EnvLookup env = [&local](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "LOCALAPPDATA") return local.string();
    return std::nullopt;
  };
  EXPECT_FALSE(open_launch_records(env, false, WhenMissing::Fail).ok());
  for (const bool test_channel : {false, true}) {
    const fs::path made =
        local / (test_channel ? "OmbrevaleLauncher-TEST" : "OmbrevaleLauncher") / "launches";
    auto records = open_launch_records(env, test_channel, WhenMissing::Make);
    ASSERT_TRUE(records.ok()) << records.error();
    EXPECT_EQ(records.value().told(), made.string());
    EXPECT_EQ(testing_files::file_mode(made) & 0777, 0700u);
    EXPECT_TRUE(open_launch_records(env, test_channel, WhenMissing::Fail).ok());
  }
  fs::permissions(local / "OmbrevaleLauncher", fs::perms::all);
  auto refused = open_launch_records(env, false, WhenMissing::Fail);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Other accounts can write " + (local / "OmbrevaleLauncher").string() +
                                 "; nothing was changed");
}

// The line of a told text that holds its command: the one indented, as a player selects it.
std::string told_command(const std::string& text) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("    ")) return line.substr(4);
  }
  return {};
}

// Runs a told command as the player pastes it into a shell.
void run_told(const std::string& command) {
  auto ran = run_capture("/bin/sh", {"-c", command}, {}, std::chrono::seconds(30));
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_EQ(ran.value().exit_code, 0) << command << ": " << ran.value().err;
}

constexpr std::string_view kCannotFollow =
    "The game is running, but the launcher cannot follow its start: the folder ";

// While the client runs, the launcher makes the records' folder as the engine would; where it
// cannot be made or used, or takes no record, the answer says why in place of the bare
// "Client đã mở", in the player's words (never the system's text), naming the folder, with the
// command that fixes it on a line of its own where one does. Run as told, that command leaves the
// folder taking records, and the status follows them. (Root's folders, and other accounts as the
// player meets them, are the accounts test's: tests/shell/launch_records_accounts_test.sh.)
TEST(LaunchRecords, WhatKeepsTheRecordsIsToldWhileTheClientRunsWithItsFix) {
  struct Case {
    const char* what;
    // Lays the per-user data folder `local` out; false, with why, when this machine cannot.
    std::function<bool(const fs::path& local, std::string& why)> make;
    // What the status says; {records}: the records' folder, {local}: the per-user data folder.
    std::string told;
    // Undoes what a fix the text cannot tell as a command stands for (nothing where it tells one).
    std::function<void(const fs::path& local)> mend;
  };
  std::optional<testing::SmallDisk> disk;
  const auto on_small_disk = [&disk](const fs::path& local, std::string& why) {
    disk.emplace(local, 1 << 20);
    if (!disk->mounted()) why = "no small disk can be mounted here";
    return disk->mounted();
  };
  const auto fill = [](const fs::path& local) {
    std::ofstream out(local / "filler", std::ios::binary);
    const std::string block(1 << 16, 'x');
    while (out.write(block.data(), block.size())) {
    }
  };
  const auto read_only = [](const fs::path& local) {
    return ::mount("tmpfs", local.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  };
  const Case cases[] = {
      {"a file where its folder must be",
       [](const fs::path& local, std::string&) {
         write_file(local / "OmbrevaleLauncher", "in the way");
         return true;
       },
       "cannot be made: {local}/OmbrevaleLauncher is not a folder. To move it aside, run this "
       "command:\n    mv -T {local}/OmbrevaleLauncher {local}/OmbrevaleLauncher.set-aside-N\n"
       "Then the launcher follows your game's start again.",
       {}},
      {"another account's folder",
       [](const fs::path& local, std::string&) {
         fs::create_directories(local / "OmbrevaleLauncher" / "launches");
         return ::chown((local / "OmbrevaleLauncher" / "launches").c_str(), 65534, 65534) == 0;
       },
       "is not yours: another account owns {records}, and what it holds stays that account's. To "
       "move it aside, run this command:\n    mv -T {records} {records}.set-aside-N\nThen the "
       "launcher makes a fresh one for you and follows your game's start again.",
       {}},
      {"a folder of the player's others can write",
       [](const fs::path& local, std::string&) {
         fs::create_directories(local / "OmbrevaleLauncher" / "launches");
         fs::permissions(local / "OmbrevaleLauncher" / "launches", fs::perms(0777));
         return true;
       },
       "is not yours alone: other accounts can write {records}. To close it to them, run this "
       "command:\n    chmod go-w {records}\nThen the launcher follows your game's start again.",
       {}},
      {"a name the system refuses",
       [](const fs::path&, std::string&) { return true; },
       "cannot be made or used: the system refused it (error 36).",
       {}},
      {"a full drive",
       [&](const fs::path& local, std::string& why) {
         if (!on_small_disk(local, why)) return false;
         fs::create_directories(local / "OmbrevaleLauncher" / "launches");
         fill(local);
         return true;
       },
       "cannot be made or used: its drive is full; free some space on it.",
       [](const fs::path& local) { fs::remove(local / "filler"); }},
      {"a read-only drive, the folder missing",
       [&](const fs::path& local, std::string& why) {
         return on_small_disk(local, why) && read_only(local);
       },
       "cannot be made: making {local}/OmbrevaleLauncher failed: it is read-only; make it "
       "writable.",
       [](const fs::path& local) {
         ::mount("tmpfs", local.c_str(), "tmpfs", MS_REMOUNT, nullptr);
       }},
      {"a read-only drive, the folder there",
       [&](const fs::path& local, std::string& why) {
         if (!on_small_disk(local, why)) return false;
         fs::create_directories(local / "OmbrevaleLauncher" / "launches");
         return read_only(local);
       },
       "cannot be made or used: it is read-only; make it writable.",
       [](const fs::path& local) {
         ::mount("tmpfs", local.c_str(), "tmpfs", MS_REMOUNT, nullptr);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    // A name longer than a file system takes stands for the system's own reasons.
    const fs::path local =
        dir.path() /
        (std::string_view(c.what) == "a name the system refuses" ? std::string(300, 'n') : "la");
    const EnvLookup env = [&local](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "LOCALAPPDATA") return local.string();
      return std::nullopt;
    };
    fs::create_directories(local.parent_path());
    std::error_code ec;
    fs::create_directory(local, ec);
    std::string why;
    if (!c.make(local, why)) {
      disk.reset();
      std::printf("[ SKIPPED  ] %s: %s\n", c.what, why.c_str());
      continue;
    }
    const fs::path records = local / "OmbrevaleLauncher" / "launches";
    auto source = processes_with({{1234, "TheIsleClient-Win64-Shipping.exe"}});
    const Json status = read_game_status(source, launch_records(env, false));
    std::string told = std::string(kCannotFollow) + "{records} " + c.told;
    for (const auto& [name, value] :
         {std::pair<std::string, std::string>{"{records}", records.string()},
          {"{local}", local.string()}}) {
      for (auto at = told.find(name); at != std::string::npos; at = told.find(name))
        told.replace(at, name.size(), value);
    }
    std::string message = status.value("message", "");
    // The name moved aside to counts from the clock.
    const auto numbered = message.find(".set-aside-");
    if (numbered != std::string::npos) {
      const auto end = message.find_first_not_of("0123456789", numbered + 11);
      message.replace(numbered + 11, end - numbered - 11, "N");
    }
    EXPECT_EQ(message, told);
    EXPECT_EQ(status["running"], true);
    EXPECT_EQ(message.find("os error"), std::string::npos) << "the system's own text";
    // Asked again, it tells the same: the page shows one command the player can select.
    EXPECT_EQ(read_game_status(source, launch_records(env, false)), status);

    const std::string command = told_command(status.value("message", ""));
    if (!command.empty()) run_told(command);
    if (c.mend) c.mend(local);
    if (std::string_view(c.what) == "a name the system refuses") continue;
    // Fixed: the engine keeps its records there, and the status follows them.
    EXPECT_EQ(read_game_status(source, launch_records(env, false)), kOpen);
    write_file(records / "1.json", R"({"gamePid":1234,"phase":"connecting"})");
    EXPECT_EQ(read_game_status(source, launch_records(env, false))["phase"], "connecting");
    EXPECT_EQ(testing_files::file_mode(records) & 022, 0u) << "closed to other accounts";
    disk.reset();
  }
  // Without a client nothing is looked at.
  TempDir dir;
  const EnvLookup env = [&dir](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "LOCALAPPDATA") return (dir.path() / "la").string();
    return std::nullopt;
  };
  auto none = processes_with({});
  EXPECT_EQ(read_game_status(none, launch_records(env, false)), kClosed);
  EXPECT_FALSE(fs::exists(dir.path() / "la"));
}

// A small ext4 drive that keeps half its blocks back for root (mke2fs -m 50), made from an image
// file and mounted through a loop device; a machine that cannot mount one says why.
class ReservingDrive : public testing::ImageDrive {
 public:
  ReservingDrive(const fs::path& image, const fs::path& at) {
    using namespace std::chrono_literals;
    if (::geteuid() != 0) {
      why_not_ = "mounting a drive needs root here";
      return;
    }
    fs::create_directories(at);
    if (!ran(run_capture("/usr/bin/truncate", {"-s", "4M", image.string()}, {}, 20s), "truncate") ||
        !ran(run_capture("/usr/sbin/mke2fs", {"-q", "-t", "ext4", "-m", "50", image.string()}, {},
                         60s),
             "mke2fs") ||
        !attach_loop_device(image))
      return;
    if (::mount(device_.c_str(), at.c_str(), "ext4", 0, nullptr) != 0) {
      why_not_ = std::string("mount: ") + std::strerror(errno);
      return;
    }
    mount_point_ = at;
  }
};

// Grows `file` until the drive under `folder` has no block left for accounts other than root,
// root's share untouched (false where it cannot), or, with `reserve_too`, until the drive takes
// no block more even from root.
bool fill_drive(const fs::path& folder, const fs::path& file, bool reserve_too) {
  const UniqueFd out(::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  if (!out.valid()) return false;
  off_t size = ::lseek(out.get(), 0, SEEK_END);
  for (int round = 0; round < 4096; ++round) {
    struct statvfs fs {};
    if (::statvfs(folder.c_str(), &fs) != 0) return false;
    if (!reserve_too && fs.f_bavail == 0) return fs.f_bfree > 0;
    // What is left, as the drive counts it (ext4 counts what it keeps for itself as free too),
    // halved down to one block while the drive refuses it.
    off_t more =
        static_cast<off_t>(std::max<fsblkcnt_t>(reserve_too ? fs.f_bfree : fs.f_bavail, 1)) *
        static_cast<off_t>(fs.f_frsize);
    int error = ENOSPC;
    while (more >= static_cast<off_t>(fs.f_frsize) &&
           (error = ::posix_fallocate(out.get(), size, more)) == ENOSPC)
      more /= 2;
    if (error == ENOSPC) return reserve_too;
    if (error != 0) return false;
    size += more;
  }
  return false;
}

// Root may fill what a drive keeps back for it: a drive full for every other account still takes
// root's records, so a launcher run as root does not call it full while the engine writes there;
// once root's share is gone too, it is full.
TEST(LaunchRecords, ADriveFullButForRootsShareTakesRootsRecords) {
  TempDir dir;
  const fs::path local = dir.path() / "la";
  ReservingDrive drive(dir.path() / "drive.img", local);
  if (!drive.mounted()) GTEST_SKIP() << drive.why_not();
  const EnvLookup env = [&local](const char* name) -> std::optional<std::string> {
    if (std::string_view(name) == "LOCALAPPDATA") return local.string();
    return std::nullopt;
  };
  const fs::path records = local / "OmbrevaleLauncher" / "launches";
  auto source = processes_with({{1234, "TheIsleClient-Win64-Shipping.exe"}});
  ASSERT_EQ(read_game_status(source, launch_records(env, false)), kOpen);
  ASSERT_TRUE(fill_drive(records, local / "filler", false));

  EXPECT_EQ(read_game_status(source, launch_records(env, false)), kOpen);
  write_file(records / "1.json", R"({"gamePid":1234,"phase":"connecting"})");
  EXPECT_EQ(read_game_status(source, launch_records(env, false))["phase"], "connecting");

  fs::remove(records / "1.json");
  ASSERT_TRUE(fill_drive(records, local / "filler", true));
  EXPECT_EQ(read_game_status(source, launch_records(env, false)).value("message", ""),
            std::string(kCannotFollow) + records.string() +
                " cannot be made or used: its drive is full; free some space on it.");
}

// A copy of the fake game client under a chosen file name, started with a chosen argv[0].
class RunningFakeClient : public testing::RealProcess {
 public:
  // `as_user`: started under that user id by setpriv (whose argv[0] is then the program's path).
  RunningFakeClient(const fs::path& folder, const std::string& file_name, const std::string& argv0,
                    std::optional<uid_t> as_user = std::nullopt)
      : RealProcess(placed(folder, file_name, as_user), {argv0}, as_user,
                    [shown = as_user ? (folder / file_name).string() : argv0](pid_t pid) {
                      const std::string cmdline =
                          testing::read_proc_file(pid, "cmdline").value_or("");
                      return cmdline.substr(0, cmdline.find('\0')) == shown;
                    }) {}

 private:
  static std::string placed(const fs::path& folder, const std::string& file_name,
                            std::optional<uid_t> as_user) {
    const fs::path program = folder / file_name;
    fs::copy_file(fs::path(OV_BINARY_DIR) / "fake_game", program,
                  fs::copy_options::overwrite_existing);
    fs::permissions(program, fs::perms::owner_all);
    if (as_user) {
      fs::permissions(folder,
                      fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
      fs::permissions(program,
                      fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    }
    return program.string();
  }
};

TEST(GameStatusOnTheRealSystem, SeesAStartedClientByItsFullName) {
  const std::string windows = "Z:\\games\\The Isle\\TheIsleClient-Win64-Shipping.exe";
  struct Style {
    const char* name;
    const char* file;  // what the kernel's name (comm) comes from
    bool windows_argv0;
  } styles[] = {
      {"plain", "TheIsleClient-Win64-Shipping.exe", false},
      {"windows", "TheIsleClient-Win64-Shipping.exe", true},
      // Under Proton the client runs as Wine's loader, its kernel name cut to wine64-preloade.
      {"proton", "wine64-preloader", true},
      {"renamed", "fake_game", true},
  };
  for (const auto& s : styles) {
    const char* style = s.name;
    TempDir dir;
    std::string argv0 = s.windows_argv0 ? windows : (dir.path() / s.file).string();
    RunningFakeClient client(dir.path(), s.file, argv0);
    ASSERT_TRUE(client.started()) << style;

    SystemSnapshot snapshot;
    EXPECT_TRUE(is_game_running(snapshot)) << style;
    bool found_by_name = false;
    for (const auto& p : make_procfs_process_source()->processes_named(kGameClientProcessName,
                                                                       ProcessDetail::ListOnly))
      found_by_name |= p.pid == client.pid();
    EXPECT_TRUE(found_by_name) << style;

    auto processes = std::make_shared<fakes::FilteredProcessSource>(
        make_procfs_process_source(), [pid = client.pid()](const ProcessInfo& p) {
          return p.pid == pid || !is_game_process_name(p.name);
        });
    fs::path launches = dir.path() / "launches";
    write_file(launches / "launch.json",
               "{\"gamePid\":" + std::to_string(client.pid()) + ",\"phase\":\"entered\"}");
    Json status = read_game_status(*processes, records_at(launches));
    EXPECT_EQ(status["running"], true) << style;
    EXPECT_EQ(status["phase"], "entered") << style;
    EXPECT_EQ(status["gamePid"], client.pid()) << style;

    write_file(launches / "launch.json", "{\"gamePid\":1}");
    EXPECT_EQ(read_game_status(*processes, records_at(launches)), kOpen) << style;
  }
}

// Another user's client on the machine changes nothing for this player: the graphics preset is
// not refused, no play session is recorded, and the client status (which the update's deferral
// reads too) says closed. The player's own client, started the same way, counts for each.
TEST(GameStatusOnTheRealSystem, OnlyThePlayersOwnClientCounts) {
  if (::getuid() != 0) GTEST_SKIP() << "starting a process as another user needs root";
  struct Case {
    const char* who;
    std::optional<uid_t> as_user;
    bool counts;
  } cases[] = {{"another user", 65534, false}, {"the player", std::nullopt, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.who);
    TempDir dir;
    RunningFakeClient client(dir.path(), "TheIsleClient-Win64-Shipping.exe",
                             (dir.path() / "TheIsleClient-Win64-Shipping.exe").string(), c.as_user);
    ASSERT_TRUE(client.started());
    // Only this test's client counts as the game: other tests on this machine may run one.
    auto processes = std::make_shared<fakes::FilteredProcessSource>(
        make_procfs_process_source(), [pid = client.pid()](const ProcessInfo& p) {
          return p.pid == pid || !is_game_process_name(p.name);
        });
    auto seen = processes->read_process(client.pid(), ProcessDetail::ListOnly);
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->name, "TheIsleClient-Win64-Shipping.exe");
    EXPECT_EQ(seen->uid, c.as_user.value_or(::getuid()));
    SystemSnapshot snapshot(processes, std::make_shared<fakes::FakeSystemReader>());
    const fs::path data = dir.path() / "data";
    fs::create_directories(data);

    // The graphics preset.
    const fs::path ini = dir.path() / "GameUserSettings.ini";
    write_file(ini, "[ScalabilityGroups]\nsg.ShadowQuality=3\n");
    PresetEnv preset;
    preset.data = ov::testing::data_folder_at(data);
    preset.game_running = [&snapshot] { return is_game_running(snapshot); };
    preset.settings_file = [ini] { return game_settings_file_at(ini); };
    auto applied = apply_performance_with(preset);
    if (c.counts) {
      EXPECT_EQ(applied.error(), "Close The Isle before changing graphics settings");
    } else {
      EXPECT_TRUE(applied.ok()) << applied.error();
    }

    // The play-session tracker.
    AppState state(ov::testing::data_folder_at(data), default_settings(),
                   testing::quiet_services());
    SessionDeps deps;
    deps.local_steam_info = [] { return Json{{"id", "76561198000000001"}}; };
    deps.unix_now = [] { return 5000; };
    track_play_session(state, snapshot, deps);
    const fs::path sessions = data / "sessions.json";
    EXPECT_EQ(fs::exists(sessions), c.counts);
    if (c.counts) {
      EXPECT_NE(testing_files::read_file(sessions).find("\"id\": \"" +
                                                        std::to_string(client.pid()) + "-"),
                std::string::npos);
    }

    // The client status.
    fs::path launches = dir.path() / "launches";
    write_file(launches / "launch.json",
               "{\"gamePid\":" + std::to_string(client.pid()) + ",\"phase\":\"entered\"}");
    Json status = read_game_status(*processes, records_at(launches));
    if (c.counts) {
      EXPECT_EQ(status["phase"], "entered");
      EXPECT_EQ(status["running"], true);
    } else {
      EXPECT_EQ(status, (Json{{"phase", "closed"}, {"running", false}}));
    }
  }
}

}  // namespace
}  // namespace ov
