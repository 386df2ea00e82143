#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "app/app_state.h"
#include "app/set_aside_notes.h"
#include "core/settings_record.h"
#include "platform/system_snapshot.h"
#include "system/system_commands.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

bool is_leading_part(const fs::path& mount, const fs::path& path) {
  auto m = mount.begin(), p = path.begin();
  for (; m != mount.end(); ++m, ++p) {
    if (p == path.end() || m->native() != p->native()) return false;
  }
  return true;
}

}  // namespace

const DiskInfo* choose_disk(const std::vector<DiskInfo>& disks, const std::string& game_path) {
  if (disks.empty()) return nullptr;
  const DiskInfo* best = nullptr;
  // Whole components, so a disk at /home does not claim /homework.
  fs::path game(game_path);
  for (const auto& disk : disks) {
    if (game_path.empty() || !is_leading_part(fs::path(disk.mount_point), game)) continue;
    if (!best || disk.mount_point.size() >= best->mount_point.size()) best = &disk;
  }
  return best ? best : &disks.front();
}

JsonResult system_info(AppState& state, const SystemServices& services,
                       std::optional<std::uint64_t> set_aside_shown) {
  // What the player has seen of the set-asides goes before the answer is built.
  if (set_aside_shown) set_aside_notes_shown(state, *set_aside_shown);
  auto snapshot_guard = lock_or_throw(state.systemSnapshot);
  SystemSnapshot& snapshot = *snapshot_guard;
  snapshot.refresh_cpu_and_memory();
  auto disks = snapshot.list_disks();
  std::string game_path;
  {
    auto settings = lock_or_throw(state.currentSettings);
    game_path = settings->game_path;
  }
  const DiskInfo* disk = choose_disk(disks, game_path);

  Json answer = Json::object();
  double cpu = snapshot.cpu_usage();
  answer["cpu"] = std::isfinite(cpu) ? Json(cpu) : Json(nullptr);
  auto cpu_name = snapshot.cpu_name();
  answer["cpuName"] = cpu_name ? Json(*cpu_name) : Json(nullptr);
  answer["diskFree"] = disk ? Json(disk->available) : Json(nullptr);
  answer["diskName"] = disk ? Json(disk->mount_point) : Json(nullptr);
  answer["diskTotal"] = disk ? Json(disk->total) : Json(nullptr);
  {
    auto gpu = lock_or_throw(state.gpuCache);
    answer["gpu"] = *gpu;
  }
  auto os = snapshot.os_name();
  answer["os"] = os ? Json(*os) : Json(nullptr);
  const auto& memory = snapshot.memory();
  std::uint64_t total = memory ? memory->total : 0;
  std::uint64_t available = memory ? std::min(memory->available, total) : 0;
  answer["ramTotal"] = total;
  answer["ramUsed"] = total - available;
  answer["sampledAt"] = std::max<std::int64_t>(0, services.now_seconds());
  // What of the player's data was set aside (at start, or by a later use of the data folder) and
  // the page has not yet shown: handed on until it has, and the page tells the player.
  if (Json set_aside = set_aside_notes(state); !set_aside.empty())
    answer["setAside"] = std::move(set_aside);
  return answer;
}

JsonResult release_launcher_memory(const SystemServices& services) {
  const int self = static_cast<int>(getpid());
  auto before = services.processes->read_process(self, ProcessDetail::WithMemory);
  services.release_free_heap();
  auto after = services.processes->read_process(self, ProcessDetail::WithMemory);
  std::uint64_t released = 0;
  if (before && after && after->memory <= before->memory) released = before->memory - after->memory;
  return Json{{"released", released}};
}

JsonResult top_processes(AppState& state) {
  auto snapshot_guard = lock_or_throw(state.systemSnapshot);
  SystemSnapshot& snapshot = *snapshot_guard;
  snapshot.refresh_processes(ProcessDetail::WithMemory);
  std::vector<std::pair<std::string, std::uint64_t>> rows;
  rows.reserve(snapshot.processes().size());
  for (const auto& process : snapshot.processes()) rows.emplace_back(process.name, process.memory);
  std::stable_sort(rows.begin(), rows.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  Json answer = Json::array();
  for (std::size_t i = 0; i < rows.size() && i < 6; ++i) {
    answer.push_back(Json::array({rows[i].first, rows[i].second}));
  }
  return answer;
}

JsonResult measure_gpu(AppState& state, GpuQueries& gpu) {
  Json known_name = nullptr;
  {
    auto cache = lock_or_throw(state.gpuCache);
    if (cache->is_object()) {
      auto name = cache->find("name");
      if (name != cache->end()) known_name = *name;
    }
  }
  // Once an adapter name has been found it never changes, so only the load is asked again.
  Json name = known_name.is_null() ? gpu.query_names() : known_name;
  Json usage = gpu.query_usage();
  Json answer = Json{{"name", name}, {"usage", usage}};
  {
    auto cache = lock_or_throw(state.gpuCache);
    *cache = answer;
  }
  return answer;
}

}  // namespace ov
