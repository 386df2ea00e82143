// Following a launch: the game's log across rotation, the phases it moves the record through,
// and finding the client Steam started. Driven step by step, with a fake clock.
#include "launch_watch.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <optional>

#include "fakes/platform/fake_platform.h"
#include "fakes/platform/ntfs_drive.h"
#include "fakes/platform/other_account.h"
#include "fakes/platform/temp_files.h"
#include "log_follower.h"
#include "steam_home/steam_home.h"

namespace ov::engine {
namespace {

namespace fs = std::filesystem;
using testing_files::TempDir;
using Lines = std::vector<std::string>;

void append(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary | std::ios::app) << text;
}

Lines new_lines(LogFollower& follower) {
  Lines lines;
  follower.read_new_lines([&](std::string_view line) { lines.emplace_back(line); });
  return lines;
}

TEST(LogFollower, OnlyWhatIsWrittenAfterTheStartAcrossRotation) {
  TempDir dir;
  const fs::path log = dir.path() / "TheIsle.log";
  append(log, "last session\r\n");
  LogFollower follower(log);
  EXPECT_EQ(new_lines(follower), Lines{});

  append(log, "new 1\r\nnew ");
  EXPECT_EQ(new_lines(follower), Lines{"new 1"});
  append(log, "2\r\n");
  EXPECT_EQ(new_lines(follower), Lines{"new 2"});

  // Renamed aside with more written to it, and a new log begun: the old file's rest (its unended
  // line included) comes first, then the new file from its start.
  fs::rename(log, dir.path() / "TheIsle-backup-2025.01.01-10.00.00.log");
  append(dir.path() / "TheIsle-backup-2025.01.01-10.00.00.log", "old tail\r\nold unended");
  append(log, "Log file open\r\nfresh\r\n");
  EXPECT_EQ(new_lines(follower), (Lines{"old tail", "old unended", "Log file open", "fresh"}));
  append(log, "after\n");
  EXPECT_EQ(new_lines(follower), Lines{"after"});

  // Cut shorter in place: read again from the start.
  std::ofstream(log, std::ios::binary | std::ios::trunc) << "again\n";
  EXPECT_EQ(new_lines(follower), Lines{"again"});

  // Removed without a new one: nothing, and the next log is taken up whole.
  fs::remove(log);
  EXPECT_EQ(new_lines(follower), Lines{});
  append(log, "next\n");
  EXPECT_EQ(new_lines(follower), Lines{"next"});
}

TEST(LogFollower, ALogThatAppearsLaterIsReadFromItsStart) {
  TempDir dir;
  const fs::path log = dir.path() / "Logs" / "TheIsle.log";
  LogFollower follower(log);
  EXPECT_EQ(new_lines(follower), Lines{});
  append(log, "first\r\n");
  EXPECT_EQ(new_lines(follower), Lines{"first"});
  // A folder in the log's place is no log.
  TempDir other;
  fs::create_directories(other.path() / "TheIsle.log");
  LogFollower on_folder(other.path() / "TheIsle.log");
  EXPECT_EQ(new_lines(on_folder), Lines{});
}

// The lines the client writes, as tests/fakes/game writes them.
const std::string kMenu =
    "[2025.01.01-10.00.01:000][  0]LogNet: Browse: /Game/TheIsle/Maps/MainMenu?Name=Player\r\n"
    "[2025.01.01-10.00.01:001][  0]LogLoad: LoadMap: /Game/TheIsle/Maps/MainMenu?Name=Player\r\n"
    "[2025.01.01-10.00.02:000][  1]LogLoad: Took 0.412 seconds to "
    "LoadMap(/Game/TheIsle/Maps/MainMenu)\r\n";
const std::string kQueue =
    "[2025.01.01-10.00.04:000][ 80]LogTheIsle: Queue: connecting to queue socket "
    "wss://queue.example:443\r\n";
const std::string kConnect =
    "[2025.01.01-10.00.05:000][ 90]LogNet: Browse: 127.0.0.1:7777/Game/TheIsle/Maps/Gateway\r\n"
    "[2025.01.01-10.00.05:010][ 90]LogNet: Game client on port 7777, rate 100000\r\n";
const std::string kLoad =
    "[2025.01.01-10.00.06:000][ 95]LogNet: Welcomed by server (Level: /Game/TheIsle/Maps/Gateway, "
    "Game: /Game/TheIsle/Core/Blueprints/TheIsleGameMode.TheIsleGameMode_C)\r\n"
    "[2025.01.01-10.00.06:001][ 95]LogLoad: LoadMap: 127.0.0.1:7777/Game/TheIsle/Maps/Gateway"
    "?game=/Game/TheIsle/Core/Blueprints/TheIsleGameMode.TheIsleGameMode_C\r\n";
const std::string kEnter =
    "[2025.01.01-10.00.20:000][ 96]LogLoad: Took 14.208 seconds to "
    "LoadMap(/Game/TheIsle/Maps/Gateway)\r\n";
// Back in the menu: the travel back and the menu's map loaded again, as after any failed join.
const std::string kMenuAgain =
    "[2025.01.01-10.00.30:000][ 99]LogNet: Browse: /Game/TheIsle/Maps/MainMenu?closed\r\n"
    "[2025.01.01-10.00.30:001][ 99]LogLoad: LoadMap: /Game/TheIsle/Maps/MainMenu?closed\r\n"
    "[2025.01.01-10.00.31:000][100]LogLoad: Took 0.398 seconds to "
    "LoadMap(/Game/TheIsle/Maps/MainMenu)\r\n";
const std::string kTimedOut =
    "[2025.01.01-10.00.29:000][ 98]LogNet: Warning: Network Failure: "
    "PendingNetDriver[ConnectionTimeout]: UNetConnection::Tick: Connection TIMED OUT.\r\n";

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
  // The game starts: its old log renamed aside, the new one begun with the menu loaded.
  void game_starts() {
    fs::rename(log, dir.path() / "TheIsle-backup-2025.01.01-09.00.00.log");
    game_writes("Log file open, 01/01/25 10:00:00\r\n" + kMenu);
  }
  std::string phase() const { return watch->record()["phase"]; }
  std::string message() const { return watch->record()["message"]; }
};

struct Step {
  std::string lines;
  const char* phase;
  const char* message;
};

void run_steps(WatchRig& rig, const std::vector<Step>& steps) {
  for (const auto& s : steps) {
    rig.game_writes(s.lines);
    EXPECT_TRUE(rig.watch->step());
    EXPECT_EQ(rig.phase(), s.phase) << s.lines;
    EXPECT_EQ(rig.message(), s.message) << s.lines;
    EXPECT_EQ(rig.watch->record()["gamePid"], 4242);
  }
}

TEST(LaunchWatch, MovesThroughAJoinInOrder) {
  WatchRig rig;
  // The previous session's lines were there before the launch: they count for nothing.
  EXPECT_TRUE(rig.watch->step());
  EXPECT_EQ(rig.phase(), "starting");
  // The game starts up: the main menu's map loads locally.
  rig.game_starts();
  EXPECT_TRUE(rig.watch->step());
  EXPECT_EQ(rig.phase(), "starting");
  EXPECT_TRUE(rig.written.empty());

  run_steps(rig, {
                     {kQueue, "connecting", "Đang kết nối máy chủ…"},
                     {kConnect, "connecting", "Đang kết nối máy chủ…"},
                     {kLoad, "loading-hud", "Đang tải bản đồ…"},
                     {kEnter, "entered", "Đã vào máy chủ."},
                 });
  // One write for each change, none for a look that changed nothing.
  EXPECT_EQ(rig.written, (Lines{"connecting", "loading-hud", "entered"}));
}

TEST(LaunchWatch, AFailedJoinEndsInTheMenuAndTheNextJoinIsFollowed) {
  // Each way a join fails, at each point of the join: the client is back in its menu, shown as
  // ready with its own message, never as connecting, loading or in the game.
  const std::string failures[] = {
      kTimedOut + kMenuAgain,
      "[..]LogNet: Warning: Network Failure: PendingNetDriver[PendingConnectionFailure]: "
      "Server full.\r\n" +
          kMenuAgain,
      "[..]LogNet: Warning: Travel Failure: [ClientTravelFailure]: Failed to load package\r\n"
      "[..]LogNet: Browse: /Game/TheIsle/Maps/MainMenu?failed\r\n"
      "[..]LogLoad: Took 0.4 seconds to LoadMap(/Game/TheIsle/Maps/MainMenu)\r\n",
      "[..]LogNet: Browse: /Game/TheIsle/Maps/MainMenu?closed\r\n",
      // Only the menu's map loaded again: the client is no longer on a server.
      "[..]LogLoad: LoadMap: /Game/TheIsle/Maps/MainMenu\r\n"
      "[..]LogLoad: Took 0.4 seconds to LoadMap(/Game/TheIsle/Maps/MainMenu)\r\n",
  };
  const std::string reached[] = {kQueue, kQueue + kConnect, kQueue + kConnect + kLoad};
  for (const auto& failure : failures) {
    for (const auto& before : reached) {
      SCOPED_TRACE(before + failure);
      WatchRig rig;
      rig.game_starts();
      rig.game_writes(before);
      rig.watch->step();
      rig.game_writes(failure);
      EXPECT_TRUE(rig.watch->step());
      EXPECT_EQ(rig.phase(), "menu");
      EXPECT_EQ(rig.message(), "Không vào được máy chủ. Hãy thử vào lại.");
      // The menu's own lines and more failure lines change nothing.
      rig.game_writes(kMenuAgain + kTimedOut + kMenu);
      rig.watch->step();
      EXPECT_EQ(rig.phase(), "menu");
      // The player tries again, from the game's own server list (no queue line), and gets in.
      run_steps(rig, {
                         {kConnect, "connecting", "Đang kết nối máy chủ…"},
                         {kLoad, "loading-hud", "Đang tải bản đồ…"},
                         {kEnter, "entered", "Đã vào máy chủ."},
                     });
    }
  }
}

TEST(LaunchWatch, LeavingTheServerLeavesEntered) {
  for (const std::string& leaving : {kMenuAgain, kTimedOut + kMenuAgain}) {
    WatchRig rig;
    rig.game_starts();
    rig.game_writes(kConnect + kLoad + kEnter);
    rig.watch->step();
    ASSERT_EQ(rig.phase(), "entered");
    run_steps(rig, {
                       {leaving, "menu", "Đã rời máy chủ."},
                       {kQueue + kConnect + kLoad, "loading-hud", "Đang tải bản đồ…"},
                       {kEnter, "entered", "Đã vào máy chủ."},
                   });
  }
}

TEST(LaunchWatch, OnlyTheServersMapLoadedIsEntered) {
  WatchRig rig;
  rig.game_starts();
  // Loading lines without a join, and the menu's map loaded while a join is under way, never
  // reach "entered".
  rig.game_writes(kEnter + kMenu);
  rig.watch->step();
  EXPECT_EQ(rig.phase(), "starting");
  rig.game_writes(kConnect +
                  "[..]LogLoad: Took 0.4 seconds to LoadMap(/Game/TheIsle/Maps/MainMenu)\r\n");
  rig.watch->step();
  EXPECT_EQ(rig.phase(), "connecting");
  rig.game_writes(kLoad +
                  "[..]LogLoad: Took 0.4 seconds to LoadMap(/Game/TheIsle/Maps/MainMenu)\r\n");
  rig.watch->step();
  EXPECT_EQ(rig.phase(), "loading-hud");
  // Lines that arrive together are taken in order: one write, of where they end.
  rig.game_writes(kEnter + kMenuAgain + kConnect + kLoad + kEnter);
  rig.watch->step();
  EXPECT_EQ(rig.phase(), "entered");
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
  EXPECT_TRUE(rig.watch->step());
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
    rig.game_writes("Log file open\r\n" + kMenu + kTimedOut + "LogTemp: nothing else happens\r\n");
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(rig.watch->step());
    EXPECT_EQ(rig.phase(), "starting");
    EXPECT_TRUE(rig.written.empty());
    rig.running = false;
    EXPECT_FALSE(rig.watch->step());
  }
}

// The peak of this process's resident memory, after the kernel was asked to start it afresh.
std::optional<long> peak_resident_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return std::nullopt;
}

TEST(LaunchWatch, MemoryStaysFlatHoweverLongTheLog) {
  WatchRig rig;
  // 60 MB of short lines, then a join.
  {
    std::ofstream out(rig.log, std::ios::binary | std::ios::app);
    const std::string line = "[2025.01.01-10.00.01:000][  0]LogTemp: tick\r\n";
    for (size_t written = 0; written < 60u << 20; written += line.size()) out << line;
    out << kConnect << kLoad;
    // A runaway line without an end.
    out << std::string(8u << 20, 'x');
  }
  ASSERT_TRUE(std::ofstream("/proc/self/clear_refs") << "5") << "peak not resettable";
  auto before = peak_resident_kib();
  ASSERT_TRUE(before);
  // At most 16 MiB a look, so that a log written faster than it is read never holds the watch.
  int looks = 0;
  while (rig.phase() != "loading-hud" && looks < 10) {
    EXPECT_TRUE(rig.watch->step());
    ++looks;
  }
  EXPECT_EQ(rig.phase(), "loading-hud");
  EXPECT_EQ(looks, 4);
  auto after = peak_resident_kib();
  ASSERT_TRUE(after);
  EXPECT_LT(*after - *before, 4 * 1024) << "KiB more at the peak";
  // The runaway line ends: it is taken, cut to its bound, and the lines after it still count.
  rig.game_writes("\r\n" + kEnter);
  rig.watch->step();
  rig.watch->step();
  EXPECT_EQ(rig.phase(), "entered");
}

TEST(GameLogFile, InTheGamesPrefix) {
  auto followed = follow_game_log("/lib/steamapps/common/The Isle");
  ASSERT_TRUE(followed);
  EXPECT_EQ(followed->path(),
            fs::path("/lib/steamapps/compatdata/376210/pfx/drive_c/users/steamuser/AppData/Local/"
                     "TheIsle/Saved/Logs/TheIsle.log"));
  EXPECT_FALSE(follow_game_log("/games/The Isle"));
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

ProcessInfo other_users(ProcessInfo p) {
  p.uid = this_user_id() + 1;
  return p;
}

struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  // Run as the clock passes each of their times.
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> events;
  ClientWait wait(std::chrono::milliseconds limit,
                  std::shared_ptr<const std::atomic<bool>> cancelled = nullptr) {
    return ClientWait{limit, std::chrono::milliseconds(250), [this] { return now; },
                      [this](std::chrono::milliseconds d) {
                        now += d;
                        for (auto& [at, event] : events) {
                          if (event && now.time_since_epoch() >= at) std::exchange(event, {})();
                        }
                      },
                      std::move(cancelled)};
  }
};

TEST(WaitForClient, TheNewClientOnceSteamHasStartedIt) {
  ScriptedProcesses table;
  // Steam first, then the loader under another name, then the client; a client that ran
  // before the launch and one in other letter case are not it.
  // Another user's client on a shared machine is not this player's either.
  table.looks = {{process(7, "TheIsleClient-Win64-Shipping.exe"), process(10, "steam")},
                 {process(7, "TheIsleClient-Win64-Shipping.exe"), process(11, "wine64-preloade"),
                  process(12, "theisleclient-win64-shipping.exe"),
                  other_users(process(14, "TheIsleClient-Win64-Shipping.exe"))},
                 {process(7, "TheIsleClient-Win64-Shipping.exe"),
                  other_users(process(14, "TheIsleClient-Win64-Shipping.exe")),
                  process(13, "TheIsleClient-Win64-Shipping.exe")}};
  FakeClock clock;
  auto found = wait_for_client(table, {7}, clock.wait(std::chrono::seconds(180)));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pid, 13);
  EXPECT_EQ(table.listed, 3);
  EXPECT_EQ(clock.now.time_since_epoch(), std::chrono::milliseconds(500));
  EXPECT_EQ(running_clients(table), (std::vector<int>{7, 13}));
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

// A process table that follows the fake clock: the client appears at one time and ends at
// another.
class ClientOverTime : public ProcessSource {
 public:
  ClientOverTime(FakeClock& clock, std::chrono::milliseconds appears,
                 std::chrono::milliseconds ends)
      : clock_(clock), appears_(appears), ends_(ends) {}
  std::vector<ProcessInfo> list_processes(ProcessDetail) override {
    ++looks;
    std::vector<ProcessInfo> out = {process(10, "steam"),
                                    other_users(process(11, "TheIsleClient-Win64-Shipping.exe"))};
    if (auto client = read_process(20, ProcessDetail::ListOnly)) out.push_back(*client);
    return out;
  }
  std::optional<ProcessInfo> read_process(int pid, ProcessDetail) override {
    auto t = clock_.now.time_since_epoch();
    if (pid != 20 || t < appears_ || t >= ends_) return std::nullopt;
    return process(20, "TheIsleClient-Win64-Shipping.exe", 5000);
  }
  int looks = 0;

 private:
  FakeClock& clock_;
  std::chrono::milliseconds appears_, ends_;
};

// One launch's search and following, its background jobs kept to be run when the test says.
struct FollowRig {
  TempDir dir;
  fs::path log = dir.path() / "TheIsle.log";
  FakeClock clock;
  std::vector<Json> written;
  std::vector<std::function<void()>> background;
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);

  // The game's log as it lies once the client runs; unset: where it lay at the launch.
  std::function<std::optional<LogFollower>()> log_file;

  std::optional<ProcessInfo> launch(std::shared_ptr<ProcessSource> processes) {
    append(log, kMenu);
    ClientFollowing f;
    f.processes = std::move(processes);
    f.record = Json{{"message", "Đang vào máy chủ modded"}, {"phase", "starting"}};
    f.log.emplace(log);
    f.log_file = log_file;
    f.write_record = [this](const Json& record) {
      if (!cancelled->load()) written.push_back(record);
    };
    f.answer_wait = clock.wait(std::chrono::seconds(180), cancelled);
    f.keep_looking = std::chrono::minutes(15);
    f.late_interval = std::chrono::seconds(2);
    f.in_background = [this](std::function<void()> job) { background.push_back(std::move(job)); };
    return find_and_follow_client(std::move(f));
  }
  void run_background() {
    for (auto& job : std::exchange(background, {})) job();
  }
  std::vector<std::string> phases() const {
    std::vector<std::string> out;
    for (const auto& r : written) out.push_back(r["phase"]);
    return out;
  }
};

TEST(FindAndFollowClient, AClientFoundInTimeIsRecordedBeforeTheAnswer) {
  FollowRig rig;
  auto table = std::make_shared<ClientOverTime>(rig.clock, std::chrono::seconds(20),
                                                std::chrono::seconds(60));
  rig.clock.events = {{std::chrono::seconds(30), [&] { append(rig.log, kConnect + kLoad); }},
                      {std::chrono::seconds(40), [&] { append(rig.log, kEnter); }}};
  auto found = rig.launch(table);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->pid, 20);
  ASSERT_EQ(rig.written.size(), 1u);
  EXPECT_EQ(rig.written[0],
            (Json{{"gamePid", 20}, {"message", "Đang vào máy chủ modded"}, {"phase", "starting"}}));
  rig.run_background();
  EXPECT_EQ(rig.phases(), (Lines{"starting", "loading-hud", "entered"}));
  for (const auto& r : rig.written) EXPECT_EQ(r["gamePid"], 20);
  // Followed until the client ended.
  EXPECT_GE(rig.clock.now.time_since_epoch(), std::chrono::seconds(60));
}

TEST(FindAndFollowClient, TheLogIsFollowedInThePrefixTheClientStartedIn) {
  // At the launch no prefix told where the log would be; Proton then made the prefix in another
  // library, where the client writes its log.
  FollowRig rig;
  fs::path elsewhere = rig.dir.path() / "TheIsle-elsewhere.log";
  rig.log_file = [&] { return std::optional<LogFollower>(LogFollower(elsewhere)); };
  auto table = std::make_shared<ClientOverTime>(rig.clock, std::chrono::seconds(20),
                                                std::chrono::seconds(60));
  rig.clock.events = {{std::chrono::seconds(30), [&] { append(elsewhere, kConnect + kLoad); }},
                      {std::chrono::seconds(40), [&] { append(elsewhere, kEnter); }}};
  ASSERT_TRUE(rig.launch(table));
  rig.run_background();
  EXPECT_EQ(rig.phases(), (Lines{"starting", "loading-hud", "entered"}));
}

TEST(FindAndFollowClient, AClientStartedAfterTheLimitIsRecordedAndFollowed) {
  FollowRig rig;
  // Steam takes five minutes (a first Proton set-up, say) before the client starts.
  auto table =
      std::make_shared<ClientOverTime>(rig.clock, std::chrono::minutes(5), std::chrono::minutes(9));
  rig.clock.events = {{std::chrono::minutes(6), [&] { append(rig.log, kConnect); }},
                      {std::chrono::minutes(7), [&] { append(rig.log, kLoad + kEnter); }}};
  auto found = rig.launch(table);
  EXPECT_FALSE(found);
  // The launch answers at its limit with nothing recorded, and goes on looking, less often.
  EXPECT_EQ(rig.clock.now.time_since_epoch(), std::chrono::seconds(180));
  EXPECT_TRUE(rig.written.empty());
  ASSERT_EQ(rig.background.size(), 1u);
  const int looks_in_time = table->looks;
  rig.run_background();
  EXPECT_EQ(table->looks - looks_in_time, 1 + (5 * 60 - 180) / 2);
  EXPECT_EQ(rig.phases(), (Lines{"starting", "connecting", "entered"}));
  EXPECT_EQ(rig.written[0]["gamePid"], 20);
  EXPECT_GE(rig.clock.now.time_since_epoch(), std::chrono::minutes(9));
}

TEST(FindAndFollowClient, TheLateSearchEndsAtItsLimitOrWhenANewLaunchCancelsIt) {
  {
    FollowRig rig;
    auto table =
        std::make_shared<ClientOverTime>(rig.clock, std::chrono::hours(1), std::chrono::hours(2));
    EXPECT_FALSE(rig.launch(table));
    rig.run_background();
    EXPECT_TRUE(rig.written.empty());
    EXPECT_EQ(rig.clock.now.time_since_epoch(),
              std::chrono::seconds(180) + std::chrono::minutes(15));
  }
  {
    FollowRig rig;
    auto table = std::make_shared<ClientOverTime>(rig.clock, std::chrono::minutes(5),
                                                  std::chrono::minutes(9));
    rig.clock.events = {{std::chrono::minutes(4), [&] { rig.cancelled->store(true); }}};
    EXPECT_FALSE(rig.launch(table));
    rig.run_background();
    EXPECT_TRUE(rig.written.empty());
    EXPECT_EQ(rig.clock.now.time_since_epoch(), std::chrono::minutes(4));
  }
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

namespace ov::engine {
namespace {

// A library every account can write may hold another account's prefix that looks newer than
// the player's: what that account writes into its own TheIsle.log never moves the player's
// launch, beside the player's prefix or as the only prefix there is. The player's own log does.
TEST(FollowGameLog, AnotherAccountsLogNeverMovesALaunch) {
  if (!testing::other_account_available()) GTEST_SKIP() << "needs root to be another account";
  TempDir player;
  fs::permissions(player.path(), fs::perms::owner_all | fs::perms::others_exec);
  fixtures::SteamHomeSpec spec;
  spec.game_in_second_library = true;
  spec.prefix = fixtures::PrefixPlace::SteamFolder;
  const auto home = fixtures::build_steam_home(player.path(), spec);
  fs::permissions(home.library / "steamapps", fs::perms::all);
  auto planted = testing::plant_prefix(home.library / "steamapps", home.home / ".bashrc");
  ASSERT_TRUE(planted.ok()) << planted.error();
  const fs::path theirs = planted.value() / "TheIsle/Saved/Logs/TheIsle.log";
  const EnvLookup env = fixtures::home_env(home.home);
  for (const bool players_prefix : {true, false}) {
    SCOPED_TRACE(players_prefix ? "beside the player's prefix" : "the only prefix");
    if (!players_prefix) fs::remove_all(home.prefix_library / "steamapps/compatdata/376210");
    std::vector<std::string> written;
    LaunchWatch::Hooks hooks;
    hooks.client_running = [] { return true; };
    hooks.write_record = [&](const Json& record) { written.push_back(record["phase"]); };
    LaunchWatch watch(Json{{"phase", "starting"}}, follow_game_log(home.game, env),
                      std::move(hooks));
    auto wrote = testing::run_as_other_account("printf '%s' \"$2\" >> \"$1\"",
                                               {theirs.string(), kConnect + kLoad + kEnter});
    ASSERT_TRUE(wrote.ok()) << wrote.error();
    watch.step();
    watch.step();
    EXPECT_EQ(watch.record()["phase"], "starting");
    if (players_prefix) {
      append(home.logs / "TheIsle.log", kConnect);
      watch.step();
      EXPECT_EQ(written, std::vector<std::string>{"connecting"});
    } else {
      EXPECT_TRUE(written.empty());
    }
  }
}

// Where the game's prefix is the player's own, Play follows the game's log: on the drive a
// dual-boot player shares with Windows (NTFS through ntfs-3g, every entry shown as the player's
// with mode 0777) as on a Linux one. On a Linux library every account can write, the log is not
// followed, and why is told once with the folder it names.
TEST(FollowGameLog, WhereverThePrefixIsThePlayersOwn) {
  struct Case {
    const char* what;
    bool on_ntfs;
    bool followed;
  } cases[] = {
      {"a Linux library every account can write", false, false},
      // Last: a machine that cannot mount one skips it.
      {"a library on an NTFS drive", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    std::optional<testing::NtfsDrive> drive;
    if (c.on_ntfs) {
      drive.emplace(dir.path() / "ntfs.img", dir.path() / "media/Games Drive");
      if (!drive->mounted()) GTEST_SKIP() << drive->why_not();
    }
    fixtures::SteamHomeSpec spec;
    spec.game_in_second_library = true;
    const auto home = fixtures::build_steam_home(dir.path(), spec);
    const fs::path compat = home.library / "steamapps/compatdata/376210";
    if (!c.on_ntfs) fs::permissions(compat, fs::perms::all);
    std::vector<std::string> refusals;
    std::vector<std::string> written;
    LaunchWatch::Hooks hooks;
    hooks.client_running = [] { return true; };
    hooks.write_record = [&](const Json& record) { written.push_back(record["phase"]); };
    {
      LaunchWatch watch(Json{{"phase", "starting"}},
                        follow_game_log(home.game, fixtures::home_env(home.home),
                                        [&](const std::string& text) { refusals.push_back(text); }),
                        std::move(hooks));
      append(home.logs / "TheIsle.log", kConnect);
      watch.step();
    }
    if (c.followed) {
      EXPECT_EQ(written, std::vector<std::string>{"connecting"});
      EXPECT_TRUE(refusals.empty());
    } else {
      EXPECT_TRUE(written.empty());
      ASSERT_FALSE(refusals.empty());
      EXPECT_EQ(refusals.front(),
                "Other accounts can write " + compat.string() + "; nothing was changed");
    }
  }
}

}  // namespace
}  // namespace ov::engine
