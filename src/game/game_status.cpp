#include "game/game_status.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/ascii.h"
#include "core/file_io.h"
#include "core/fill_text.h"
#include "core/json/json.h"
#include "core/open_flags.h"
#include "core/player_texts.h"
#include "platform/known_folders.h"
#include "platform/system_snapshot.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

bool has_json_extension(const std::string& name) {
  auto dot = name.rfind('.');
  return dot != std::string::npos && dot != 0 &&
         name.compare(dot + 1, std::string::npos, "json") == 0;
}

constexpr int kMaxFailedListingReads = 8;

Json client_open_told(std::string_view message) {
  return Json{{"message", message}, {"phase", "running"}, {"running", true}};
}

Json client_open_without_record() {
  return client_open_told(texts::kClientRunning);
}

// The newest record in the folder when it names the client `client_pid`, with "running": true.
std::optional<Json> client_record(const OwnFolder& folder, int client_pid) {
  auto newest = newest_launch_record_file(folder);
  if (!newest) return std::nullopt;
  LimitedRead text = folder.read(newest->string(), kLaunchRecordLimit);
  if (!text.ok) return std::nullopt;
  // The engine may be writing the record right now; a half-written one simply does not count.
  auto record = json::parse(text.bytes);
  if (!record.ok() || !record->is_object()) return std::nullopt;
  Json value = std::move(record).value();
  auto pid = value.find("gamePid");
  if (pid == value.end()) return std::nullopt;
  bool matches = (pid->is_number_unsigned() &&
                  pid->get<std::uint64_t>() == static_cast<std::uint64_t>(client_pid)) ||
                 (pid->is_number_integer() && !pid->is_number_unsigned() &&
                  pid->get<std::int64_t>() == client_pid && client_pid >= 0);
  if (!matches) return std::nullopt;
  value["running"] = true;
  return value;
}

}  // namespace

bool is_game_process_name(std::string_view name) {
  // Every character outside ASCII lower-cases to something outside ASCII for these names (the
  // Kelvin sign would give 'k', which none of them holds), so ASCII lower-casing decides exactly
  // as the full Unicode mapping does.
  std::string lower = ascii_lower(name);
  return lower == "theisleclient-win64-shipping.exe" || lower == "theisle-win64-shipping.exe" ||
         lower == "theisle.exe";
}

bool is_players_game_process(const ProcessInfo& process) {
  return is_game_process_name(process.name) && runs_as_this_user(process);
}

bool is_game_running(SystemSnapshot& snapshot) {
  snapshot.refresh_processes(ProcessDetail::ListOnly);
  for (const auto& process : snapshot.processes()) {
    if (is_players_game_process(process)) return true;
  }
  return false;
}

std::optional<fs::path> newest_listed_record(const std::vector<ListedRecord>& listed) {
  const ListedRecord* best = nullptr;
  for (const auto& entry : listed) {
    if (!entry.mtime) continue;  // unreadable: skipped, the listing goes on
    if (best == nullptr || !(*best->mtime > *entry.mtime)) best = &entry;
  }
  if (best == nullptr) return std::nullopt;
  return best->path;
}

std::optional<fs::path> newest_launch_record_file(const OwnFolder& folder) {
  const int listing = ::openat(folder.fd(), ".", kReadFolderFlags);
  if (listing < 0) return std::nullopt;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return std::nullopt;
  }
  std::vector<ListedRecord> listed;
  int failed_reads = 0;
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (d == nullptr) {
      if (errno == 0) break;
      // A read the listing could not give is skipped; one that keeps failing would fail
      // forever, so the listing ends after a few in a row.
      if (++failed_reads >= kMaxFailedListingReads) break;
      continue;
    }
    failed_reads = 0;
    const std::string name = d->d_name;
    if (!has_json_extension(name)) continue;
    ListedRecord entry{name, std::nullopt};
    struct stat st {};
    // The entry's own time, as the listing knows it: a link is not followed.
    if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.mtime = std::make_pair(static_cast<std::int64_t>(st.st_mtim.tv_sec),
                                   static_cast<std::int64_t>(st.st_mtim.tv_nsec));
    }
    listed.push_back(std::move(entry));
  }
  ::closedir(dir);
  return newest_listed_record(listed);
}

LaunchRecords launch_records(const EnvLookup& env, bool test_channel) {
  return [env, test_channel] { return open_launch_records_for_play(env, test_channel); };
}

Json read_game_status(ProcessSource& processes, const LaunchRecords& records) {
  std::optional<int> client_pid;
  for (const auto& process :
       processes.processes_named(kGameClientProcessName, ProcessDetail::ListOnly)) {
    // Another user's game on a shared machine is not this player's.
    if (runs_as_this_user(process)) {
      client_pid = process.pid;
      break;
    }
  }
  if (!client_pid) return Json{{"phase", "closed"}, {"running", false}};

  if (!records) return client_open_without_record();
  auto folder = records();
  // Why no record can be kept, in the player's words.
  if (!folder.ok()) return client_open_told(folder.error());
  if (auto record = client_record(folder.value(), *client_pid)) return std::move(*record);
  // No record of this client: where the engine can write none, the player learns why.
  if (auto why = launch_records_unwritable(folder.value())) return client_open_told(*why);
  return client_open_without_record();
}

}  // namespace ov
