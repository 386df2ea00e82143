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
#include <string>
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

// How Steam is asked to run the game with `game_args`: the install's own command
// (steam_client_command) with -applaunch 376210 and the arguments.
Result<SpawnSpec> steam_launch_command(const SteamRoot& steam,
                                       const std::vector<std::string>& game_args,
                                       const std::optional<std::string>& search_path);

// The phases a launch record moves through once the client runs, besides "starting": the three
// of a join and the client back in its menu (a join that failed, or the server left).
inline constexpr const char* kPhaseConnecting = "connecting";
inline constexpr const char* kPhaseLoading = "loading-hud";
inline constexpr const char* kPhaseEntered = "entered";
inline constexpr const char* kPhaseMenu = "menu";

// The game's log, TheIsle.log in TheIsle/Saved/Logs of its per-user folder in its Proton prefix
// (game_prefix), followed from now on. It is opened at each look only through folders of the
// player's own from the prefix down (open_game_user_folder) and only when it is a regular file of
// the player's own: lines another account writes never move a launch. nullopt for a game folder
// in no Steam library, whose prefix is unknown. `refused` hears, at each look that meets it, the
// refusal (not_own_text) naming what on the way is not the player's own.
using RefusalNote = std::function<void(const std::string& text)>;
std::optional<LogFollower> follow_game_log(const std::filesystem::path& game_folder,
                                           const EnvLookup& env = process_env,
                                           RefusalNote refused = {});

// Moves one launch record through the phases of the client's joins as its log shows them, for
// as long as the client runs: a later join is followed as the first was.
class LaunchWatch {
 public:
  struct Hooks {
    // Whether the launched client still runs.
    std::function<bool()> client_running;
    // Puts the record in place whole; called after a look that changed its phase.
    std::function<void(const Json& record)> write_record;
  };
  // `record` is the launch record as written at the start; `log` follows the game's log from
  // where it stood before Steam was asked to start the game (none: the phase stays).
  LaunchWatch(Json record, std::optional<LogFollower> log, Hooks hooks);

  // One look at the client and at what its log gained. False once the client has ended.
  bool step();
  const Json& record() const { return record_; }

 private:
  void take_line(std::string_view line);
  void move_to(const char* phase, std::string_view message);

  Json record_;
  std::optional<LogFollower> log_;
  Hooks hooks_;
  std::string phase_;       // the record's phase
  std::string server_map_;  // the map the server had the client load in this join
  bool changed_ = false;
};

// The ids of this user's processes named as the client.
std::vector<int> running_clients(ProcessSource& processes);

struct ClientWait {
  std::chrono::milliseconds limit;
  std::chrono::milliseconds interval;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  // Set when the wait is given up early (a newer launch); none: never.
  std::shared_ptr<const std::atomic<bool>> cancelled;
};

// The first client process of this user not among `before` that appears within the limit,
// looking once per interval; nullopt when none has by then or the wait was cancelled.
std::optional<ProcessInfo> wait_for_client(ProcessSource& processes, const std::vector<int>& before,
                                           const ClientWait& wait);

// Whether the process found at launch still runs: the same id, started at the same time, under
// the client's name.
bool client_still_runs(ProcessSource& processes, const ProcessInfo& client);

// One launch's search for the client Steam starts, and the following of it.
struct ClientFollowing {
  std::shared_ptr<ProcessSource> processes;
  std::vector<int> before;  // the clients that ran before Steam was asked
  Json record;              // the launch record to write once the client is found, but its gamePid
  std::optional<LogFollower> log;
  // The game's log as it lies once the client runs (none: `log` as given). Proton may have made
  // or chosen the game's prefix only for this start, in another library than the one known when
  // Steam was asked; the client's log is then followed there, from the client's appearance.
  std::function<std::optional<LogFollower>()> log_file;
  // Puts the record in place whole, the first time and at each change.
  std::function<void(const Json& record)> write_record;
  // The wait the launch answers after; its `cancelled` also stops the search and the following.
  ClientWait answer_wait;
  // How much longer the search goes on once the launch has answered without a client, and how
  // often it looks then (a client found a moment later matters little; the looks' cost over
  // many minutes does).
  std::chrono::milliseconds keep_looking;
  std::chrono::milliseconds late_interval;
  // Runs a job on a thread of its own and returns at once.
  std::function<void(std::function<void()>)> in_background;
};

// Looks for the client for the answer's wait. When it appears, its record is written before this
// returns and its phases are followed in the background until it ends. When it does not, nullopt
// is answered and the search goes on in the background for `keep_looking`: a client that appears
// then is recorded and followed the same way. Either ends early once cancelled.
std::optional<ProcessInfo> find_and_follow_client(ClientFollowing following);

// Runs `job` on a detached thread; a job that throws ends quietly.
void run_detached(std::function<void()> job);

}  // namespace ov::engine
