#include "launch_watch.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <thread>

#include "core/os_error.h"
#include "platform/steam_install.h"
#include "platform/tool_runner.h"

namespace ov::engine {

namespace {

// What the game's engine (Unreal) writes at each moment, on the client's side:
// - its network driver opening the connection to the server it travels to (a map of the menu
//   loaded at start-up browses too, but opens no connection);
// - the server's map beginning to load;
// - that map loaded and brought up for play, after which the player joins the world. (The
//   "Join succeeded" line belongs to the server's log, never to the client's.)
constexpr std::array<LaunchPhase, 3> kPhases = {{
    {"connecting", "LogNet: Game client on port ", "Đang kết nối máy chủ…"},
    {"loading-hud", "LogLoad: LoadMap: ", "Đang tải bản đồ…"},
    {"entered", " seconds to LoadMap(", "Đã vào máy chủ."},
}};

}  // namespace

Result<SpawnSpec> steam_launch_command(const SteamRoot& steam,
                                       const std::vector<std::string>& game_args,
                                       const std::optional<std::string>& search_path) {
  SpawnSpec spec;
  std::vector<std::string> steam_args;
  auto sandbox_tool = [&](const char* tool) -> Status {
    auto found = find_program(tool, search_path.value_or("/usr/local/bin:/usr/bin:/bin"));
    if (!found) return fail(os_error_text(ENOENT));
    spec.program = *found;
    return {};
  };
  switch (steam.kind) {
    case SteamKind::Native:
      spec.program = std::filesystem::path(steam.path) / kSteamClientMarker;
      break;
    case SteamKind::Flatpak:
      if (auto found = sandbox_tool("flatpak"); !found.ok()) return fail(found.error());
      steam_args = {"run", "com.valvesoftware.Steam"};
      break;
    case SteamKind::Snap:
      if (auto found = sandbox_tool("snap"); !found.ok()) return fail(found.error());
      steam_args = {"run", "steam"};
      break;
  }
  steam_args.insert(steam_args.end(), {"-applaunch", kGameAppId});
  steam_args.insert(steam_args.end(), game_args.begin(), game_args.end());
  spec.args = std::move(steam_args);
  // A Steam that was not running yet starts from this command and stays: it must not carry the
  // engine's own settings into every game it runs.
  for (const char* name : {"OV_NATIVE_API_BASE", "OV_NATIVE_BRIDGE_ROOT", "OV_LAUNCHER_CHANNEL",
                           "OV_TEST_CHANNEL_FILE"})
    spec.env_changes[name] = std::nullopt;
  return spec;
}

std::span<const LaunchPhase> launch_phases() {
  return kPhases;
}

std::optional<std::filesystem::path> game_log_file(const std::filesystem::path& game_folder) {
  auto user_folder = game_local_app_data(game_folder);
  if (!user_folder) return std::nullopt;
  return *user_folder / "TheIsle" / "Saved" / "Logs" / "TheIsle.log";
}

LaunchWatch::LaunchWatch(Json record, std::optional<LogFollower> log, Hooks hooks)
    : record_(std::move(record)), log_(std::move(log)), hooks_(std::move(hooks)) {}

bool LaunchWatch::step() {
  if (!hooks_.client_running()) return false;
  if (!log_) return true;
  for (const std::string& line : log_->new_lines()) {
    if (reached_ == kPhases.size()) break;
    const LaunchPhase& next = kPhases[reached_];
    if (line.find(next.marker) == std::string::npos) continue;
    record_["phase"] = next.phase;
    record_["message"] = next.message;
    ++reached_;
    hooks_.write_record(record_);
  }
  return reached_ < kPhases.size();
}

void follow_in_background(std::shared_ptr<LaunchWatch> watch,
                          std::shared_ptr<const std::atomic<bool>> cancelled,
                          std::chrono::milliseconds interval) {
  try {
    std::thread([watch = std::move(watch), cancelled = std::move(cancelled), interval] {
      try {
        while (!cancelled->load() && watch->step()) std::this_thread::sleep_for(interval);
      } catch (...) {
        // The record stays at the last phase written; the launch itself has succeeded.
      }
    }).detach();
  } catch (...) {
    // No thread to spare: the record stays "starting", as for a game that logs nothing.
  }
}

std::vector<int> running_clients(ProcessSource& processes) {
  std::vector<int> out;
  for (const auto& process : processes.list_processes(ProcessDetail::ListOnly)) {
    if (process.name == kClientProcessName) out.push_back(process.pid);
  }
  return out;
}

std::optional<ProcessInfo> wait_for_client(ProcessSource& processes, const std::vector<int>& before,
                                           const ClientWait& wait) {
  const auto deadline = wait.now() + wait.limit;
  for (;;) {
    for (auto& process : processes.list_processes(ProcessDetail::ListOnly)) {
      if (process.name == kClientProcessName &&
          std::find(before.begin(), before.end(), process.pid) == before.end())
        return std::move(process);
    }
    if (wait.now() >= deadline) return std::nullopt;
    wait.sleep(wait.interval);
  }
}

bool client_still_runs(ProcessSource& processes, const ProcessInfo& client) {
  auto now = processes.read_process(client.pid, ProcessDetail::ListOnly);
  return now && now->start_time == client.start_time && now->name == kClientProcessName;
}

}  // namespace ov::engine
