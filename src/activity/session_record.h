// One play session as kept in sessions.json.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ov {

struct Session {
  std::string id;
  std::uint64_t started = 0;
  std::uint64_t seconds = 0;
  std::uint64_t last_seen = 0;
  bool ended = false;
  std::optional<std::string> steam_id;  // null when no account was linked
  std::string mode;
  bool operator==(const Session&) const = default;
};

// Reads the list of sessions; every key but steamId is required, unknown keys are skipped,
// only white space may follow the list.
Result<std::vector<Session>> read_sessions_json(std::string_view text);

// Two-space indented list, keys in declared order, no final line feed ("[]" when empty).
std::string write_sessions_pretty(const std::vector<Session>& sessions);

// One session as a JSON object (keys sorted when written).
Json session_to_json(const Session& s);

}  // namespace ov
