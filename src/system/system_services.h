// What the system commands ask of the machine and of neighbouring modules, gathered so that
// tests can put fakes in place of each.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/gpu_info.h"
#include "platform/link_opener.h"
#include "platform/power_profiles.h"
#include "platform/process_table.h"
#include "platform/steam_install.h"

namespace ov {

class AppState;

struct SystemServices {
  std::shared_ptr<LinkOpener> opener;
  std::shared_ptr<PowerProfiles> power;
  std::shared_ptr<GpuQueries> gpu;
  // Processes as the memory release reads its own figure.
  std::shared_ptr<ProcessSource> processes;
  // Gives the process's unused memory back to the system.
  std::function<void()> release_free_heap;
  // The Steam install in use, when Steam is installed.
  std::function<std::optional<SteamRoot>()> find_steam_root;
  // What hands steam:// addresses to that install.
  std::function<std::shared_ptr<LinkOpener>(const SteamRoot&)> steam_client;
  // The local Steam facts; the link command reads their "id".
  std::function<Json()> read_local_steam_info;
  // One engine operation.
  std::function<JsonResult(AppState&, const std::string& operation, const Json& args)> call_engine;
  // The game status object for the client-status command.
  std::function<Json()> read_game_status;
  // Unix seconds now.
  std::function<std::int64_t()> now_seconds;
};

// The services of the running system, built once.
const SystemServices& system_services();

}  // namespace ov
