// Where Linux Steam and the game it installed lie. Windows keeps Steam's folder in the registry
// value SteamPath; Linux Steam keeps none (its ~/.steam/registry.vdf holds no such value), so the
// folder is found by the places each kind of install uses. A Windows game runs under Steam's
// compatibility layer, whose prefix holds the game's per-user folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/account_rule.h"
#include "platform/checked_walk.h"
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
// ~/.local/share/Steam, ~/.steam/debian-installation, then the Flatpak and the Snap data folders
// (Snap's usual one, then the one under its hidden-folder layout, ~/.snap/data).
std::vector<SteamRoot> steam_root_candidates(const std::string& home);

// The Steam install in use under the user's home folder, out of the candidates that hold the
// client marker as a file (links followed; candidates that are one folder, such as ~/.steam/root
// linked to ~/.local/share/Steam, count once, by their first place). Homes often keep more than
// one (a player who moved to the Flatpak Steam keeps the old native folder), so where there are
// several: a running one first (see steam_install_running; `proc_root` is /proc, or a folder
// laid out like it in tests, and `env` gives the runtime folder, $XDG_RUNTIME_DIR), then one
// whose libraries hold the game by Steam's records
// (game_folder_by_records), then the one whose account list (config/loginusers.vdf) Steam wrote
// last; the order of the candidates only breaks a tie. nullopt without an absolute home folder or
// without any install. Everything that needs Steam's folder asks here.
std::optional<SteamRoot> find_steam_root(const EnvLookup& env,
                                         const std::filesystem::path& proc_root);
std::optional<SteamRoot> find_steam_root(const EnvLookup& env);
std::optional<SteamRoot> find_steam_root();

// A library's steamapps folder as text (`library` joined with its name). Steam matches that name
// without regard to case, and libraries made by older clients call it SteamApps: the exact
// "steamapps" when it is a folder, else the first folder of the library (by name, byte order)
// whose name is "steamapps" in other letter case; nullopt when there is none.
std::optional<std::string> find_steamapps(const std::string& library);

// The library folders a libraryfolders.vdf names, in file order. Two formats are in use: the
// current one gives each library a block holding its "path"; the one older clients wrote (and
// never rewrote on machines that kept it) lists each library as a numbered key whose value is
// its path, beside other keys such as "TimeNextStatsReport".
std::vector<std::string> library_paths_in_list(std::string_view vdf_text);

// The install's libraries in search order: its folder itself, then each library its
// libraryfolders.vdf (in its steamapps folder) names, duplicates kept. Only the folder itself
// when the list cannot be read or is not UTF-8. A Flatpak Steam writes the paths as its sandbox
// shows them, where the home is the app's own (~/.var/app/com.valvesoftware.Steam) and a folder
// of the real home appears at its own path only where Flatpak's filesystem permissions show it
// (read_flatpak_shown_folders; `env` as it takes it): a path under the home is taken as written
// where they show it, and is read in the app's home otherwise ($HOME/.local/share/Steam, the
// name older builds give Steam's own folder, as well as ~/SteamLibrary made inside), whatever
// lies at the real home's path (such as the native Steam a player moved away from).
std::vector<std::string> steam_library_folders(const SteamRoot& steam, const EnvLookup& env);

// The value of the first `key` of an app manifest's text (appmanifest_<app>.acf) that holds a
// value rather than a block; Steam reads its keys in any letter case. nullopt when there is none.
std::optional<std::string> app_manifest_value(std::string_view manifest_text, std::string_view key);

// Whether a game folder holds the game's files: TheIsle.exe as a file, or the folder
// TheIsle/Binaries/Win64 (links followed).
bool holds_game_files(const std::string& folder);

// Whether an app manifest's text records the app as fully installed: its StateFlags holds the
// fully-installed bit, 4 (4, 6 and 1030 — installed, an update queued or running — do; 1026, a
// first install in progress, does not). A manifest without StateFlags, or with one that is no
// decimal number, counts as installed: the game's files then decide alone.
bool manifest_records_installed(std::string_view manifest_text);

// Whether the steamapps folder holds the game's app manifest recording an install Steam has not
// finished: nothing in that library is the game yet, whatever files are already there (Steam
// preallocates them).
bool game_install_unfinished(const std::string& steamapps);

// The game's folder by Steam's records: in the first of `libraries` whose steamapps folder holds
// the game's app manifest (appmanifest_376210.acf) recording it as fully installed
// (manifest_records_installed), the folder its "installdir" names under common, when that folder
// holds the game's files (holds_game_files). nullopt when no library has such a record: a folder
// that merely exists, such as one Steam left behind when the game moved, is no record, and a
// first download in progress counts for nothing.
std::optional<std::string> game_folder_by_records(const std::vector<std::string>& libraries);

// The game's Proton prefix, <library>/steamapps/compatdata/376210/pfx. Proton keeps it in the
// library where it first made it, which need not hold the game (handhelds keep prefixes on
// internal storage while games live on a card; a game moved elsewhere leaves its prefix
// behind). Every library is looked in, the one holding `game_folder` first, then those of the
// Steam install in use (find_steam_root). Only the player's own prefix counts: compatdata/376210,
// its pfx and its pfx.lock are each owned by the player and no other account can write them
// (AccountRule); a library every account can write may hold another account's. Where several
// count, the one Proton used last wins: Proton writes pfx.lock beside a prefix it runs and
// rewrites it at each run, so a prefix with that file always wins over one without (a prefix
// Proton never ran, as a card can hold), and among those with it the file's time decides; among
// prefixes without it, the prefix folder's own time. On equal terms the earlier library. nullopt
// when no library holds such a prefix.
std::optional<std::filesystem::path> find_game_prefix(const std::filesystem::path& game_folder,
                                                      const EnvLookup& env);

// The prefix of find_game_prefix; before any exists, the one Proton will make in the library
// holding `game_folder` (<library>/steamapps/common/<install folder>); nullopt for a game folder
// in no Steam library then, as nothing is guessed. A path only: what lies there is reached
// through open_game_user_folder.
std::optional<std::filesystem::path> game_prefix(const std::filesystem::path& game_folder,
                                                 const EnvLookup& env);

// Where a prefix keeps the per-user folder of the account Proton runs games as.
inline constexpr const char* kGameUserFolderInPrefix = "drive_c/users/steamuser/AppData/Local";

// Where the game writes its logs, below its per-user folder.
inline constexpr const char* kGameLogsRelative = "TheIsle/Saved/Logs";

// The game's per-user folder (its LOCALAPPDATA): drive_c/users/steamuser/AppData/Local in the
// prefix of game_prefix. Every user of the game's per-user folder asks here.
std::optional<std::filesystem::path> game_local_app_data(const std::filesystem::path& game_folder,
                                                         const EnvLookup& env);
std::optional<std::filesystem::path> game_local_app_data(const std::filesystem::path& game_folder);

// Opens the per-user folder of `prefix` (a path ending in compatdata/376210/pfx), or the folder
// `below` it names relative to that, by the checked walk (open_checked_folder) from
// compatdata/376210 down: that folder, pfx and every folder on the way the player's own, no link
// but the player's own on the way. The compatdata folder itself may be anyone's. An O_PATH
// descriptor, or -1 with errno (EPERM where another account owns or can write a step), and
// `stop` told where a refusal came from. The caller closes it.
int open_game_user_folder(const std::filesystem::path& prefix, AccountRule& accounts,
                          const std::filesystem::path& below = {}, WalkStop* stop = nullptr);

}  // namespace ov
