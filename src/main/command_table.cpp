#include "main/command_table.h"

#include <array>

#include "game/commands.h"
#include "logs/diagnostics.h"
#include "network/commands.h"
#include "runtime/commands.h"
#include "settings/commands.h"
#include "speedtest/commands.h"
#include "steam/commands.h"
#include "system/commands.h"
#include "update/commands.h"

namespace ov {
namespace {

constexpr CommandKind S = CommandKind::Sync;
constexpr CommandKind A = CommandKind::Async;

constexpr CommandSpec sync(std::string_view name, CommandBody body, std::string_view key = {},
                           ArgType type = ArgType::None) {
  return {name, S, key, type, body, nullptr, false};
}
constexpr CommandSpec async(std::string_view name, CommandBody body, std::string_view key = {},
                            ArgType type = ArgType::None, bool null_when_failed = false) {
  return {name, A, key, type, body, nullptr, null_when_failed};
}

const std::array<CommandSpec, 30> kCommands = {{
    async("game_info", cmd_game_info),
    async("scan_game", cmd_scan_game),
    {"open_link", S, "kind", ArgType::Text, nullptr, cmd_open_link, false},
    async("speed_test", cmd_speed_test),
    async("steam_info", cmd_steam_info, "force", ArgType::OptionalBoolean),
    sync("system_info", cmd_system_info, "setAsideShown", ArgType::OptionalCount),
    async("measure_gpu", cmd_measure_gpu, {}, ArgType::None, true),
    sync("cancel_scan", cmd_cancel_scan),
    sync("clean_cache", cmd_clean_cache, "target", ArgType::Text),
    async("launch_game", cmd_launch_game),
    async("auto_update", cmd_auto_update),
    async("export_logs", cmd_export_logs),
    sync("get_settings", cmd_get_settings),
    async("runtime_info", cmd_runtime_info),
    sync("steam_action", cmd_steam_action, "action", ArgType::Text),
    sync("save_settings", cmd_save_settings, "settings", ArgType::SettingsRecord),
    sync("top_processes", cmd_top_processes),
    sync("client_status", cmd_client_status),
    async("probe_servers", cmd_probe_servers),
    async("check_updates", cmd_check_updates_by_player, "kind", ArgType::Text),
    async("install_client", cmd_install_client),
    async("set_steam_link", cmd_set_steam_link, "linked", ArgType::Boolean),
    async("import_manifest", cmd_import_manifest),
    sync("restore_cleanup", cmd_restore_cleanup),
    // The power service is asked on the pool; the window's thread never waits for the bus.
    {"optimize_system", S, "restore", ArgType::Boolean, nullptr, cmd_optimize_system, false},
    sync("launcher_channel", cmd_launcher_channel),
    sync("apply_performance", cmd_apply_performance),
    async("choose_game_folder", cmd_choose_game_folder),
    sync("restore_performance", cmd_restore_performance),
    sync("release_launcher_memory", cmd_release_launcher_memory),
}};

}  // namespace

std::span<const CommandSpec> command_table() {
  return kCommands;
}

const CommandSpec* find_command(std::string_view name) {
  // No command name is shorter than 9, longer than 23 or 20 to 22 bytes long.
  const std::size_t n = name.size();
  if (n < 9 || n > 23 || (n >= 20 && n <= 22)) return nullptr;
  for (const CommandSpec& spec : kCommands) {
    if (spec.name.size() == n && spec.name == name) return &spec;
  }
  return nullptr;
}

}  // namespace ov
