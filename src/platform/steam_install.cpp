#include "platform/steam_install.h"

#include <sys/stat.h>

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

}  // namespace

std::vector<SteamRoot> steam_root_candidates(const std::string& home) {
  return {
      {join_text(home, ".steam/root"), SteamKind::Native},
      {join_text(home, ".steam/steam"), SteamKind::Native},
      {join_text(home, ".local/share/Steam"), SteamKind::Native},
      {join_text(home, ".steam/debian-installation"), SteamKind::Native},
      {join_text(home, ".var/app/com.valvesoftware.Steam/.local/share/Steam"), SteamKind::Flatpak},
      {join_text(home, "snap/steam/common/.local/share/Steam"), SteamKind::Snap},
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

std::optional<fs::path> game_local_app_data(const fs::path& game_folder) {
  fs::path game = game_folder;
  if (!game.has_filename()) game = game.parent_path();  // a trailing separator
  fs::path common = game.parent_path();
  fs::path steamapps = common.parent_path();
  if (game.filename().empty() || common.filename() != "common" ||
      steamapps.filename() != "steamapps") {
    return std::nullopt;
  }
  return steamapps / "compatdata" / kGameAppId / "pfx" / "drive_c" / "users" / "steamuser" /
         "AppData" / "Local";
}

}  // namespace ov
