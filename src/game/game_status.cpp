#include "game/game_status.h"

#include "core/ascii.h"
#include "core/file_io.h"
#include "core/json/json.h"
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

Json client_open_without_record() {
  return Json{{"message", "Client đã mở"}, {"phase", "running"}, {"running", true}};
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

bool is_game_running(SystemSnapshot& snapshot) {
  snapshot.refresh_processes(ProcessDetail::ListOnly);
  for (const auto& process : snapshot.processes()) {
    if (is_game_process_name(process.name)) return true;
  }
  return false;
}

fs::path launches_folder(bool test_channel) {
  // Setup refuses to start without this folder, so "missing" only happens in odd test setups.
  fs::path base = local_app_data().value_or(fs::path());
  return base / (test_channel ? "OmbrevaleLauncher-TEST" : "OmbrevaleLauncher") / "launches";
}

std::optional<fs::path> newest_launch_record_file(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  fs::file_time_type best_time{};
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (!has_json_extension(it->path().filename().string())) continue;
    std::error_code time_ec;
    auto time = it->last_write_time(time_ec);
    if (time_ec) continue;
    if (!best || !(best_time > time)) {
      best = it->path();
      best_time = time;
    }
  }
  return best;
}

Json read_game_status(ProcessSource& processes, const fs::path& launches) {
  std::optional<int> client_pid;
  for (const auto& process : processes.list_processes(ProcessDetail::ListOnly)) {
    if (process.name == kGameClientProcessName) {
      client_pid = process.pid;
      break;
    }
  }
  if (!client_pid) return Json{{"phase", "closed"}, {"running", false}};

  auto newest = newest_launch_record_file(launches);
  if (!newest) return client_open_without_record();
  auto text = read_whole_file(*newest);
  if (!text) return client_open_without_record();
  // The engine may be writing the record right now; a half-written one simply does not count.
  auto record = json::parse(*text);
  if (!record.ok() || !record->is_object()) return client_open_without_record();
  Json value = std::move(record).value();
  auto pid = value.find("gamePid");
  if (pid == value.end()) return client_open_without_record();
  bool matches = (pid->is_number_unsigned() &&
                  pid->get<std::uint64_t>() == static_cast<std::uint64_t>(*client_pid)) ||
                 (pid->is_number_integer() && !pid->is_number_unsigned() &&
                  pid->get<std::int64_t>() == *client_pid && *client_pid >= 0);
  if (!matches) return client_open_without_record();
  value["running"] = true;
  return value;
}

}  // namespace ov
