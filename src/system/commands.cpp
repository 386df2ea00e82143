#include "system/commands.h"

#include "platform/system_snapshot.h"
#include "system/system_commands.h"

namespace ov {

JsonResult cmd_system_info(AppState& state, const Json& args) {
  std::optional<std::uint64_t> shown;
  if (auto at = args.find("setAsideShown"); at != args.end()) shown = at->get<std::uint64_t>();
  return system_info(state, system_services(), shown);
}

JsonResult cmd_measure_gpu(AppState& state, const Json&) {
  return measure_gpu(state, *system_services().gpu);
}

JsonResult cmd_top_processes(AppState& state, const Json&) {
  return top_processes(state);
}

JsonResult cmd_release_launcher_memory(AppState&, const Json&) {
  return release_launcher_memory(system_services());
}

JsonResult cmd_client_status(AppState&, const Json&) {
  return system_services().read_game_status();
}

void cmd_optimize_system(AppState& state, const Json& args, Resolver resolve) {
  optimize_system_on_pool(state, args.at("restore").get<bool>(), std::move(resolve),
                          system_services().power);
}

JsonResult cmd_steam_action(AppState& state, const Json& args) {
  return steam_action(state, args.at("action").get<std::string>(), system_services());
}

void cmd_open_link(AppState& state, const Json& args, Resolver resolve) {
  open_link(state, args.at("kind").get<std::string>(), std::move(resolve), system_services());
}

}  // namespace ov
