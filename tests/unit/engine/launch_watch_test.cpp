// Following a launch: the game's log across rotation, the phases it moves the record through,
// and finding the client Steam started. Driven step by step, with a fake clock.
#include "launch_watch.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>

#include "fakes/platform/fake_platform.h"
#include "fakes/platform/temp_files.h"
#include "log_follower.h"

namespace ov::engine {
namespace {

namespace fs = std::filesystem;
using testing_files::TempDir;
using Lines = std::vector<std::string>;

void append(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

TEST(LogFollower, OnlyWhatIsWrittenAfterTheStartAcrossRotation) {
  TempDir dir;
  const fs::path log = dir.path() / "TheIsle.log";
  append(log, "last session\r\n");
  LogFollower follower(log);
  EXPECT_EQ(follower.new_lines(), Lines{});

  append(log, "new 1\r\nnew ");
  EXPECT_EQ(follower.new_lines(), Lines{"new 1"});
  append(log, "2\r\n");
  EXPECT_EQ(follower.new_lines(), Lines{"new 2"});

  // Renamed aside with more written to it, and a new log begun: the old file's rest (its unended
  // line included) comes first, then the new file from its start.
  fs::rename(log, dir.path() / "TheIsle-backup-2025.01.01-10.00.00.log");
  append(dir.path() / "TheIsle-backup-2025.01.01-10.00.00.log", "old tail\r\nold unended");
  append(log, "Log file open\r\nfresh\r\n");
  EXPECT_EQ(follower.new_lines(), (Lines{"old tail", "old unended", "Log file open", "fresh"}));
  append(log, "after\n");
  EXPECT_EQ(follower.new_lines(), Lines{"after"});

  // Cut shorter in place: read again from the start.
  std::ofstream(log, std::ios::binary | std::ios::trunc) << "again\n";
  EXPECT_EQ(follower.new_lines(), Lines{"again"});

  // Removed without a new one: nothing, and the next log is taken up whole.
  fs::remove(log);
  EXPECT_EQ(follower.new_lines(), Lines{});
  append(log, "next\n");
  EXPECT_EQ(follower.new_lines(), Lines{"next"});
}

TEST(LogFollower, ALogThatAppearsLaterIsReadFromItsStart) {
  TempDir dir;
  const fs::path log = dir.path() / "Logs" / "TheIsle.log";
  LogFollower follower(log);
  EXPECT_EQ(follower.new_lines(), Lines{});
  append(log, "first\r\n");
  EXPECT_EQ(follower.new_lines(), Lines{"first"});
  // A folder in the log's place is no log.
  TempDir other;
  fs::create_directories(other.path() / "TheIsle.log");
  LogFollower on_folder(other.path() / "TheIsle.log");
  EXPECT_EQ(on_folder.new_lines(), Lines{});
}

// The lines the client writes, as tests/fakes/game writes them.
const std::string kMenu =
    "[2025.01.01-10.00.01:000][  0]LogNet: Browse: /Game/TheIsle/Maps/MainMenu?Name=Player\r\n"
    "[2025.01.01-10.00.01:001][  0]LogLoad: LoadMap: /Game/TheIsle/Maps/MainMenu?Name=Player\r\n"
    "[2025.01.01-10.00.02:000][  1]LogLoad: Took 0.412 seconds to "
    "LoadMap(/Game/TheIsle/Maps/MainMenu)\r\n";
const std::string kConnect =
    "[2025.01.01-10.00.05:000][ 90]LogNet: Browse: 127.0.0.1:7777/Game/TheIsle/Maps/Gateway\r\n"
    "[2025.01.01-10.00.05:010][ 90]LogNet: Game client on port 7777, rate 100000\r\n";
const std::string kLoad =
    "[2025.01.01-10.00.06:000][ 95]LogNet: Welcomed by server (Level: /Game/TheIsle/Maps/Gateway, "
    "Game: /Game/TheIsle/Core/Blueprints/TheIsleGameMode.TheIsleGameMode_C)\r\n"
    "[2025.01.01-10.00.06:001][ 95]LogLoad: LoadMap: 127.0.0.1:7777/Game/TheIsle/Maps/Gateway\r\n";
const std::string kEnter =
    "[2025.01.01-10.00.20:000][ 96]LogLoad: Took 14.208 seconds to "
    "LoadMap(/Game/TheIsle/Maps/Gateway)\r\n";

// A watch over a log in a temporary folder, with a client that runs until told otherwise.
struct WatchRig {
  TempDir dir;
  fs::path log = dir.path() / "TheIsle.log";
  bool running = true;
  std::vector<std::string> written;  // the phase of each record written
  std::unique_ptr<LaunchWatch> watch;

  explicit WatchRig(bool with_log = true) {
    append(log, "previous session\r\n" + kMenu + kConnect + kLoad + kEnter);
    LaunchWatch::Hooks hooks;
    hooks.client_running = [this] { return running; };
    hooks.write_record = [this](const Json& record) {
      written.push_back(record["phase"].get<std::string>());
    };
    std::optional<LogFollower> follower;
    if (with_log) follower.emplace(log);
    watch = std::make_unique<LaunchWatch>(
        Json{{"gamePid", 4242}, {"message", "Đang vào máy chủ vanilla"}, {"phase", "starting"}},
        std::move(follower), std::move(hooks));
  }
  void game_writes(const std::string& text) { append(log, text); }
  std::string phase() const { return watch->record()["phase"]; }
};

TEST(LaunchWatch, MovesThroughThePhasesInOrder) {
  WatchRig rig;
  // The previous session's lines were there before the launch: they count for nothing.
  EXPECT_TRUE(rig.watch->step());
  EXPECT_EQ(rig.phase(), "starting");

  // The game rotates its old log and starts up: the main menu's map loads locally.
  fs::rename(rig.log, rig.dir.path() / "TheIsle-backup-2025.01.01-09.00.00.log");
  rig.game_writes("Log file open, 01/01/25 10:00:00\r\n" + kMenu);
  EXPECT_TRUE(rig.watch->step());
  EXPECT_EQ(rig.phase(), "starting");
  EXPECT_TRUE(rig.written.empty());

  const struct {
    const std::string& lines;
    const char* phase;
    const char* message;
  } steps[] = {
      {kConnect, "connecting", "Đang kết nối máy chủ…"},
      {kLoad, "loading-hud", "Đang tải bản đồ…"},
      {kEnter, "entered", "Đã vào máy chủ."},
  };
  for (const auto& s : steps) {
    rig.game_writes(s.lines);
    bool more = rig.watch->step();
    EXPECT_EQ(rig.phase(), s.phase);
    EXPECT_EQ(rig.watch->record()["message"], s.message);
    EXPECT_EQ(rig.watch->record()["gamePid"], 4242);
    EXPECT_EQ(more, std::string(s.phase) != "entered") << s.phase;
  }
  EXPECT_EQ(rig.written, (Lines{"connecting", "loading-hud", "entered"}));
}

TEST(LaunchWatch, PhasesCountOnlyInTheirTurn) {
  WatchRig rig;
  // A map that loads before any connection is opened is not the server's; lines that arrive
  // together move the record through each phase in turn.
  rig.game_writes(kLoad + kEnter);
  rig.watch->step();
  EXPECT_EQ(rig.phase(), "starting");
  rig.game_writes(kConnect + kLoad + kEnter);
  EXPECT_FALSE(rig.watch->step());
  EXPECT_EQ(rig.written, (Lines{"connecting", "loading-hud", "entered"}));
}

TEST(LaunchWatch, ALogRotatedMidLaunchIsFollowedOn) {
  WatchRig rig;
  rig.game_writes(kConnect);
  rig.watch->step();
  EXPECT_EQ(rig.phase(), "connecting");
  fs::rename(rig.log, rig.dir.path() / "TheIsle-backup-2025.01.01-10.00.05.log");
  rig.game_writes("Log file open, 01/01/25 10:00:06\r\n" + kLoad);
  rig.watch->step();
  EXPECT_EQ(rig.phase(), "loading-hud");
  rig.game_writes(kEnter);
  EXPECT_FALSE(rig.watch->step());
  EXPECT_EQ(rig.phase(), "entered");
}

TEST(LaunchWatch, TheClientEndingEndsTheWatch) {
  WatchRig rig;
  rig.game_writes(kConnect);
  EXPECT_TRUE(rig.watch->step());
  rig.running = false;
  rig.game_writes(kLoad + kEnter);
  EXPECT_FALSE(rig.watch->step());
  EXPECT_EQ(rig.written, Lines{"connecting"});
}

TEST(LaunchWatch, AGameThatNeverWritesTheMarkersStaysStarting) {
  for (bool with_log : {true, false}) {
    WatchRig rig(with_log);
    fs::rename(rig.log, rig.dir.path() / "TheIsle-backup.log");
    rig.game_writes("Log file open\r\n" + kMenu + "LogTemp: nothing else happens\r\n");
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(rig.watch->step());
    EXPECT_EQ(rig.phase(), "starting");
    EXPECT_TRUE(rig.written.empty());
    rig.running = false;
    EXPECT_FALSE(rig.watch->step());
  }
}

TEST(LaunchPhases, OneTableInTheOrderTheGameReachesThem) {
  std::vector<std::string> phases;
  for (const auto& p : launch_phases()) phases.push_back(p.phase);
  EXPECT_EQ(phases, (Lines{"connecting", "loading-hud", "entered"}));
}

TEST(GameLogFile, InTheGamesPrefix) {
  EXPECT_EQ(game_log_file("/lib/steamapps/common/The Isle"),
            fs::path("/lib/steamapps/compatdata/376210/pfx/drive_c/users/steamuser/AppData/Local/"
                     "TheIsle/Saved/Logs/TheIsle.log"));
  EXPECT_FALSE(game_log_file("/games/The Isle"));
}

// A process table that changes from one look to the next.
class ScriptedProcesses : public ProcessSource {
 public:
  std::deque<std::vector<ProcessInfo>> looks;
  int listed = 0;
  std::vector<ProcessInfo> list_processes(ProcessDetail) override {
    ++listed;
    auto now = looks.front();
    if (looks.size() > 1) looks.pop_front();
    return now;
  }
  std::optional<ProcessInfo> read_process(int pid, ProcessDetail) override {
    for (const auto& p : looks.front())
      if (p.pid == pid) return p;
    return std::nullopt;
  }
};

ProcessInfo process(int pid, const char* name, std::int64_t started = 1000) {
  ProcessInfo p;
  p.pid = pid;
  p.name = name;
  p.start_time = started;
  return p;
}

struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  ClientWait wait(std::chrono::milliseconds limit) {
    return ClientWait{limit, std::chrono::milliseconds(250), [this] { return now; },
                      [this](std::chrono::milliseconds d) { now += d; }};
  }
};

TEST(WaitForClient, TheNewClientOnceSteamHasStartedIt) {
  ScriptedProcesses table;
  // Steam first, then the loader under another name, then the client; a client that ran
  // before the launch and one in other letter case are not it.
  table.looks = {{process(7, "TheIsleClient-Win64-Shipping.exe"), process(10, "steam")},
                 {process(7, "TheIsleClient-Win64-Shipping.exe"), process(11, "wine64-preloade"),
                  process(12, "theisleclient-win64-shipping.exe")},
                 {process(7, "TheIsleClient-Win64-Shipping.exe"),
                  process(13, "TheIsleClient-Win64-Shipping.exe")}};
  FakeClock clock;
  auto found = wait_for_client(table, {7}, clock.wait(std::chrono::seconds(180)));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pid, 13);
  EXPECT_EQ(table.listed, 3);
  EXPECT_EQ(clock.now.time_since_epoch(), std::chrono::milliseconds(500));
}

TEST(WaitForClient, GivesUpAtTheLimit) {
  ScriptedProcesses table;
  table.looks = {{process(10, "steam")}};
  FakeClock clock;
  EXPECT_FALSE(wait_for_client(table, {}, clock.wait(std::chrono::seconds(2))));
  // Looks at 0, 0.25, …, 2.0 s: the last one at the limit itself.
  EXPECT_EQ(table.listed, 9);
}

TEST(ClientStillRuns, TheSameProcessOnly) {
  ScriptedProcesses table;
  table.looks = {{process(13, "TheIsleClient-Win64-Shipping.exe", 1000)}};
  EXPECT_TRUE(client_still_runs(table, process(13, "TheIsleClient-Win64-Shipping.exe", 1000)));
  // The id given to a later process.
  EXPECT_FALSE(client_still_runs(table, process(13, "TheIsleClient-Win64-Shipping.exe", 999)));
  table.looks = {{process(13, "bash", 1000)}};
  EXPECT_FALSE(client_still_runs(table, process(13, "TheIsleClient-Win64-Shipping.exe", 1000)));
  table.looks = {{}};
  EXPECT_FALSE(client_still_runs(table, process(13, "TheIsleClient-Win64-Shipping.exe", 1000)));
}

TEST(SteamLaunchCommand, EachKindOfInstall) {
  TempDir bin;
  for (const char* tool : {"flatpak", "snap"}) {
    testing_files::write_file(bin.path() / tool, "#!/bin/sh\n");
    fs::permissions(bin.path() / tool, fs::perms::owner_all);
  }
  const std::string path = "relative/bin:" + bin.path().string() + ":/nonexistent";
  const Lines game_args = {"-log", "-connect=127.0.0.1:7777"};
  struct Case {
    SteamKind kind;
    fs::path program;
    Lines args;
  } cases[] = {
      {SteamKind::Native,
       "/home/p/.steam/root/steam.sh",
       {"-applaunch", "376210", "-log", "-connect=127.0.0.1:7777"}},
      {SteamKind::Flatpak,
       bin.path() / "flatpak",
       {"run", "com.valvesoftware.Steam", "-applaunch", "376210", "-log",
        "-connect=127.0.0.1:7777"}},
      {SteamKind::Snap,
       bin.path() / "snap",
       {"run", "steam", "-applaunch", "376210", "-log", "-connect=127.0.0.1:7777"}},
  };
  for (const auto& c : cases) {
    auto command = steam_launch_command({"/home/p/.steam/root", c.kind}, game_args, path);
    ASSERT_TRUE(command.ok()) << command.error();
    EXPECT_EQ(command->program, c.program);
    EXPECT_EQ(command->args, c.args);
    // The engine's own settings stay with the engine.
    for (const char* name : {"OV_NATIVE_API_BASE", "OV_NATIVE_BRIDGE_ROOT", "OV_LAUNCHER_CHANNEL",
                             "OV_TEST_CHANNEL_FILE"}) {
      ASSERT_TRUE(command->env_changes.contains(name)) << name;
      EXPECT_FALSE(command->env_changes.at(name)) << name;
    }
  }
  auto missing = steam_launch_command({"/x", SteamKind::Flatpak}, game_args, "/nonexistent");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace ov::engine
