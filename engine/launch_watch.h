// Following a launch to its end: asking Steam to start the game, finding the client's process
// once Steam has started it, and moving the launch record through the phases the game's own log
// shows.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/spawn.h"
#include "log_follower.h"
#include "platform/process_table.h"
#include "platform/steam_install.h"

namespace ov::engine {

// The client's process name as the process table shows it (under Proton: from its argv[0]).
inline constexpr std::string_view kClientProcessName = "TheIsleClient-Win64-Shipping.exe";

// How Steam is asked to run the game with `game_args`: <root>/steam.sh, or the sandbox's own
// runner (flatpak, snap) found on `search_path`, each with -applaunch 376210 and the arguments.
Result<SpawnSpec> steam_launch_command(const SteamRoot& steam,
                                       const std::vector<std::string>& game_args,
                                       const std::optional<std::string>& search_path);

struct LaunchPhase {
  const char* phase;    // the record's "phase"
  const char* marker;   // what a line of the game's log holds when the game reaches it
  const char* message;  // the record's "message", shown under the play button
};

// The phases after "starting", in the order the game reaches them; each counts only once the
// one before it has been reached.
std::span<const LaunchPhase> launch_phases();

// The game's log: TheIsle.log in TheIsle/Saved/Logs of its per-user folder in its Proton prefix.
// nullopt for a game folder in no Steam library, whose prefix is unknown.
std::optional<std::filesystem::path> game_log_file(const std::filesystem::path& game_folder);

// Moves one launch record through the phases as the game's log shows them.
class LaunchWatch {
 public:
  struct Hooks {
    // Whether the launched client still runs.
    std::function<bool()> client_running;
    // Puts the record in place whole; called at each phase reached.
    std::function<void(const Json& record)> write_record;
  };
  // `record` is the launch record as written at the start; `log` follows the game's log from
  // where it stood before Steam was asked to start the game (none: the phase stays).
  LaunchWatch(Json record, std::optional<LogFollower> log, Hooks hooks);

  // One look at the client and at what its log gained. False once nothing more can change: the
  // client has ended, or the last phase has been reached.
  bool step();
  const Json& record() const { return record_; }

 private:
  Json record_;
  std::optional<LogFollower> log_;
  Hooks hooks_;
  size_t reached_ = 0;  // how many entries of launch_phases() have been reached
};

// Steps the watch on a thread of its own every `interval` until it ends or `cancelled` is set;
// returns at once.
void follow_in_background(std::shared_ptr<LaunchWatch> watch,
                          std::shared_ptr<const std::atomic<bool>> cancelled,
                          std::chrono::milliseconds interval);

// The ids of the processes named as the client.
std::vector<int> running_clients(ProcessSource& processes);

struct ClientWait {
  std::chrono::milliseconds limit;
  std::chrono::milliseconds interval;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The first client process not among `before` that appears within the limit, looking once per
// interval; nullopt when none has by then.
std::optional<ProcessInfo> wait_for_client(ProcessSource& processes, const std::vector<int>& before,
                                           const ClientWait& wait);

// Whether the process found at launch still runs: the same id, started at the same time, under
// the client's name.
bool client_still_runs(ProcessSource& processes, const ProcessInfo& client);

}  // namespace ov::engine
