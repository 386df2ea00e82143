#include "game/cleanup.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <string_view>
#include <vector>

#include "core/ascii.h"
#include "core/durable_write.h"
#include "core/file_io.h"
#include "core/os_error.h"
#include "core/paths.h"
#include "core/utf8.h"
#include "game/commands.h"
#include "game/game_folder.h"
#include "game/moved_file_record.h"
#include "logs/log.h"
#include "settings/validation.h"

namespace ov {
namespace fs = std::filesystem;

namespace {

std::int64_t to_ticks(std::int64_t ns) {
  // Floor division, so that times before 1970 round the same way as after.
  return ns >= 0 ? ns / 100 : -((-ns + 99) / 100);
}

bool has_log_extension(const fs::path& file) {
  const std::string name = file.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return equal_ignoring_ascii_case(std::string_view(name).substr(dot + 1), "log");
}

bool old_enough(const fs::path& file, std::int64_t now_ns) {
  struct stat st;
  if (::lstat(file.c_str(), &st) != 0) return false;
  const std::int64_t written =
      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 10'000'000 + st.st_mtim.tv_nsec / 100;
  const std::int64_t now = to_ticks(now_ns);
  return now >= written && now - written >= kLogMinAgeTicks;
}

std::string quarantine_name(std::int64_t ns) {
  return std::to_string(ns < 0 ? 0 : ns);
}

// Creates a quarantine folder of this clean-up only: an existing one (an earlier clean-up in
// the same nanosecond, or a folder put there by hand) is never reused. The quarantine itself
// must be a folder of the data root, not a link that would carry the files elsewhere.
Result<fs::path> create_quarantine_folder(const fs::path& data_root, std::int64_t ns) {
  const fs::path base = data_root / "quarantine";
  std::error_code ec;
  fs::create_directories(base, ec);
  if (ec) return fail(os_error_text(ec));
  if (!is_real_folder(base)) return fail(kQuarantineNotRealText);
  if (ns < 0) ns = 0;
  for (int attempt = 0; attempt < 1000; ++attempt, ++ns) {
    fs::path folder = base / quarantine_name(ns);
    if (::mkdir(folder.c_str(), 0755) == 0) return folder;
    if (errno != EEXIST) return fail(last_os_error_text());
  }
  return fail(os_error_text(EEXIST));
}

// The lists of one clean-up: cleanup.json in the data root (compact) and manifest.json in its
// quarantine folder (pretty), each written durably.
Status write_lists(const fs::path& data_root, const fs::path& folder,
                   const std::vector<MovedFile>& files) {
  if (auto written = write_file_durably(data_root / "cleanup.json",
                                        write_moved_files_compact(files), kCleanupListLimit);
      !written.ok())
    return written;
  return write_file_durably(folder / "manifest.json", write_moved_files_pretty(files),
                            kCleanupListLimit);
}

// The lists once the moves are over: what was moved. A clean-up that moved nothing puts back
// the list of the clean-up before it (restore still concerns that one) and leaves its own
// folder empty.
Status settle_lists(const fs::path& data_root, const fs::path& folder,
                    const std::vector<MovedFile>& planned, const std::vector<MovedFile>& moved,
                    const std::optional<std::string>& earlier) {
  if (moved == planned) return {};
  if (!moved.empty()) return write_lists(data_root, folder, moved);
  ::unlink((folder / "manifest.json").c_str());
  if (!earlier) {
    ::unlink((data_root / "cleanup.json").c_str());
    return {};
  }
  return write_file_durably(data_root / "cleanup.json", *earlier, kCleanupListLimit);
}

}  // namespace

CleanupEnv default_cleanup_env(AppState& state) {
  CleanupEnv env;
  env.game_folder = [&state]() -> Result<fs::path> {
    std::string game_path;
    {
      auto settings = lock_or_throw(state.currentSettings);
      game_path = settings->game_path;
    }
    if (game_path.empty()) return fail("Select a game folder in Settings first");
    return check_game_folder(game_path);
  };
  env.now_ns = [] {
    return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                         std::chrono::system_clock::now().time_since_epoch())
                                         .count());
  };
  return env;
}

std::optional<fs::path> next_cleanup_candidate(DirWalker& walker, bool logs_only,
                                               const std::function<std::int64_t()>& now_ns) {
  while (auto entry = walker.next()) {
    if (entry->is_error() || entry->type != EntryType::File) continue;
    if (logs_only && (!has_log_extension(entry->path) || !old_enough(entry->path, now_ns())))
      continue;
    return entry->path;
  }
  return std::nullopt;
}

JsonResult clean_cache(AppState& state, const std::string& target, const CleanupEnv& env) {
  if (state.scanRunning.load()) return fail("Wait for the game scan to finish");
  if (target != "game" && target != "launcher") return fail("Invalid cleanup target");

  fs::path root;
  size_t depth = 1;
  const bool logs_only = target == "game";
  if (logs_only) {
    auto game = env.game_folder();
    if (!game.ok()) return fail(game.error());
    // The game writes its logs into its per-user folder in the Proton prefix it used last;
    // without a known prefix there are no logs to find, as for a missing log folder.
    auto user_folder = canonical_game_user_folder(game.value(), env.steam_env);
    if (!user_folder) return Json{{"bytes", 0}, {"files", 0}};
    const fs::path logs = *user_folder / kGameLogsRelative;
    struct stat st;
    if (::stat(logs.c_str(), &st) != 0) return Json{{"bytes", 0}, {"files", 0}};
    // The restore puts files back only into the real log folder: none is taken through a link.
    if (!real_game_logs_folder(*user_folder)) return fail("Log folder escapes game directory");
    auto resolved = canonical_path(logs);
    if (!resolved.ok()) return fail(resolved.error());
    auto again = env.game_folder();
    if (!again.ok()) return fail(again.error());
    auto again_user_folder = canonical_game_user_folder(again.value(), env.steam_env);
    if (!again_user_folder || !is_inside_or_equal(resolved.value(), *again_user_folder))
      return fail("Log folder escapes game directory");
    root = resolved.value();
  } else {
    auto cache = canonical_path(state.dataRoot / "cache");
    if (!cache.ok()) return fail(cache.error());
    // A cache folder that is a link to elsewhere would empty a folder the launcher does not own,
    // and one that leads back to the data root itself would take the launcher's own files.
    auto data_root = canonical_path(state.dataRoot);
    if (!data_root.ok()) return fail(data_root.error());
    if (!is_inside_or_equal(cache.value(), data_root.value()) ||
        is_inside_or_equal(data_root.value(), cache.value()))
      return fail("Cache folder escapes data directory");
    root = cache.value();
    depth = 4;
  }

  std::vector<fs::path> candidates;
  {
    DirWalker walker(root, WalkOptions{.max_depth = depth});
    while (auto next = next_cleanup_candidate(walker, logs_only, env.now_ns))
      candidates.push_back(std::move(*next));
  }

  auto folder = create_quarantine_folder(state.dataRoot, env.now_ns());
  if (!folder.ok()) return fail(folder.error());

  // The plan: every candidate that resolves inside the root, up to one that cannot be resolved
  // (the clean-up then moves those before it and ends with that error).
  std::vector<MovedFile> planned;
  std::vector<size_t> numbers;
  std::optional<std::string> unresolved;
  for (size_t k = 0; k < candidates.size(); ++k) {
    auto canonical = canonical_path(candidates[k]);
    if (!canonical.ok()) {
      unresolved = canonical.error();
      break;
    }
    if (!is_inside_or_equal(canonical.value(), root)) continue;
    // A name that is not UTF-8 cannot be written into the lists; such a file stays put.
    if (!is_valid_utf8(canonical.value().native())) continue;
    const fs::path copy = folder.value() / (std::to_string(k) + ".backup");
    planned.push_back(MovedFile{canonical.value().string(), copy.string()});
    numbers.push_back(k);
  }

  // Recorded before anything moves, in one write: a file is never in the quarantine without a
  // record, and a restore after a crash concerns this clean-up, not an older one.
  std::optional<std::string> earlier;
  if (!planned.empty()) {
    if (auto bytes = read_whole_file(state.dataRoot / "cleanup.json", kCleanupListLimit))
      earlier = bytes.value();
    if (auto written = write_lists(state.dataRoot, folder.value(), planned); !written.ok()) {
      (void)settle_lists(state.dataRoot, folder.value(), planned, {}, earlier);
      return fail(written.error());
    }
  }

  std::vector<MovedFile> moved;
  std::uint64_t bytes = 0;
  std::optional<std::string> failure;
  for (size_t i = 0; i < planned.size() && !failure; ++i) {
    if (env.before_move) env.before_move(numbers[i]);
    const fs::path from(planned[i].from);
    const fs::path copy(planned[i].to);
    // Checked again now: a folder or a link put in the file's place since the walk is left
    // where it is, and so is anything that turns up in the moment before the rename.
    struct stat st {};
    if (::lstat(from.c_str(), &st) != 0) {
      failure = last_os_error_text();  // gone since the walk
      continue;
    }
    if (!S_ISREG(st.st_mode)) continue;
    if (auto done = move_with_backup(from, copy, env.move); !done.ok()) {
      append_log_line(state, "cleanup.partial_error");
      failure = "Moved " + std::to_string(moved.size()) +
                " file(s); remaining operation failed: " + done.error() + ". Restore is available.";
      continue;
    }
    struct stat placed {};
    if (::lstat(copy.c_str(), &placed) != 0 || !S_ISREG(placed.st_mode)) {
      MoveOptions back = env.move;
      back.replace = false;
      (void)move_with_backup(copy, from, back);
      continue;
    }
    moved.push_back(planned[i]);
    bytes += static_cast<std::uint64_t>(placed.st_size);
  }
  if (auto settled = settle_lists(state.dataRoot, folder.value(), planned, moved, earlier);
      !settled.ok())
    return fail(settled.error());
  if (failure) return fail(*failure);
  if (unresolved) return fail(*unresolved);
  append_log_line(state, "cleanup.quarantined");
  return Json{{"bytes", bytes}, {"files", moved.size()}, {"reversible", true}};
}

JsonResult cmd_clean_cache(AppState& state, const Json& args) {
  const auto target = args.find("target");
  if (target == args.end() || !target->is_string()) return fail("Invalid cleanup target");
  return clean_cache(state, target->get<std::string>(), default_cleanup_env(state));
}

}  // namespace ov
