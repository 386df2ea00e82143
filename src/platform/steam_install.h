// Where Linux Steam and the game it installed lie. Windows keeps Steam's folder in the registry
// value SteamPath; Linux Steam keeps none (its ~/.steam/registry.vdf holds no such value), so the
// folder is found by the places each kind of install uses. A Windows game runs under Steam's
// compatibility layer, whose prefix holds the game's per-user folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/known_folders.h"

namespace ov {

// The file that marks a Steam install folder (steam.exe on Windows).
inline constexpr const char* kSteamClientMarker = "steam.sh";

// The Steam id of The Isle.
inline constexpr const char* kGameAppId = "376210";

// How Steam was installed, which decides how it is asked to run a game.
enum class SteamKind {
  Native,   // <root>/steam.sh
  Flatpak,  // flatpak run com.valvesoftware.Steam
  Snap,     // snap run steam
};

struct SteamRoot {
  // The folder as the candidate names it (links not resolved, nothing normalised).
  std::string path;
  SteamKind kind = SteamKind::Native;
};

// The places a Steam install lives under `home`, in search order: ~/.steam/root, ~/.steam/steam,
// ~/.local/share/Steam, ~/.steam/debian-installation, then the Flatpak and the Snap data folders.
std::vector<SteamRoot> steam_root_candidates(const std::string& home);

// The first candidate under the user's home folder that holds the client marker as a file (links
// followed); nullopt without an absolute home folder or without such a candidate.
std::optional<SteamRoot> find_steam_root(const EnvLookup& env);
std::optional<SteamRoot> find_steam_root();

// The game's per-user folder (its LOCALAPPDATA) for a game folder that lies in a Steam library
// as <library>/steamapps/common/<install folder>:
// <library>/steamapps/compatdata/376210/pfx/drive_c/users/steamuser/AppData/Local. nullopt for a
// game folder outside a Steam library: the prefix is then unknown, and nothing is guessed.
std::optional<std::filesystem::path> game_local_app_data(const std::filesystem::path& game_folder);

}  // namespace ov
