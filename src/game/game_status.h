// Whether The Isle runs, and how far a launch has come.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"
#include "platform/data_folder/data_folder.h"
#include "platform/process_table.h"

namespace ov {

class AppState;
class SystemSnapshot;

// The client's executable name, the one process the game status looks for.
inline constexpr std::string_view kGameClientProcessName = "TheIsleClient-Win64-Shipping.exe";
// The most a launch record is read up to; the engine writes a few hundred bytes.
inline constexpr std::uint64_t kLaunchRecordLimit = 1 << 20;

// True for the game's three executable names in any letter case.
bool is_game_process_name(std::string_view name);
// A game process of the player's own: another user's game on a shared machine is not the
// player's, so it neither blocks the player's settings nor counts as the player's play.
bool is_players_game_process(const ProcessInfo& process);

// Refreshes the shared snapshot's process list under its lock and looks for a game process of
// the player's.
bool is_game_running(AppState& state);
// The same on a snapshot the caller holds.
bool is_game_running(SystemSnapshot& snapshot);

// The folder of the engine's launch records, opened when it is asked for (made where missing as
// the engine makes it); a failure's text says why no record can be kept there, in the player's
// words (texts::kLaunchRecords…).
using LaunchRecords = std::function<Result<OwnFolder>()>;
// The launcher's own: open_launch_records_for_play, under the per-user data folder `env` names.
LaunchRecords launch_records(const EnvLookup& env, bool test_channel);

// The game status object: {"phase": "closed", "running": false} without a client process of
// this user;
// the newest launch record naming the client's process id, with "running": true; where the
// records' folder cannot be made or used, or takes no record (launch_records_unwritable) and
// holds none of this client, {"message": why, "phase": "running", "running": true}; else
// {"message": texts::kClientRunning, "phase": "running", "running": true}. Never fails. The
// records' folder is opened only while the client runs; a record is read only when it is a file
// of the player's own.
Json read_game_status();
Json read_game_status(ProcessSource& processes, const LaunchRecords& records);

// The name of the entry of `folder` with the extension "json" (exactly, lower case) and the
// latest last-write time, the entry's own (a link is not followed); of equal times the one listed
// last. Entries that cannot be read are skipped. nullopt when the folder cannot be listed or
// holds none.
std::optional<std::filesystem::path> newest_launch_record_file(const OwnFolder& folder);

// A candidate as the folder's listing gave it: its last-write time, or none when the entry
// could not be read.
struct ListedRecord {
  std::filesystem::path path;
  std::optional<std::pair<std::int64_t, std::int64_t>> mtime;  // seconds, nanoseconds
};

// The choice of newest_launch_record_file among candidates in listing order.
std::optional<std::filesystem::path> newest_listed_record(const std::vector<ListedRecord>& listed);

}  // namespace ov
