#include "system/system_services.h"

#include <chrono>

#include "game/game_status.h"
#include "platform/memory_release.h"
#include "platform/steam_client.h"
#include "platform/system_snapshot.h"
#include "platform/tool_runner.h"
#include "runtime/call_engine.h"
#include "steam/local_steam.h"

namespace ov {
namespace {

SystemServices make_default_services() {
  auto runner = make_system_tool_runner();
  SystemServices services;
  services.opener = make_desktop_link_opener();
  services.power = make_power_profiles_service();
  services.gpu = make_sysfs_gpu_queries("/sys/class/drm", runner);
  services.processes = make_procfs_process_source();
  services.release_free_heap = release_free_heap;
  services.find_steam_root = [] { return find_steam_root(); };
  services.steam_client = [](const SteamRoot& steam) {
    return make_steam_client_opener(steam, process_env("PATH"));
  };
  services.read_local_steam_info = [] { return read_local_steam_info(); };
  services.call_engine = [](AppState& state, const std::string& operation,
                            const Json& args) -> JsonResult {
    return call_engine(state, operation, args);
  };
  services.read_game_status = [] { return read_game_status(); };
  services.now_seconds = [] {
    return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
  };
  return services;
}

}  // namespace

const SystemServices& system_services() {
  static const SystemServices services = make_default_services();
  return services;
}

}  // namespace ov
