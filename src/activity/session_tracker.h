// The play-session tracker: keeps sessions.json up to date with the running game process.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "activity/session_record.h"
#include "core/result.h"
#include "platform/process_table.h"

namespace ov {

class AppState;
class SystemSnapshot;

inline constexpr size_t kMaxSessions = 1000;
// The most sessions.json is read up to: 1000 sessions of a few hundred bytes, with room to
// spare. A larger file is kept aside like one that does not parse.
inline constexpr std::uint64_t kSessionsFileLimit = 8 << 20;

struct SessionDeps {
  // The local Steam facts; asked only while a link is stored.
  std::function<Json()> local_steam_info;
  // Wall-clock seconds since 1970; negative before it.
  std::function<std::int64_t()> unix_now;
};

// The player's own game process that counts as being played: a "shipping" build over
// TheIsle.exe, then the longest-running; of equal keys the last one listed.
std::optional<ProcessInfo> choose_live_game_process(const std::vector<ProcessInfo>& processes);

// The session id of a run: "<pid>-<start time>".
std::string session_id(const ProcessInfo& process);

// Brings the list up to date for one tick; true when it changed and must be written.
bool update_sessions(std::vector<Session>& sessions, const std::optional<ProcessInfo>& live,
                     std::uint64_t now, const std::optional<std::string>& steam_id,
                     const std::string& mode);

// One tick: refreshes the snapshot's process list and writes sessions.json when it changed.
void track_play_session(AppState& state, SystemSnapshot& snapshot, const SessionDeps& deps);
void track_play_session(AppState& state, SystemSnapshot& snapshot);

}  // namespace ov
