#include "platform/steam_install.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "core/ascii.h"
#include "core/file_io.h"
#include "core/file_kind.h"
#include "core/utf8.h"
#include "core/vdf.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

std::string join_text(const std::string& folder, const char* relative) {
  std::string out = folder;
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(relative);
  return out;
}

bool is_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A list of every library on a machine stays far below this; anything larger is not Steam's.
constexpr uint64_t kLibraryListLimit = 4 * 1024 * 1024;

// The steamapps folder of the library holding the game folder, taken from the game folder's own
// path (<library>/<steamapps>/common/<install folder>); nullopt outside a library.
std::optional<fs::path> own_steamapps(const fs::path& game_folder) {
  fs::path game = game_folder;
  if (!game.has_filename()) game = game.parent_path();  // a trailing separator
  fs::path common = game.parent_path();
  fs::path steamapps = common.parent_path();
  if (game.filename().empty() || common.filename() != "common" ||
      !equal_ignoring_ascii_case(steamapps.filename().native(), "steamapps")) {
    return std::nullopt;
  }
  return steamapps;
}

constexpr const char* kPrefixInSteamapps = "compatdata/376210/pfx";
constexpr const char* kUserFolderInPrefix = "drive_c/users/steamuser/AppData/Local";

}  // namespace

std::optional<std::string> find_steamapps(const std::string& library) {
  std::string exact = join_text(library, "steamapps");
  if (is_folder(exact)) return exact;
  std::error_code ec;
  std::optional<std::string> best;
  for (fs::directory_iterator it(library, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().native();
    if (!equal_ignoring_ascii_case(name, "steamapps")) continue;
    if (best && name >= *best) continue;
    if (is_folder(join_text(library, name.c_str()))) best = std::move(name);
  }
  if (!best) return std::nullopt;
  return join_text(library, best->c_str());
}

std::vector<std::string> library_paths_in_list(std::string_view vdf_text) {
  std::vector<std::string> out;
  std::string key, value;
  // The current format: every "path" key, wherever it stands.
  for (VdfTokens tokens = tokenize_vdf(vdf_text); tokens.next(value); std::swap(key, value))
    if (key == "path") out.push_back(value);
  // The older one: numbered keys with a text value directly in the outer block. (In the current
  // format the numbered keys there open blocks, and the numbered keys of each library's "apps"
  // block lie deeper.)
  int depth = 0;
  VdfTokens tokens = tokenize_vdf(vdf_text);
  bool have_key = tokens.next(key);
  while (have_key) {
    if (key == "{" || key == "}") {
      depth += key == "{" ? 1 : -1;
      have_key = tokens.next(key);
      continue;
    }
    if (!tokens.next(value)) break;
    if (value == "}") {  // a key without a value; the brace closes its block
      std::swap(key, value);
      continue;
    }
    if (value == "{") {
      ++depth;
    } else if (depth == 1 && all_ascii_digits(key)) {
      out.push_back(value);
    }
    have_key = tokens.next(key);
  }
  return out;
}

std::vector<std::string> steam_library_folders(const std::string& steam_root) {
  std::vector<std::string> folders{steam_root};
  auto steamapps = find_steamapps(steam_root);
  if (!steamapps) return folders;
  auto list = read_file_limited(join_text(*steamapps, "libraryfolders.vdf"), kLibraryListLimit);
  if (!list.ok || !is_valid_utf8(list.bytes)) return folders;
  for (auto& path : library_paths_in_list(list.bytes)) folders.push_back(std::move(path));
  return folders;
}

std::vector<SteamRoot> steam_root_candidates(const std::string& home) {
  // Snap keeps a user's data under ~/snap, or under ~/.snap/data where the hidden-folder layout
  // is on.
  return {
      {join_text(home, ".steam/root"), SteamKind::Native},
      {join_text(home, ".steam/steam"), SteamKind::Native},
      {join_text(home, ".local/share/Steam"), SteamKind::Native},
      {join_text(home, ".steam/debian-installation"), SteamKind::Native},
      {join_text(home, ".var/app/com.valvesoftware.Steam/.local/share/Steam"), SteamKind::Flatpak},
      {join_text(home, "snap/steam/common/.local/share/Steam"), SteamKind::Snap},
      {join_text(home, ".snap/data/steam/common/.local/share/Steam"), SteamKind::Snap},
  };
}

std::optional<SteamRoot> find_steam_root(const EnvLookup& env) {
  auto home = home_folder(env);
  // A relative home would make every path below depend on the working folder.
  if (!home || !home->is_absolute()) return std::nullopt;
  for (auto& candidate : steam_root_candidates(home->string())) {
    if (is_file(join_text(candidate.path, kSteamClientMarker))) return candidate;
  }
  return std::nullopt;
}

std::optional<SteamRoot> find_steam_root() {
  return find_steam_root(process_env);
}

std::optional<fs::path> find_game_prefix(const fs::path& game_folder, const EnvLookup& env) {
  std::vector<std::string> steamapps_folders;
  if (auto own = own_steamapps(game_folder)) steamapps_folders.push_back(own->string());
  if (auto steam = find_steam_root(env)) {
    for (const auto& library : steam_library_folders(steam->path)) {
      auto steamapps = find_steamapps(library);
      if (steamapps && std::find(steamapps_folders.begin(), steamapps_folders.end(), *steamapps) ==
                           steamapps_folders.end())
        steamapps_folders.push_back(std::move(*steamapps));
    }
  }
  std::optional<fs::path> best;
  timespec best_time{};
  for (const auto& steamapps : steamapps_folders) {
    std::string prefix = join_text(steamapps, kPrefixInSteamapps);
    struct stat st {};
    if (::stat(prefix.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    timespec used = st.st_mtim;
    struct stat lock {};
    std::string lock_path = prefix + ".lock";
    if (::stat(lock_path.c_str(), &lock) == 0 && S_ISREG(lock.st_mode)) used = lock.st_mtim;
    bool later = !best || used.tv_sec > best_time.tv_sec ||
                 (used.tv_sec == best_time.tv_sec && used.tv_nsec > best_time.tv_nsec);
    if (!later) continue;
    best = prefix;
    best_time = used;
  }
  return best;
}

std::optional<fs::path> game_local_app_data(const fs::path& game_folder, const EnvLookup& env) {
  auto prefix = find_game_prefix(game_folder, env);
  if (!prefix) {
    // The first run makes the prefix where the game lies.
    auto own = own_steamapps(game_folder);
    if (!own) return std::nullopt;
    prefix = *own / kPrefixInSteamapps;
  }
  return *prefix / kUserFolderInPrefix;
}

std::optional<fs::path> game_local_app_data(const fs::path& game_folder) {
  return game_local_app_data(game_folder, process_env);
}

}  // namespace ov
