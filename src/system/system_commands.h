// The bodies of the system commands over explicit services, so tests can drive each with fakes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "platform/system_reader.h"
#include "system/system_services.h"

namespace ov {

// The disk that holds the game folder: among the disks whose mount point is a leading part of
// `game_path` (whole path components, exact case), the longest mount point, the later one on a
// tie; without such a disk the first of the list; nullptr for an empty list.
const DiskInfo* choose_disk(const std::vector<DiskInfo>& disks, const std::string& game_path);

// One sample of the machine; with "setAside" (set_aside_notes) while some of the player's data
// that was set aside is still to be shown. `set_aside_shown`: the player has seen the notes up to
// that id (closed the page's notice of them; set_aside_notes_shown), which no answer from then on
// carries.
JsonResult system_info(AppState& state, const SystemServices& services,
                       std::optional<std::uint64_t> set_aside_shown = std::nullopt);
JsonResult release_launcher_memory(const SystemServices& services);
JsonResult optimize_system(const DataFolder& data, bool restore, PowerProfiles& power);
// optimize_system on the pool, answered through `resolve`: the power service is asked over the
// system bus, which the window's thread never waits for.
void optimize_system_on_pool(AppState& state, bool restore, Resolver resolve,
                             std::shared_ptr<PowerProfiles> power);
JsonResult measure_gpu(AppState& state, GpuQueries& gpu);
JsonResult top_processes(AppState& state);
JsonResult steam_action(AppState& state, const std::string& action, const SystemServices& services);
// Answers through `resolve`; the engine's download address is fetched on the pool so the
// window's thread does not wait for the engine.
void open_link(AppState& state, const std::string& kind, Resolver resolve,
               const SystemServices& services);

// A power-scheme GUID in its 8-4-4-4-12 hexadecimal form.
bool is_scheme_guid(std::string_view text);

}  // namespace ov
